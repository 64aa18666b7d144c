#include "serve/serve_options.h"

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>

#include "link/port_choice.h"
#include "link/port_url.h"

namespace ledsign::serve {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage =
    R"(Usage: ledsign-serve [OPTION]...
Holds LED message signs and serves a web page and an HTTP API (under /api/v1) that change
them: each change is a job whose outcome says what the sign really got, byte for byte.

  --sign NAME=PORT       a sign: its name (letters, digits, - and _) and its port: com1 to
                         com4, a device (/dev/ttyUSB0 or ttyUSB0), socket://HOST:PORT or
                         rfc2217://HOST:PORT; repeatable
  --fast NAME            that sign's echoes are taken as they arrive (as ledsign-send --fast)
                         instead of the editor's 50 ms pace
  --listen HOST:PORT     where to listen, repeatable; an IPv6 address in brackets
                         (default 127.0.0.1:8380). Beyond loopback every request to the API
                         needs the token
  --allow-host NAME      a name this service is reached by, besides IP addresses and
                         localhost (the Host header is checked); repeatable
  --config FILE          reads signs and settings from FILE (TOML); options override it
  --data-folder DIR      where the token and each sign's history (signs/NAME) are kept
  --show-token           prints the token (made when there is none) and exits
  --pair                 prints the links that open the page with the token on a phone (and,
                         in a terminal, a QR code of the first to scan) and exits: one for
                         each address and --allow-host name it is reached by
  --max-connections N    connections served at once (default 128)
  --max-event-streams N  event streams served at once (default 32)
  -h, --help             shows this help and exits
      --version          shows the version and exits

Exit status:
  0   ended as asked (after --help, --version, --show-token or --pair)
  1   cannot listen, or cannot keep its data or its token
  2   a bad option or configuration file (also a key it does not know, or a
      network port's address that can never work), or two signs on one port
  129, 130, 143
      ended by SIGHUP, SIGINT or SIGTERM: every download stopped at a byte,
      the histories saved, the ports and their locks let go

Files: the token (serve-token, mode 600), the count of starts that makes every id new
(serve-starts) and each sign's history (signs/NAME/HistoryMsg1.ini to HistoryMsg8.ini,
locked by .HistoryMsg.lock) are kept in the folder of --data-folder;
else, started by systemd, in its state directory ($STATE_DIRECTORY); else in the folder the
editor and ledsign-send use, where com1 to com4 are found as COM1 to COM4 too:
)";

struct Collected {
    std::vector<std::string> signs;
    std::vector<std::string> fast;
    std::vector<std::string> listen;
    std::vector<std::string> allowHosts;
    std::string config;
    std::string dataFolder;
    std::string lockFolder;
    bool showToken = false;
    bool pair = false;
    bool version = false;
    bool help = false;
    std::optional<std::size_t> maxConnections;
    std::optional<std::size_t> maxEventStreams;
    std::optional<long> requestTimeoutMs;
    std::optional<long> heartbeatMs;
    std::optional<long> retryMs;
};

std::optional<SignConfig> ParseSign(const std::string& name, const std::string& port,
                                    std::string& problem) {
    if (const auto bad = CheckSignName(name)) {
        problem = "sign '" + name + "': " + *bad;
        return std::nullopt;
    }
    const link::PortChoiceParse parsed = link::ParsePortChoice(port);
    if (!parsed.choice) {
        problem = "sign '" + name + "': " + parsed.problem;
        return std::nullopt;
    }
    // A network port's address can only be wrong by its writing: refused now, not tried
    // every few seconds for ever.
    if (!parsed.choice->url.empty()) {
        const link::PortUrlParse url = link::ParsePortUrl(parsed.choice->url);
        if (!url.url) {
            problem = "sign '" + name + "': '" + port + "' is not a network port: " + url.problem;
            return std::nullopt;
        }
    }
    return SignConfig{name, *parsed.choice, false};
}

