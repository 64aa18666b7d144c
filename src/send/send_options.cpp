/*
 * Turns ledsign-send's arguments into a ParseResult and builds the help text. A Parser hands CLI11
 * the arguments before any "--" and declares every spelling of every option in kOptions with a
 * callback that runs as it is read. Those callbacks (Given, then Apply) record the values in the
 * order given, and only the first failure message is kept, through Fail. After CLI11 is done,
 * leftover arguments that look like options are refused; the rest, then everything after "--",
 * become texts. CheckCombination then refuses options that clash, and a download without -p gets
 * com1. UsageText joins the fixed help parts with the platform's own parts once and keeps the
 * result.
 */
#include "send/send_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "link/data_folder.h"
#include "link/port_choice.h"
#include "link/port_url.h"
#include "send/port_commands.h"

namespace ledsign::send {

namespace {

// --help in parts; what differs between systems (how a port is named, the commands that list
// and link ports) comes from the platform's own source (port_commands.h).
constexpr std::string_view kUsageStart =
    R"(Usage: ledsign-send [OPTION]... [TEXT1 [TEXT2 [TEXT3 [TEXT4]]]]
Sends up to four messages to the LED message sign as the editor's Download does: the
frames of slots 1 to 4 in order, every byte echoed by the sign before the next goes out.
A slot without a text is sent empty.

)";
constexpr std::string_view kUsageOptions =
    R"(  -s, --speed N[,N,N,N]  speed 1 to 9: one for every slot or one per slot (default 1)
  -l, --luminance N[,N,N,N]
                         luminance 1 to 9, the same way (default 1)
      --strict           refuse a text with characters the sign cannot show, instead
                         of dropping them
      --last             send again the newest history entry of slots 1 to 4, each
                         with its own speed and luminance (an empty history sends an
                         empty slot)
      --fast             take each echo the moment it arrives instead of looking every
                         50 ms; the sign is given up on by the same rule
      --dry-run          print the four frames in hex, one line each, and send nothing
  -q, --quiet            no progress bar and no notes, only warnings and errors
)";
constexpr std::string_view kUsageEnd = R"(      --help             show this help and exit
      --version          show the version and exit

Texts: letters are upper-cased; any other character the sign cannot show is dropped,
with one warning per text naming what was dropped (--strict refuses the text instead).
The sign shows A to Z, 0 to 9, space and ~ ' " # $ % & ! ( ) < > * , . ; : + - = / ? @.
Arguments are read as UTF-8: every character beyond ASCII is outside the sign's set.
A text longer than 120 characters (after dropping) is refused, never cut. Put -- before
a text that starts with '-'.

A sign that does not echo a byte within a second of silence is given up on. With
several ports each port has its own line and echo check, and they all send at once.

History: every download is recorded in the history files (see Files below) as the
editor records it, once per run and before the first byte goes out; slots 5 to 8 keep
their newest entry. A run in which no port opens records nothing. Another sender
recording at the same moment is waited for (up to 30 s each). While an editor that uses
the same folder runs, it keeps the history there: the messages are sent but not
recorded, with a warning that names it.

Standard output holds only what a script reads:
  --dry-run      four lines of frame bytes in hex: CD 35 05 07 04 0B 0B 0E
)";
constexpr std::string_view kUsageOutput =
    R"(Standard error gets warnings, errors, one line per port with what its download came to
(a port that failed names the frame and byte where the sign stopped answering) and,
when it is a terminal, a progress bar per port (frame n of 4, bytes sent), cut to the
terminal's width, the port's name first. Names and texts from outside are shown with
control and direction characters escaped (\x1B, U+202E), never obeyed.

Exit status:
)";
// Covers statuses 2 to 7. UsageText puts FirstStatusesHelp before this part and StopStatusHelp
// after it.
constexpr std::string_view kUsageStatuses =
    R"(  2   bad usage, also two ports that lead to the same device
  3   a text refused (too long, or with characters the sign cannot show and --strict);
      --last: no history can be read
  4   no response from the sign: a byte was not echoed (also when the server of a
      network port closed the connection)
  5   wrong echo from the sign: a byte came back changed
  6   standard output or standard error could not be written (a full disk, a closed
      pipe), when nothing else went wrong
  7   internal error (out of memory, no thread for a port); a port that says so was
      sent nothing
)";
constexpr std::string_view kUsageWorst =
    R"(With several ports, the exit status is the worst of theirs, the highest: a wrong echo
