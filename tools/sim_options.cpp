/*
 * Turns ledsign-sim's command line into a SimCommandLine with CLI11 and supplies its help and
 * version texts. ParseSimCommandLine binds each option either to a field of SimOptions or to a
 * local that is copied in after parsing. Numbers go through Decimal, and paths and flags go
 * through the two validators. Help, version and parse errors come back as CLI11 exceptions and are
 * recorded in the result, not thrown on, so the caller chooses what to print and which exit code
 * to use.
 */
#include "sim_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <string_view>
#include <system_error>

#include "ledsign_version.h"
#include "link/data_folder.h"

namespace ledsign::tools {

namespace {

// Upper bound for --delay: 600000 ms is ten minutes.
constexpr unsigned long long kMaxDelayMs = 600'000;
constexpr unsigned long long kMaxByteNumber = 1'000'000;

// SimUsageText appends the ports' folder description to this text, which is why it ends on "live
// in one folder:" and a newline.
constexpr std::string_view kUsage = R"(Usage: ledsign-sim [OPTION]...
Stands in for the LED message sign: makes a pseudo-terminal, links it where the editor
looks for its port, echoes every byte it receives and reports the messages it is sent.

  --link PATH          put the symbolic link to the terminal at PATH (default: COM1 in
                       the folder where the editor and ledsign-send look for port com1,
                       see Files below); a link to a pseudo-terminal (/dev/pts/N, left
                       by an earlier run) is replaced, anything else there (a link to a
                       real port, a file) is left alone and refused, and so is the link
                       of a simulator that is still running (marked by the hidden file
                       .NAME.ledsign-sim beside it while that simulator runs)
  --show               also open a window that shows the messages as a sign would
                       (an approximation: a 96 x 7 panel, a 5 x 7 dot font); speed 1 to 9
                       scrolls 12, 18, 24, 30, 36, 42, 48, 54, 60 columns per second,
                       luminance 1 to 9 lights the LEDs at 40 to 100 % brightness
  --wire               echo each byte only after its time on a 9600 baud 8N1 line
                       (10 bits, 1.0417 ms); bytes sent back to back queue up
  --delay MS           hold every echo back a further MS milliseconds (default 0)
  --stop-echo-at N     from byte N of each download on, echo nothing until the download
                       is over (an idle byte 0xAA, a new header 0xCC or 200 ms of silence)
  --wrong-echo-at N    echo byte N of each download with its bits inverted
  --surplus-at N       after the echo of byte N of each download, send one more byte 0x55
  --idle-chatter       after each idle byte 0xAA, also send the bytes 0x01 0x02 0x03
  --log FILE           write every byte received and sent to FILE, one line each:
                       "<monotonic seconds, 6 decimals> rx|tx 0xHH"
  --help               show this help and exit
  --version            show the version and exit

A download starts with a header 0xCC; its bytes are counted from 1 (that header) across
all four frames, idle bytes not counted. N is 1 or more. Frames: header 0xCC to 0xCF,
parameter (luminance * 16 + speed), length (0 to 120), one sign code per character.

Standard output, one line each:
  ready PTY_PATH LINK_PATH                        the terminal is raw and linked
  message slot=S luminance=L speed=V text="TEXT"  a complete frame, decoded
  download complete                               after the frame of slot 4
  idle bytes=N                                    idle bytes since the last such line,
                                                  when a download starts and at exit
  bad frame: DESCRIPTION                          then skips to the next header
                                                  or idle byte

Runs until SIGINT, SIGTERM or SIGHUP (or, with --show, until its window is closed) and
then removes the link. The editor may close and reopen the port any number of times
meanwhile. A program that ends without giving the port back (killed while it held it for
exclusive use) leaves it free all the same: once nobody has the terminal open any more,
the simulator clears its exclusive-use flag, so the next program opens it.
Exit status:
  0   ended by a signal or by closing its window
  1   the terminal, the link or the window cannot be made (also when something other
      than a pseudo-terminal's link is at the link path, or a running simulator's link)
  2   a bad option or value (also a --log file that cannot be written)

Files: the editor's history files and its ports COM1 to COM4 live in one folder:
)";

// A whole number from `lowest` to `highest` in decimal digits, handed on to CLI11 as plain
// decimal: CLI11 alone also reads "010" as octal and "0x10" as hexadecimal, which nobody giving
// milliseconds or a byte number means.
CLI::Validator Decimal(const unsigned long long lowest, const unsigned long long highest,
                       const std::string& what) {
    // The text is taken by reference and used through transform, so the rewritten text, not what
    // was typed, is what CLI11 converts into the option's variable.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            unsigned long long value = 0;
            const char* const end = text.data() + text.size();
            // from_chars takes no sign, space or prefix and stops at the first non-digit; an
            // overflowing number sets result_out_of_range.
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            // Examples: "10ms" stops before 'm' so stop != end, "0x10" stops at 'x', and "0" fails
            // value < lowest for a byte number.
            if (text.empty() || error != std::errc{} || stop != end || value < lowest ||
                value > highest) {
                return "needs " + what + " from " + std::to_string(lowest) + " to " +
                       std::to_string(highest) + ", not '" + text + "'";
            }
            // Rewriting drops leading zeros, so "010" reaches CLI11 as "10" and cannot be read as
            // octal.
            text = std::to_string(value);
            return {};
        },
        "");
}