// The key of `table` that this program does not know, with its place in `file`; none when
// every key is one of `known`.
std::optional<std::string> UnknownKey(const fs::path& file, const toml::table& table,
                                      std::initializer_list<std::string_view> known,
                                      const std::string& where) {
    for (const auto& [key, value] : table) {
        if (std::ranges::find(known, key.str()) != known.end()) {
            continue;
        }
        const toml::source_region& place =
            key.source().begin.line != 0 ? key.source() : value.source();
        std::string knownList;
        for (const std::string_view name : known) {
            knownList += (knownList.empty() ? "" : ", ") + std::string(name);
        }
        return file.string() + ":" + std::to_string(place.begin.line) + ": unknown key '" +
               std::string(key.str()) + "'" + where + "; the keys are " + knownList;
    }
    return std::nullopt;
}

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Where `text` holds a byte beyond ASCII outside a quoted string and a comment, as "LINE:COLUMN";
// none when it holds none. TOML allows none there, and the parser we use reaches undefined
// behaviour on many of them (it takes U+00A1 to U+0499 for a kind of whitespace it does not
// handle), so they are refused before it sees them.
std::optional<std::string> NonAsciiOutsideStrings(const std::string_view text) {
    enum class In { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Plain;
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto ahead = [&](const std::string_view what) { return text.substr(i, 3) == what; };
        if (c == '\n') {
            ++line;
            lineStart = i + 1;
            if (in == In::Comment || in == In::Basic || in == In::Literal) {
                in = In::Plain; // a single-line string left open is the parser's to report
            }
            continue;
        }
        switch (in) {
        case In::Plain:
            if (static_cast<unsigned char>(c) >= 0x80) {
                return std::to_string(line) + ":" + std::to_string(i - lineStart + 1);
            }
            if (c == '#') {
                in = In::Comment;
            } else if (ahead(R"(""")")) {
                in = In::MultiBasic;
                i += 2;
            } else if (ahead("'''")) {
                in = In::MultiLiteral;
                i += 2;
            } else if (c == '"') {
                in = In::Basic;
            } else if (c == '\'') {
                in = In::Literal;
            }
            break;
        case In::Basic:
        case In::MultiBasic:
            if (c == '\\') {
                if (i + 1 < text.size() && text[i + 1] != '\n') {
                    ++i; // an escaped character, never the string's end
                }
            } else if (in == In::Basic && c == '"') {
                in = In::Plain;
            } else if (in == In::MultiBasic && ahead(R"(""")")) {
                in = In::Plain;
                i += 2;
            }
            break;
        case In::Literal:
            if (c == '\'') {
                in = In::Plain;
            }
            break;
        case In::MultiLiteral:
            if (ahead("'''")) {
                in = In::Plain;
                i += 2;
            }
            break;
        case In::Comment:
            break;
        }
    }
    return std::nullopt;
}