(that sign may show something else) before no response (it may show part of the
messages) before a port not opened (that sign still shows what it showed) before sent.
)";

// One entry per row of kOptions; Apply switches on it to decide what an option sets.
enum class Option {
    Port,
    Speed,
    Luminance,
    Strict,
    Last,
    Fast,
    DryRun,
    Quiet,
    ListPorts,
    SetPort,
    Version,
    TestSysfsRoot,
    TestDeviceFolder,
    TestLockFolder,
};

// values 0 marks a flag. Given refuses any value for a flag except CLI11's own "true", and passes
// at most `values` values on. sends marks options that CheckCombination refuses beside
// --list-ports or --set-port.
struct OptionSpec {
    Option option;
    std::string_view name; // without the leading "--"
    char shortName;        // 0: long only
    int values;            // how many values follow
    bool sends;            // only makes sense for a download
};

// The test-only options are left out of the help on purpose: they point the listing at a
// fake sysfs and device folder, and the port locks at a folder of the test's own.
constexpr OptionSpec kOptions[] = {
    {Option::Port, "port", 'p', 1, true},
    {Option::Speed, "speed", 's', 1, true},
    {Option::Luminance, "luminance", 'l', 1, true},
    {Option::Strict, "strict", 0, 0, true},
    {Option::Last, "last", 0, 0, true},
    {Option::Fast, "fast", 0, 0, true},
    {Option::DryRun, "dry-run", 0, 0, true},
    {Option::Quiet, "quiet", 'q', 0, false},
    {Option::ListPorts, "list-ports", 0, 0, false},
    {Option::SetPort, "set-port", 0, 2, false},
    {Option::Version, "version", 0, 0, false},
    {Option::TestSysfsRoot, "test-sysfs-root", 0, 1, false},
    {Option::TestDeviceFolder, "test-device-folder", 0, 1, false},
    {Option::TestLockFolder, "test-lock-folder", 0, 1, false},
};

// Only wraps the text in single quotes; nothing inside is escaped.
std::string Quoted(const std::string_view text) {
    return "'" + std::string(text) + "'";
}

// One value 1 to 9 for every slot, or four of them separated by commas.
std::optional<std::array<int, signtext::kDownloadSlotCount>> ParseLevels(std::string_view text) {
    // Worked cases: "3" gives {3,3,3,3}; "1,2,3,4" gives one level per slot; "1,2" has count 2 and
    // is refused; "12", "" and "1," each meet an item whose size is not 1 and are refused.
    std::array<int, signtext::kDownloadSlotCount> levels{};
    std::size_t count = 0;
    for (;;) {
        // With no comma left, find gives npos and the item is the whole remaining text.
        const std::string_view item = text.substr(0, text.find(','));
        // Checking count before writing stops a fifth item ("1,2,3,4,5") from going past the
        // array; it is refused instead.
        if (item.size() != 1 || item[0] < '1' || item[0] > '9' || count == levels.size()) {
            return std::nullopt;
        }
        levels[count++] = item[0] - '0';
        // The item is the whole rest only when no comma followed it, so this is the last item.
        if (item.size() == text.size()) {
            break;
        }
        // Drops the item and the comma after it.
        text.remove_prefix(item.size() + 1);
    }
    if (count == 1) {
        levels.fill(levels[0]);
    } else if (count != levels.size()) {
        return std::nullopt;
    }
    return levels;
}

// What CLI11 makes of a flag given alone: --strict is --strict=true to it, so that one spelling
// of a value slips through as the flag itself.
const std::string kFlagGiven = "true";

// Used once per command line. It holds only a view of the arguments, so they must outlive it.
class Parser {
public:
    explicit Parser(const std::span<const std::string_view> arguments) : m_args(arguments) {}