// An empty path would quietly mean the default place, which the option was given to change.
const CLI::Validator kNonEmptyPath(
    [](const std::string& text) {
        // CLI11 takes an empty string as success and any other string as the error message.
        return text.empty() ? std::string("needs a path") : std::string();
    },
    "");

// A flag takes no value: --wire=yes is refused, not read as on or off.
const CLI::Validator kNoValue(
    [](const std::string& text) {
        // A bare flag reaches the validator as "true", so it passes; --wire=true gives the same
        // text and so passes too.
        return text == "true" ? std::string() : std::string("takes no value");
    },
    "");

} // namespace

// Flags and the --*-at options write straight into options, while --link, --delay and --log go
// through locals converted after parsing. Those conversions run after a help, version or parse
// error as well, so every field is set in each case.
SimCommandLine ParseSimCommandLine(const int argc, const char* const* const argv) {
    SimCommandLine result;
    SimOptions& options = result.options;
    CLI::App app;
    // Only the long form, replacing CLI11's default "-h,--help", to match the long-only command
    // line.
    app.set_help_flag("--help");
    app.set_version_flag("--version", SimVersionText());
    // A repeated option keeps its last value instead of being refused: --delay 5 --delay 7 gives 7
    // ms.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::string link;
    app.add_option("--link", link)->type_name("PATH")->check(kNonEmptyPath);
    app.add_flag("--show", options.show)->check(kNoValue);
    app.add_flag("--wire", options.line.wire)->check(kNoValue);
    unsigned long long delay = 0;
    app.add_option("--delay", delay)
        ->type_name("MS")
        ->transform(Decimal(0, kMaxDelayMs, "milliseconds"));
    // One validator shared by the three --*-at options; 0 is refused because download bytes are
    // counted from 1.
    const CLI::Validator byteNumber = Decimal(1, kMaxByteNumber, "a byte number");
    Faults& faults = options.line.faults;
    app.add_option("--stop-echo-at", faults.stopEchoAt)->type_name("N")->transform(byteNumber);
    app.add_option("--wrong-echo-at", faults.wrongEchoAt)->type_name("N")->transform(byteNumber);
    app.add_option("--surplus-at", faults.surplusAt)->type_name("N")->transform(byteNumber);
    app.add_flag("--idle-chatter", faults.idleChatter)->check(kNoValue);
    std::string log;
    app.add_option("--log", log)->type_name("FILE")->check(kNonEmptyPath);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Help and version are outcomes, not errors; nothing is printed here.
        result.action = SimAction::Help;
    } catch (const CLI::CallForVersion&) {
        result.action = SimAction::Version;
    } catch (const CLI::ParseError& error) {
        // The message includes the validator's own text, such as "needs milliseconds from 0 to
        // 600000, not 'x'".
        result.usageError = error.what();
    }
    // An empty link is kept as it is; SimOptions reads it as COM1 in the ports' folder.
    options.link = link;
    // kNonEmptyPath refuses an empty --log value, so an empty string here can only mean the option
    // was absent, and log stays nullopt.
    if (!log.empty()) {
        options.log = log;
    }
    // delay stays 0 when --delay is absent, adding no extra echo delay.
    options.line.delay = std::chrono::milliseconds(delay);
    return result;
}

std::string SimUsageText() {
    // The rest of --help: where the folder of the ports is, and which it is here.
    return std::string(kUsage) + link::DataFolderHelp();
}

std::string SimVersionText() {
    // String literal concatenation, so LEDSIGN_VERSION has to expand to a string literal.
    return "ledsign-sim " LEDSIGN_VERSION;
}

} // namespace ledsign::tools