// The file's settings into `options`; the problem, with the file's name and place, if any.
std::optional<std::string> ReadConfig(const fs::path& file, ServeOptions& options,
                                      std::vector<std::string>& fastNames) {
    errno = 0;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return file.string() + ": cannot be read" +
               (errno != 0 ? " (" + std::generic_category().message(errno) + ")" : "");
    }
    std::string text(kMaxConfigBytes + 1, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(stream.gcount()));
    if (stream.bad()) {
        return file.string() + ": cannot be read";
    }
    if (text.size() > kMaxConfigBytes) {
        return file.string() + ": larger than " + std::to_string(kMaxConfigBytes / 1024) +
               " KiB, which no configuration of signs needs";
    }
    if (const std::optional<std::string> place = NonAsciiOutsideStrings(text)) {
        return file.string() + ":" + *place +
               ": a character beyond ASCII outside a quoted string or a comment";
    }
    toml::table table;
    try {
        table = toml::parse(text, file.string());
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        return file.string() + ":" + std::to_string(where.line) + ":" +
               std::to_string(where.column) + ": " + std::string(error.description());
    }
    // A misspelt key would be a setting silently not made.
    if (auto unknown = UnknownKey(file, table,
                                  {"listen", "allow_hosts", "data_folder", "max_connections",
                                   "max_event_streams", "signs"},
                                  "")) {
        return unknown;
    }
    const auto strings = [&](const char* key,
                             std::vector<std::string>& into) -> std::optional<std::string> {
        const toml::node* node = table.get(key);
        if (node == nullptr) {
            return std::nullopt;
        }
        const toml::array* list = node->as_array();
        if (list == nullptr) {
            return file.string() + ": " + key + " must be a list of strings";
        }
        for (const toml::node& item : *list) {
            if (!item.is_string()) {
                return file.string() + ": " + key + " must be a list of strings";
            }
            into.push_back(*item.value<std::string>());
        }
        return std::nullopt;
    };
    std::vector<std::string> listen;
    if (auto problem = strings("listen", listen)) {
        return problem;
    }
    for (const std::string& text : listen) {
        std::string problem;
        const std::optional<ListenAddress> address = ParseListenAddress(text, problem);
        if (!address) {
            return file.string() + ": listen: " + problem;
        }
        options.server.listen.push_back(*address);
    }
    if (auto problem = strings("allow_hosts", options.allowedHosts)) {
        return problem;
    }
    if (const toml::node* folder = table.get("data_folder")) {
        if (!folder->is_string()) {
            return file.string() + ": data_folder must be a string";
        }
        options.dataFolder = *folder->value<std::string>();
    }
    for (const auto& [key, target] :
         {std::pair{"max_connections", &options.server.maxConnections},
          std::pair{"max_event_streams", &options.server.maxEventStreams}}) {
        if (const toml::node* node = table.get(key)) {
            if (!node->is_integer() || *node->value<std::int64_t>() < 1 ||
                *node->value<std::int64_t>() > 100000) {
                return file.string() + ": " + key + " must be a whole number from 1 to 100000";
            }
            *target = static_cast<std::size_t>(*node->value<std::int64_t>());
        }
    }
    if (const toml::node* signs = table.get("signs")) {
        const toml::table* list = signs->as_table();
        if (list == nullptr) {
            return file.string() + ": signs must be a table of [signs.NAME] tables";
        }
        for (const auto& [key, value] : *list) {
            const std::string name(key.str());
            const toml::table* sign = value.as_table();
            if (sign != nullptr) {
                if (auto unknown =
                        UnknownKey(file, *sign, {"port", "fast"}, " in [signs." + name + "]")) {
                    return unknown;
                }
            }
            const toml::node* port = sign != nullptr ? sign->get("port") : nullptr;
            if (port == nullptr || !port->is_string()) {
                return file.string() + ": [signs." + name + "] needs port = \"...\"";
            }
            std::string problem;
            std::optional<SignConfig> config =
                ParseSign(name, *port->value<std::string>(), problem);
            if (!config) {
                return file.string() + ": " + problem;
            }
            if (const toml::node* fast = sign->get("fast")) {
                if (!fast->is_boolean()) {
                    return file.string() + ": [signs." + name + "] fast must be true or false";
                }
                config->fast = *fast->value<bool>();
            }
            options.signs.push_back(std::move(*config));
        }
    }
    static_cast<void>(fastNames);
    return std::nullopt;
}

} // namespace