    ParseResult Run() {
        CLI::App app;
        // Nothing is refused by CLI11 itself: unknown options and texts are kept, in order, and
        // every option is handed over as it is read, so --help answers whatever else the line
        // holds.
        app.set_help_flag("--help");
        app.allow_extras();
        DeclareOptions(app);

        // "--" ends the options: what follows is texts, even one that starts with '-'. Split off
        // here, as CLI11 takes "--" for the end of an option's optional values and drops it
        // (-p com3 -- -10% would leave -10% an unknown option).
        const auto endOfOptions = std::ranges::find(m_args, std::string_view("--"));
        // CLI11 expects a program name first, as in main's argv. argumentTexts must outlive argv,
        // which points into its strings.
        std::vector<std::string> argumentTexts{"ledsign-send"};
        argumentTexts.insert(argumentTexts.end(), m_args.begin(), endOfOptions);
        std::vector<const char*> argv;
        for (const std::string& text : argumentTexts) {
            argv.push_back(text.c_str());
        }
        try {
            // CLI11 throws CallForHelp when --help is read. Any other ParseError it throws becomes
            // the usage error with CLI11's own message, and the rest of the result is left as it
            // was.
            app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const CLI::CallForHelp&) {
            return Answer(Action::Help);
        } catch (const CLI::ParseError& error) {
            ParseResult refused;
            refused.usageError = error.what();
            return refused;
        }
        // This is checked before unknown options and texts. Answer builds a fresh result, so
        // --version wins over any usage error recorded so far.
        if (m_versionAsked) {
            return Answer(Action::Version);
        }

        // Unknown options are reported first, then the options' values in the order they were
        // given, then the texts.
        const std::vector<std::string> rest = app.remaining();
        // A lone "-" counts as a text. This error is assigned directly rather than through Fail,
        // so an unknown option replaces any error an option's value had already recorded.
        for (const std::string& extra : rest) {
            if (extra != "-" && extra.starts_with("-")) {
                // --colour=red is the unknown option --colour.
                m_result.usageError =
                    "unknown option " +
                    Quoted(extra.starts_with("--") ? extra.substr(0, extra.find('=')) : extra) +
                    " (a text that starts with '-' goes after --)";
                return m_result;
            }
        }
        // Texts before "--" come first, then those after it, each in its own order; AddText
        // refuses a fifth.
        for (const std::string& text : rest) {
            AddText(text);
        }
        if (endOfOptions != m_args.end()) {
            for (auto text = std::next(endOfOptions); text != m_args.end(); ++text) {
                AddText(*text);
            }
        }
        if (!m_result.usageError) {
            CheckCombination();
        }
        SendOptions& options = m_result.options;
        // Only a valid download with no -p gets the default port. --dry-run keeps the Send action,
        // so it gets com1 too.
        if (!m_result.usageError && options.action == Action::Send && options.ports.empty()) {
            options.ports.push_back({.number = 1, .device = {}, .url = {}, .spelling = "com1"});
        }
        return m_result;
    }

private:
    // --help and --version, whatever else is given.
    static ParseResult Answer(const Action action) {
        ParseResult answer;
        answer.options.action = action;
        return answer;
    }

    // Every spelling of every option, each handed to Given as it is read. -s and --speed are
    // two options to CLI11, so the messages can name the one given.
    void DeclareOptions(CLI::App& app) {
        // Each spelling is declared as an option of its own, so the callback knows which one was
        // typed.
        for (const OptionSpec& spec : kOptions) {
            std::vector<std::string> spellings{"--" + std::string(spec.name)};
            if (spec.shortName != 0) {
                spellings.push_back(std::string("-") + spec.shortName);
            }
            for (const std::string& spelling : spellings) {
                CLI::Option* option =
                    app.add_option(spelling, [this, &spec, spelling](const CLI::results_t& given) {
                        Given(spec, spelling, given);
                        return true;
                    });
                // An option's values may be missing (it then has one empty value), so the
                // message can say what it needs; a flag may be given one (--strict=yes), so the
                // message can say it takes none.
                if (spec.values == 0) {
                    option->expected(0);
                } else {
                    // Zero to `values` values are accepted, so a missing value reaches Apply as
                    // nullopt and the message can say what was needed.
                    option->expected(0, spec.values);
                }
                // The callback runs each time the option is read, not once at the end. This keeps
                // the values in order and lets a repeated option be seen every time.
                option->trigger_on_parse();
            }
        }
    }

    // The first message wins; later failures are ignored, so the error reported is the earliest
    // one in the arguments.
    void Fail(std::string message) {
        if (!m_result.usageError) {
            m_result.usageError = std::move(message);
        }
    }