std::optional<ListenAddress> ParseListenAddress(const std::string_view text, std::string& problem) {
    ListenAddress address;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t end = text.find("]:");
        if (end == std::string_view::npos) {
            problem = "'" + std::string(text) + "' is not [IPV6-ADDRESS]:PORT";
            return std::nullopt;
        }
        address.host = std::string(text.substr(1, end - 1));
        port = text.substr(end + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos ||
            text.substr(0, colon).find(':') != std::string_view::npos) {
            problem =
                "'" + std::string(text) + "' is not HOST:PORT (an IPv6 address goes in brackets)";
            return std::nullopt;
        }
        address.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (address.host.empty() || port.empty() || error != std::errc() ||
        end != port.data() + port.size() || value > 65535) {
        problem = "'" + std::string(text) + "' needs a host and a port from 0 to 65535";
        return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(value);
    return address;
}

ServeParse ParseServeCommandLine(const std::span<const std::string_view> arguments) {
    ServeParse result;
    Collected given;
    CLI::App app;
    app.set_help_flag(); // our own help text
    app.add_option("--sign", given.signs)->take_all();
    app.add_option("--fast", given.fast)->take_all();
    app.add_option("--listen", given.listen)->take_all();
    app.add_option("--allow-host", given.allowHosts)->take_all();
    app.add_option("--config", given.config);
    app.add_option("--data-folder", given.dataFolder);
    app.add_option("--max-connections", given.maxConnections)->check(CLI::Range(1, 100000));
    app.add_option("--max-event-streams", given.maxEventStreams)->check(CLI::Range(1, 100000));
    app.add_flag("--show-token", given.showToken);
    app.add_flag("--pair", given.pair);
    app.add_flag("--version", given.version);
    app.add_flag("-h,--help", given.help);
    // For the tests: a lock folder of their own, and short time limits.
    app.add_option("--test-lock-folder", given.lockFolder)->group("");
    app.add_option("--test-request-timeout-ms", given.requestTimeoutMs)
        ->group("")
        ->check(CLI::Range(1, 600000));
    app.add_option("--test-heartbeat-ms", given.heartbeatMs)
        ->group("")
        ->check(CLI::Range(1, 600000));
    app.add_option("--test-retry-ms", given.retryMs)->group("")->check(CLI::Range(1, 600000));
    std::vector<std::string> reversed;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        reversed.emplace_back(*it);
    }
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        result.error = error.what();
        return result;
    }
    ServeOptions& options = result.options;
    if (given.help) {
        options.action = ServeOptions::Action::Help;
        return result;
    }
    if (given.version) {
        options.action = ServeOptions::Action::Version;
        return result;
    }
    if (given.showToken) {
        options.action = ServeOptions::Action::ShowToken;
    }
    if (given.pair) {
        options.action = ServeOptions::Action::Pair;
    }
    std::vector<std::string> fastNames;
    if (!given.config.empty()) {
        if (auto problem = ReadConfig(given.config, options, fastNames)) {
            result.error = *problem;
            return result;
        }
    }
    if (!given.listen.empty()) {
        options.server.listen.clear();
        for (const std::string& text : given.listen) {
            std::string problem;
            const std::optional<ListenAddress> address = ParseListenAddress(text, problem);
            if (!address) {
                result.error = "--listen: " + problem;
                return result;
            }
            options.server.listen.push_back(*address);
        }
    }
    if (options.server.listen.empty()) {
        options.server.listen.push_back({"127.0.0.1", kDefaultPort});
    }
    std::vector<std::string> namesGiven;
    for (const std::string& text : given.signs) {
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) {
            result.error = "--sign takes NAME=PORT, not '" + text + "'";
            return result;
        }
        std::string problem;
        std::optional<SignConfig> sign =
            ParseSign(text.substr(0, equals), text.substr(equals + 1), problem);
        if (!sign) {
            result.error = "--sign: " + problem;
            return result;
        }
        if (std::ranges::find(namesGiven, sign->name) != namesGiven.end()) {
            result.error = "sign '" + sign->name + "' is given twice";
            return result;
        }
        namesGiven.push_back(sign->name);
        const auto same = std::ranges::find(options.signs, sign->name, &SignConfig::name);
        if (same != options.signs.end()) {
            sign->fast = same->fast;
            *same = std::move(*sign);
        } else {
            options.signs.push_back(std::move(*sign));
        }
    }
    for (const std::string& name : given.fast) {
        const auto sign = std::ranges::find(options.signs, name, &SignConfig::name);
        if (sign == options.signs.end()) {
            result.error = "--fast: there is no sign named '" + name + "'";
            return result;
        }
        sign->fast = true;
    }
    // Options given twice over, in either place, are one mistake too many.
    for (std::size_t i = 0; i < options.signs.size(); ++i) {
        for (std::size_t j = i + 1; j < options.signs.size(); ++j) {
            if (options.signs[i].name == options.signs[j].name) {
                result.error = "sign '" + options.signs[i].name + "' is given twice";
                return result;
            }
        }
    }
    options.allowedHosts.insert(options.allowedHosts.end(), given.allowHosts.begin(),
                                given.allowHosts.end());
    if (!given.dataFolder.empty()) {
        options.dataFolder = given.dataFolder;
    }
    if (given.maxConnections) {
        options.server.maxConnections = *given.maxConnections;
    }
    if (given.maxEventStreams) {
        options.server.maxEventStreams = *given.maxEventStreams;
    }
    if (!given.lockFolder.empty()) {
        options.lockFolder = fs::path(given.lockFolder);
    }
    if (given.requestTimeoutMs) {
        options.server.requestTimeout = std::chrono::milliseconds(*given.requestTimeoutMs);
    }
    if (given.heartbeatMs) {
        options.server.heartbeat = std::chrono::milliseconds(*given.heartbeatMs);
    }
    if (given.retryMs) {
        options.retryInterval = std::chrono::milliseconds(*given.retryMs);
    }
    return result;
}

std::string_view ServeUsage() {
    return kUsage;
}

} // namespace ledsign::serve