    // One option as CLI11 read it, with what it was given.
    void Given(const OptionSpec& spec, const std::string& spelling, const CLI::results_t& given) {
        // A bare flag comes with no value or with "true". Anything else, such as --strict=yes, is
        // a value the flag cannot take.
        if (spec.values == 0) {
            if (!given.empty() && given.front() != kFlagGiven) {
                Fail("option " + spelling + " takes no value");
            } else if (spec.option == Option::Version) {
                // Version is handled here, before Apply is ever reached, so Run can answer it
                // after the whole line is read.
                m_versionAsked = true;
            } else {
                Apply(spec, spelling, {});
            }
            return;
        }
        std::vector<std::optional<std::string_view>> values;
        for (std::size_t n = 0; n < static_cast<std::size_t>(spec.values); ++n) {
            // A value counts as missing if it was not given, or if it is the first one and empty
            // (--port=). Only the first is checked for empty; an empty second value of --set-port
            // reaches SetPort, which refuses it as "needs a device".
            const bool missing = n >= given.size() || (n == 0 && given[n].empty());
            values.push_back(missing ? std::nullopt : std::optional<std::string_view>(given[n]));
        }
        Apply(spec, spelling, values);
    }

    // One option as given, with its values (none where they are missing).
    void Apply(const OptionSpec& spec, const std::string& spelling,
               const std::span<const std::optional<std::string_view>> values) {
        const std::optional<std::string_view> value =
            values.empty() ? std::nullopt : values.front();
        // Recorded before the value is checked, so even a send-only option with a bad value can
        // name the clash in CheckCombination.
        if (spec.sends && m_firstSendOption.empty()) {
            m_firstSendOption = spelling;
        }
        SendOptions& options = m_result.options;
        switch (spec.option) {
        case Option::Port:
            AddPort(spelling, value);
            break;
        case Option::Speed:
        case Option::Luminance:
            SetLevels(spelling, value,
                      spec.option == Option::Speed ? options.speeds : options.luminances,
                      spec.option == Option::Speed ? "speed" : "luminance");
            break;
        case Option::Strict:
            options.strict = true;
            break;
        case Option::Last:
            options.last = true;
            break;
        case Option::Fast:
            options.fast = true;
            break;
        case Option::DryRun:
            options.dryRun = true;
            break;
        case Option::Quiet:
            options.quiet = true;
            break;
        case Option::ListPorts:
            SetAction(Action::ListPorts, spelling);
            break;
        case Option::SetPort:
            SetAction(Action::SetPort, spelling);
            SetPort(spelling, value, values.size() > 1 ? values[1] : std::nullopt);
            break;
        case Option::Version:
            // Given sets m_versionAsked and returns before calling Apply, so this case is never
            // reached from there.
            break; // answered once every option is read
        case Option::TestSysfsRoot:
        case Option::TestDeviceFolder:
        case Option::TestLockFolder:
            if (!value || value->empty()) {
                Fail("option " + spelling + " needs a folder");
            } else if (spec.option == Option::TestSysfsRoot) {
                options.sysfsRoot = *value;
            } else if (spec.option == Option::TestDeviceFolder) {
                options.deviceFolder = *value;
            } else {
                options.lockFolder = std::filesystem::path(*value);
            }
            break;
        }
    }

    void SetAction(const Action action, const std::string& spelling) {
        // Only the first action option is taken. Repeating the same spelling is reported as given
        // twice, and two different ones (--list-ports --set-port) cannot be combined.
        if (m_result.options.action != Action::Send) {
            Fail(m_actionSpelling == spelling
                     ? "option " + spelling + " given twice"
                     : "options " + m_actionSpelling + " and " + spelling + " cannot be combined");
            return;
        }
        m_result.options.action = action;
        m_actionSpelling = spelling;
    }

    void AddPort(const std::string& spelling, const std::optional<std::string_view> value) {
        if (!value || value->empty()) {
            Fail("option " + spelling + " needs a port: com1 to com4 or a device");
            return;
        }
        link::PortChoiceParse parsed = link::ParsePortChoice(*value);
        if (!parsed.choice) {
            Fail(parsed.problem);
            return;
        }
        PortChoice& choice = *parsed.choice;
        // Duplicates are judged by link::SamePortGiven, not by spelling; the message quotes the
        // later value.
        for (const PortChoice& earlier : m_result.options.ports) {
            if (link::SamePortGiven(earlier, choice)) {
                Fail("port " + Quoted(*value) + " given twice");
                return;
            }
        }
        m_result.options.ports.push_back(std::move(choice));
    }

    void SetLevels(const std::string& spelling, const std::optional<std::string_view> value,
                   std::array<int, signtext::kDownloadSlotCount>& target, const std::string& what) {
        const auto levels = value ? ParseLevels(*value) : std::nullopt;
        if (!levels) {
            Fail("option " + spelling + " needs a " + what +
                 " from 1 to 9, or four of them separated by commas" +
                 (value ? ", not " + Quoted(*value) : ""));
            return;
        }
        target = *levels;
        // Only a -s or -l whose value was accepted is remembered for the --last check.
        if (m_firstLevelOption.empty()) {
            m_firstLevelOption = spelling;
        }
    }

    void SetPort(const std::string& spelling, const std::optional<std::string_view> number,
                 const std::optional<std::string_view> device) {
        if (!number || !device) {
            Fail("option " + spelling + " needs a port number 1 to 4 and a device");
            return;
        }
        // A single digit from 1 to 4 is taken as that number, whatever PortNumberOf gives for it.
        // Any other spelling counts only when PortNumberOf gives a positive number.
        int port = link::PortNumberOf(*number);
        if (number->size() == 1 && (*number)[0] >= '1' && (*number)[0] <= '4') {
            port = (*number)[0] - '0';
        }
        if (port <= 0) {
            Fail("option " + spelling + " needs a port number 1 to 4, not " + Quoted(*number));
            return;
        }
        if (device->empty()) {
            Fail("option " + spelling + " needs a device");
            return;
        }
        m_result.options.setPortNumber = port;
        // A device that link::IsPortUrl accepts is stored as a URL; any other is stored as a
        // device path.
        if (link::IsPortUrl(*device)) {
            m_result.options.setPortUrl = std::string(*device);
        } else {
            m_result.options.setPortDevice = *device;
        }
    }

    void AddText(const std::string_view text) {
        std::vector<std::string>& texts = m_result.options.texts;
        // The error names the first text that does not fit; Fail keeps only that first one.
        if (texts.size() == signtext::kDownloadSlotCount) {
            Fail("at most four texts, for slots 1 to 4; " + Quoted(text) + " is a fifth");
            return;
        }
        texts.emplace_back(text);
    }

    // Options that each make sense alone but not together.
    void CheckCombination() {
        // --quiet is not marked sends, so it may go with --list-ports or --set-port. Any send-only
        // option, or else a text, is refused with them.
        const SendOptions& options = m_result.options;
        if (options.action != Action::Send) {
            if (!m_firstSendOption.empty()) {
                Fail("option " + m_actionSpelling + " cannot be combined with " +
                     m_firstSendOption);
            } else if (!options.texts.empty()) {
                Fail("option " + m_actionSpelling + " takes no text, not " +
                     Quoted(options.texts.front()));
            }
            return;
        }
        // When texts are given, that error comes first; a -s or -l is reported only when no text
        // was given.
        if (options.last && !options.texts.empty()) {
            Fail("option --last sends the texts from the history; give no text with it, not " +
                 Quoted(options.texts.front()));
        } else if (options.last && !m_firstLevelOption.empty()) {
            Fail("option --last sends each text with its own speed and luminance; it cannot be "
                 "combined with " +
                 m_firstLevelOption);
        }
    }

    std::span<const std::string_view> m_args;
    bool m_versionAsked = false;
    std::string m_firstSendOption;  // the first option that only a download takes
    std::string m_firstLevelOption; // the first -s or -l
    std::string m_actionSpelling;   // the option that chose the action
    ParseResult m_result;
};

} // namespace

ParseResult ParseCommandLine(const std::span<const std::string_view> arguments) {
    return Parser(arguments).Run();
}

// Built on the first call and kept in a function-local static, so the returned view stays valid
// for the rest of the program.
std::string_view UsageText() {
    static const std::string text =
        std::string(kUsageStart) + std::string(PortOptionHelp()) + std::string(kUsageOptions) +
        std::string(PortCommandsHelp()) + std::string(kUsageEnd) + std::string(PortListingHelp()) +
        std::string(kUsageOutput) + std::string(FirstStatusesHelp()) + std::string(kUsageStatuses) +
        std::string(StopStatusHelp()) + std::string(kUsageWorst) + "\n" + std::string(FilesHelp()) +
        link::DataFolderHelp();
    return text;
}

} // namespace ledsign::send
