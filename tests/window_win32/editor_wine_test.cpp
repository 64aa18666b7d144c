// ledsign-editor.exe, the Windows build, driven under wine as an operator would drive it: on
// an X server of its own with a window manager (openbox), typing and clicking with xdotool,
// the sign simulator on wine's COM1. What the window shows is read from outside through the
// system's window functions by window_probe.exe, run in the same wine session.
//
// Started by the Windows build's tests (tests/window_win32/CMakeLists.txt), which say in the
// environment where the programs and wine are: LEDSIGN_EDITOR_EXE, LEDSIGN_PROBE_EXE,
// LEDSIGN_WINE_RUN (wine-run.sh) and LEDSIGN_WINE_DIR (a wine prefix of these tests' own and
// the ports/com1 to com4 that its COM1 to COM4 lead to). Run on its own, every test skips.
//
// Each test runs its own copy of the editor in a folder of its own, so the history files
// beside it are the test's. A test waits for what the window shows within a bound, never for
// a person: every box that comes up is read and answered by the test.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "form/window_table.h"
#include "support/file_bytes.h"
#include "support/run_program.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/slider_keys.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "window_win32/control_ids.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ledsign::form::Role;
using ledsign::test_support::ProgramRun;
using ledsign::test_support::SimProcess;
using ledsign::test_support::TempDir;
using ledsign::window_win32::ControlId;
using Bytes = std::vector<std::uint8_t>;

constexpr char kTitle[] = "Plenvo LED Editor";
// How long the window may take to show what a test waits for; under wine on a busy machine a
// start takes a few seconds.
constexpr auto kPatience = 60s;

std::string Environment(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr ? value : "";
}

// ---- What the probe reports -----------------------------------------------------------------

struct Control {
    std::string className;
    bool visible = false;
    int x = 0, y = 0, width = 0, height = 0; // in its parent's client area
    int screenX = 0, screenY = 0, screenWidth = 0, screenHeight = 0;
    std::string text;
    int index = -1;   // lists
    int count = 0;    // lists
    int position = 0; // sliders
    std::vector<std::string> items;
};

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    int MiddleX() const { return x + width / 2; }
    int MiddleY() const { return y + height / 2; }
};

struct Box {
    std::string caption;
    std::string text;
    Frame frame;
};

struct Snapshot {
    bool found = false;
    bool visible = false;
    bool enabled = false;
    int clientWidth = 0;
    int clientHeight = 0;
    int focus = 0;
    Frame frame;
    std::map<int, Control> controls;
    std::vector<Box> boxes;

    const Control& Of(Role role, int slot = 0) const {
        static const Control kNone;
        const auto found = controls.find(ControlId(role, slot));
        return found == controls.end() ? kNone : found->second;
    }
    std::string Text(Role role, int slot = 0) const { return Of(role, slot).text; }
};

// The text between the quotes after `key=`, with the probe's escapes undone.
std::string QuotedValue(const std::string& line, const std::string& key) {
    const std::size_t start = line.find(key + "=\"");
    if (start == std::string::npos) {
        return {};
    }
    std::string value;
    for (std::size_t i = start + key.size() + 2; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            if (line[i + 1] == 'x' && i + 3 < line.size()) {
                value.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
                i += 3;
            } else {
                value.push_back(line[++i]);
            }
        } else {
            value.push_back(line[i]);
        }
    }
    return value;
}

int IntValue(const std::string& line, const std::string& key, int fallback = 0) {
    const std::size_t start = line.find(" " + key + "=");
    return start == std::string::npos ? fallback : std::atoi(line.c_str() + start + key.size() + 2);
}

void FourValues(const std::string& line, const std::string& key, int& a, int& b, int& c, int& d) {
    const std::size_t start = line.find(" " + key + "=");
    if (start != std::string::npos) {
        std::sscanf(line.c_str() + start + key.size() + 2, "%d,%d,%d,%d", &a, &b, &c, &d);
    }
}

Snapshot ParseSnapshot(const std::string& output) {
    Snapshot snapshot;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("window ", 0) == 0) {
            snapshot.found = true;
            snapshot.visible = IntValue(line, "visible") == 1;
            snapshot.enabled = IntValue(line, "enabled") == 1;
            std::sscanf(line.c_str() + line.find("client=") + 7, "%dx%d", &snapshot.clientWidth,
                        &snapshot.clientHeight);
            snapshot.focus = IntValue(line, "focus");
            FourValues(line, "frame", snapshot.frame.x, snapshot.frame.y, snapshot.frame.width,
                       snapshot.frame.height);
        } else if (line.rfind("control ", 0) == 0) {
            Control control;
            const int id = std::atoi(line.c_str() + 8);
            const std::size_t classStart = line.find("class=") + 6;
            control.className = line.substr(classStart, line.find(' ', classStart) - classStart);
            control.visible = IntValue(line, "visible") == 1;
            FourValues(line, "rect", control.x, control.y, control.width, control.height);
            FourValues(line, "screen", control.screenX, control.screenY, control.screenWidth,
                       control.screenHeight);
            control.text = QuotedValue(line, "text");
            control.index = IntValue(line, "index", -1);
            control.count = IntValue(line, "count");
            control.position = IntValue(line, "pos");
            snapshot.controls[id] = control;
        } else if (line.rfind("item ", 0) == 0) {
            int id = 0;
            std::sscanf(line.c_str() + 5, "%d", &id);
            line.insert(line.find('"'), "text=");
            snapshot.controls[id].items.push_back(QuotedValue(line, "text"));
        } else if (line.rfind("box ", 0) == 0) {
            Box box{QuotedValue(line, "caption"), QuotedValue(line, "text"), {}};
            FourValues(line, "frame", box.frame.x, box.frame.y, box.frame.width, box.frame.height);
            snapshot.boxes.push_back(box);
        }
    }
    return snapshot;
}

// ---- The X server, its window manager and wine's session on it ------------------------------

class Session final {
public:
    Session() {
        m_windowManager = ::fork();
        if (m_windowManager == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::setenv("DISPLAY", m_server.Display().c_str(), 1);
            ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The programs under wine show their windows there.
        ::setenv("LEDSIGN_WINE_DISPLAY", m_server.Display().c_str(), 1);
        ::setenv("DISPLAY", m_server.Display().c_str(), 1);
        EndWine(); // a wine session of an earlier run stays on that run's display
        // The prefix (made on first use) and the session start here, on this display.
        const std::string wineRun = Environment("LEDSIGN_WINE_RUN");
        ledsign::test_support::RunProgram(
            wineRun, {Environment("LEDSIGN_WINE_DIR"), "cmd", "/c", "exit"}, 120s);
    }
    ~Session() {
        EndWine();
        if (m_windowManager > 0) {
            ::kill(m_windowManager, SIGTERM);
            ::waitpid(m_windowManager, nullptr, 0);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static void EndWine() {
        const std::string dir = Environment("LEDSIGN_WINE_DIR");
        if (!dir.empty() && fs::exists(fs::path(dir) / "prefix")) {
            ::setenv("WINEPREFIX", (fs::path(dir) / "prefix").c_str(), 1);
            ledsign::test_support::RunProgram("wineserver", {"-k"}, 30s);
            ledsign::test_support::RunProgram("wineserver", {"-w"}, 30s);
            ::unsetenv("WINEPREFIX");
        }
    }

private:
    ledsign::test_support::XServer m_server;
    pid_t m_windowManager = -1;
};

// ---- The fixture ----------------------------------------------------------------------------

class EditorUnderWine : public testing::Test {
protected:
    void SetUp() override {
        if (m_exe.empty() || m_probe.empty() || m_wineRun.empty() || m_wineDir.empty()) {
            GTEST_SKIP() << "run by the Windows build's tests, which name the programs and wine";
        }
        fs::create_directory(Bin());
        fs::copy_file(m_exe, Bin() / "ledsign-editor.exe");
    }

    void TearDown() override {
        if (m_editor > 0) {
            ::kill(m_editor, SIGKILL);
            ::waitpid(m_editor, nullptr, 0);
        }
    }

    fs::path Bin() const { return m_folder / "bin"; }
    fs::path History(int slot) const {
        return Bin() / ("HistoryMsg" + std::to_string(slot) + ".ini");
    }
    fs::path Com(int port) const {
        return fs::path(m_wineDir) / "ports" / ("com" + std::to_string(port));
    }
    fs::path SimLog() const { return m_folder / "sim.log"; }

    // The sign on wine's COM1, logging every byte.
    SimProcess& Sign(std::vector<std::string> faults = {}) {
        faults.insert(faults.end(), {"--log", SimLog().string()});
        m_sign = std::make_unique<SimProcess>(Com(1), faults);
        return *m_sign;
    }
    Bytes DownloadedBytes() const {
        // The idle byte goes out between downloads; no frame holds 0xAA.
        Bytes bytes =
            ledsign::test_support::ReceivedBytes(ledsign::test_support::ReadSimLog(SimLog()));
        std::erase(bytes, 0xAA);
        return bytes;
    }

    // Starts the editor; its standard error goes to a file of the test.
    void StartEditor() {
        m_editor = ::fork();
        if (m_editor == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int log =
                ::open((m_folder / "editor.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int none = ::open("/dev/null", O_RDONLY);
            ::dup2(none, STDIN_FILENO);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            const std::string exe = (Bin() / "ledsign-editor.exe").string();
            ::execl(m_wineRun.c_str(), m_wineRun.c_str(), m_wineDir.c_str(), exe.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    std::string EditorErrors() const {
        return ledsign::test_support::ReadFileBytes(m_folder / "editor.log");
    }
    // The editor's exit status once it has ended by itself; empty if it has not by then.
    std::optional<int> WaitForEditorToEnd() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_editor, &status, WNOHANG) == m_editor) {
                m_editor = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    ProgramRun Probe(const std::vector<std::string>& command) const {
        std::vector<std::string> args{m_wineDir, m_probe};
        args.insert(args.end(), command.begin(), command.end());
        return ledsign::test_support::RunProgram(m_wineRun, args, 60s);
    }
    ProgramRun Probe(const std::string& command) const {
        return Probe(std::vector<std::string>{command});
    }
    // What the window shows; without the lists' items unless `items`.
    Snapshot Look(bool items = true) const {
        return ParseSnapshot(Probe(items ? "dump" : "summary").output);
    }
    // Looks until the window shows what `shows` wants; the last look either way.
    Snapshot WaitFor(const std::function<bool(const Snapshot&)>& shows, bool items = true) const {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        Snapshot snapshot = Look(items);
        while (!shows(snapshot) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            snapshot = Look(items);
        }
        return snapshot;
    }
    Snapshot WaitForWindow(bool items = true) {
        return WaitFor([](const Snapshot& s) { return s.visible && s.boxes.empty(); }, items);
    }
    Snapshot WaitForBox() {
        return WaitFor([](const Snapshot& s) { return !s.boxes.empty(); });
    }

    // ---- The operator's hands
    static void Xdotool(const std::vector<std::string>& args) {
        ledsign::test_support::RunProgram("xdotool", args, 30s);
    }
    static void Click(const Control& control) {
        Xdotool({"mousemove", std::to_string(control.screenX + control.screenWidth / 2),
                 std::to_string(control.screenY + control.screenHeight / 2), "click", "1"});
    }
    static void Type(const std::string& text) { Xdotool({"type", "--delay", "20", text}); }
    static void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"key", "--delay", "50"};
        args.insert(args.end(), keys.begin(), keys.end());
        Xdotool(args);
    }
    // Notches of the wheel over the middle of `control`: up for a positive number.
    static void Wheel(const Control& control, int notches) {
        Xdotool({"mousemove", std::to_string(control.screenX + control.screenWidth / 2),
                 std::to_string(control.screenY + control.screenHeight / 2), "click", "--repeat",
                 std::to_string(std::abs(notches)), "--delay", "40", notches > 0 ? "4" : "5"});
    }
    // The operator's keystroke for closing the window (the window manager's Alt+F4).
    static void CloseWithKeyboard() {
        Xdotool({"search", "--name", std::string("^") + kTitle + "$", "windowactivate", "--sync"});
        Keys({"alt+F4"});
    }

    std::string m_exe = Environment("LEDSIGN_EDITOR_EXE");
    std::string m_probe = Environment("LEDSIGN_PROBE_EXE");
    std::string m_wineRun = Environment("LEDSIGN_WINE_RUN");
    std::string m_wineDir = Environment("LEDSIGN_WINE_DIR");
    TempDir m_folder;
    std::unique_ptr<SimProcess> m_sign;
    pid_t m_editor = -1;
};

// ---- The tests ------------------------------------------------------------------------------

// The window as the window system and the system's window functions show it: its title, the
// client area and every control where the layout table puts it.
TEST_F(EditorUnderWine, ShowsItsWindowAsLaidOut) {
    Sign();
    StartEditor();
    const Snapshot snapshot = WaitForWindow();
    ASSERT_TRUE(snapshot.visible) << EditorErrors();

    const std::string window = ledsign::test_support::RunProgram(
                                   "xdotool", {"search", "--name", std::string("^") + kTitle + "$"})
                                   .output;
    ASSERT_FALSE(window.empty());
    const std::string id = window.substr(0, window.find('\n'));
    EXPECT_NE(ledsign::test_support::RunProgram("xprop", {"-id", id, "_NET_WM_NAME"})
                  .output.find(std::string("\"") + kTitle + "\""),
              std::string::npos);
    // The X window holds the client area and the border around it.
    const std::string geometry =
        ledsign::test_support::RunProgram("xdotool", {"getwindowgeometry", id}).output;
    EXPECT_NE(geometry.find("Geometry: 841x438"), std::string::npos) << geometry;

    EXPECT_EQ(snapshot.clientWidth, 821);
    EXPECT_EQ(snapshot.clientHeight, 418);
    for (const ledsign::form::Control& place : ledsign::form::kControls) {
        const std::string name(place.name);
        const Control& control = snapshot.Of(place.role, place.slot);
        EXPECT_TRUE(control.visible) << name;
        EXPECT_EQ(control.x, place.place.x) << name;
        EXPECT_EQ(control.y, place.place.y) << name;
        if (ledsign::form::KindOf(place.role) == ledsign::form::Kind::Label) {
            // A label grows with its text, never below its size in the table.
            EXPECT_GE(control.width, place.place.width) << name;
            EXPECT_GE(control.height, place.place.height) << name;
        } else {
            EXPECT_EQ(control.width, place.place.width) << name;
            EXPECT_EQ(control.height, place.place.height) << name;
        }
    }
    EXPECT_EQ(snapshot.controls.size(), ledsign::form::kControls.size()) << "and no other";
    EXPECT_EQ(snapshot.Text(Role::PortChooser), "com1");
    EXPECT_EQ(snapshot.Text(Role::ProgressCaption), "Progress");
    EXPECT_EQ(snapshot.Text(Role::DownloadButton), "Download");

    // Tab from the last editor goes on to the luminance of slot 2, as the keyboard order says.
    Click(snapshot.Of(Role::MessageEditor, 4));
    Keys({"Tab"});
    EXPECT_EQ(WaitFor([](const Snapshot& s) {
                  return s.focus == ControlId(Role::LuminanceSlider, 2);
              }).focus,
              ControlId(Role::LuminanceSlider, 2));
}

// Typing into message 1: the key filter drops what the sign cannot show and capitalises the
// rest, the counter follows; speed and luminance by the arrow keys and End.
TEST_F(EditorUnderWine, TypingAndTheSlidersByKeyboard) {
    Sign();
    StartEditor();
    const Snapshot start = WaitForWindow();
    ASSERT_TRUE(start.visible) << EditorErrors();

    Click(start.Of(Role::MessageEditor, 1));
    Type("Open 9-18 [a_b]");
    Snapshot typed = WaitFor([](const Snapshot& s) { return s.Text(Role::Counter, 1) == "12"; });
    EXPECT_EQ(typed.Text(Role::MessageEditor, 1), "OPEN 9-18 AB");
    EXPECT_EQ(typed.Text(Role::Counter, 1), "12");
    EXPECT_EQ(typed.Text(Role::Counter, 2), "0");

    // Tab to the speed slider, three steps right; back past the list to the luminance slider,
    // which is last in the keyboard order, and to its end.
    Keys({"Tab", "Right", "Right", "Right"});
    Keys({"shift+Tab", "shift+Tab", "shift+Tab", "End"});
    const Snapshot moved = WaitFor([](const Snapshot& s) {
        return s.Text(Role::SpeedValue, 1) == "4" && s.Text(Role::LuminanceValue, 1) == "9";
    });
    EXPECT_EQ(moved.Of(Role::SpeedSlider, 1).position, 4);
    EXPECT_EQ(moved.Text(Role::SpeedValue, 1), "4");
    EXPECT_EQ(moved.Of(Role::LuminanceSlider, 1).position, 9);
    EXPECT_EQ(moved.Text(Role::LuminanceValue, 1), "9");
    EXPECT_EQ(moved.Text(Role::SpeedValue, 2), "1");
}

// A download against the simulator: the frames on the line byte for byte, "Download OK!";
// closing the window writes the history beside the program, and the next start offers it.
TEST_F(EditorUnderWine, DownloadIsRecordedAndRecalledAfterARestart) {
    Sign();
    StartEditor();
    Snapshot snapshot = WaitForWindow();
    ASSERT_TRUE(snapshot.visible) << EditorErrors();

    Click(snapshot.Of(Role::MessageEditor, 1));
    Type("hello");
    Keys({"Tab", "Right", "Right", "Right"});
    snapshot = WaitFor([](const Snapshot& s) { return s.Text(Role::SpeedValue, 1) == "4"; });
    Click(snapshot.Of(Role::DownloadButton));
    snapshot = WaitForBox();
    ASSERT_EQ(snapshot.boxes.size(), 1U);
    EXPECT_EQ(snapshot.boxes[0].caption, kTitle);
    EXPECT_EQ(snapshot.boxes[0].text, "Download OK!");
    EXPECT_EQ(DownloadedBytes(), (Bytes{0xCC, 0x14, 0x05, 0x07, 0x04, 0x0B, 0x0B, 0x0E, 0xCD, 0x11,
                                        0x00, 0xCE, 0x11, 0x00, 0xCF, 0x11, 0x00}));
    EXPECT_EQ(snapshot.Of(Role::HistoryList, 1).items.front(), "HELLO-14");

    Keys({"Return"});
    WaitForWindow();
    CloseWithKeyboard();
    EXPECT_EQ(WaitForEditorToEnd(), 0);
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(History(1)), "HELLO-14\r\n");
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(History(5)), "-11\r\n");

    StartEditor();
    snapshot = WaitForWindow();
    ASSERT_TRUE(snapshot.visible) << EditorErrors();
    EXPECT_EQ(snapshot.Text(Role::MessageEditor, 1), "");
    EXPECT_EQ(snapshot.Text(Role::HistoryList, 1), "HELLO-14");
    // Open the list and pick the entry: it comes back into slot 1.
    Click(snapshot.Of(Role::HistoryList, 1));
    Keys({"Return"});
    snapshot = WaitFor([](const Snapshot& s) { return s.Text(Role::MessageEditor, 1) == "HELLO"; });
    EXPECT_EQ(snapshot.Text(Role::MessageEditor, 1), "HELLO");
    EXPECT_EQ(snapshot.Text(Role::Counter, 1), "5");
    EXPECT_EQ(snapshot.Text(Role::SpeedValue, 1), "4");
}

// A sign that stops answering or answers wrongly: the message with the application's title.
struct EchoFault {
    const char* name;
    std::vector<std::string> faults; // for the simulator
    const char* message;
    bool endSession; // the session ends while the box is up, instead of the operator's OK
};

void PrintTo(const EchoFault& fault, std::ostream* out) {
    *out << fault.name;
}

class EditorEchoFault : public EditorUnderWine, public testing::WithParamInterface<EchoFault> {};

TEST_P(EditorEchoFault, ShowsItsMessageWithTheTitle) {
    const EchoFault& fault = GetParam();
    Sign(fault.faults);
    StartEditor();
    Snapshot snapshot = WaitForWindow();
    ASSERT_TRUE(snapshot.visible) << EditorErrors();
    Click(snapshot.Of(Role::MessageEditor, 1));
    Type("HELLO");
    WaitFor([](const Snapshot& s) { return s.Text(Role::Counter, 1) == "5"; });
    Click(snapshot.Of(Role::DownloadButton));
    snapshot = WaitForBox();
    ASSERT_EQ(snapshot.boxes.size(), 1U);
    EXPECT_EQ(snapshot.boxes[0].caption, kTitle);
    EXPECT_EQ(snapshot.boxes[0].text, fault.message);

    if (!fault.endSession) {
        Keys({"Return"});
        snapshot = WaitForWindow();
        EXPECT_TRUE(snapshot.enabled);
        EXPECT_EQ(snapshot.Of(Role::HistoryList, 1).items.front(), "HELLO-11");
        return;
    }
    // The session ends: the box answers itself and the history is saved before the system
    // ends the process; the box's text goes to standard error.
    Probe("endsession");
    EXPECT_TRUE(WaitForEditorToEnd());
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(History(1)), "HELLO-11\r\n");
    EXPECT_NE(EditorErrors().find(std::string(kTitle) + ": " + fault.message), std::string::npos)
        << EditorErrors();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EditorEchoFault,
    testing::Values(
        EchoFault{"NoEcho", {"--stop-echo-at", "4"}, "No responsion,try again\xEF\xBC\x81", true},
        EchoFault{
            "WrongEcho", {"--wrong-echo-at", "2"}, "Responsion err,try again\xEF\xBC\x81", false}),
    [](const testing::TestParamInfo<EchoFault>& info) { return info.param.name; });

// The wheel over a closed list or an unfocused slider, as the pointer passes by, chooses
// nothing: no recall, no clearing, no other port, no value moved.
TEST_F(EditorUnderWine, WheelOverTheListsAndSlidersChangesNothing) {
    const std::string history = "ONE-11\r\nTWO-22\r\nTHREE-33\r\n";
    for (int slot = 1; slot <= 8; ++slot) {
        ledsign::test_support::WriteFileBytes(History(slot), history);
    }
    Sign();
    StartEditor();
    Snapshot snapshot = WaitForWindow();
    ASSERT_TRUE(snapshot.visible) << EditorErrors();
    Click(snapshot.Of(Role::MessageEditor, 1));

    const std::vector<Control> lists = {
        snapshot.Of(Role::HistoryList, 1), snapshot.Of(Role::HistoryList, 2),
        snapshot.Of(Role::HistoryList, 3), snapshot.Of(Role::HistoryList, 4),
        snapshot.Of(Role::PortChooser)};
    for (const Control& list : lists) {
        Wheel(list, -5);
        Wheel(list, 2);
    }
    for (int slot = 1; slot <= 4; ++slot) {
        Wheel(snapshot.Of(Role::SpeedSlider, slot), 3);
        Wheel(snapshot.Of(Role::LuminanceSlider, slot), 3);
    }
    // One look after a key that goes through the same queue as the wheel.
    Keys({"x"});
    snapshot = WaitFor([](const Snapshot& s) { return s.Text(Role::MessageEditor, 1) == "X"; });
    EXPECT_EQ(snapshot.Text(Role::MessageEditor, 1), "X");
    for (int slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(snapshot.Of(Role::HistoryList, slot).index, 0) << "list of slot " << slot;
        EXPECT_EQ(snapshot.Of(Role::SpeedSlider, slot).position, 1) << "speed of slot " << slot;
        EXPECT_EQ(snapshot.Of(Role::LuminanceSlider, slot).position, 1)
            << "luminance of slot " << slot;
    }
    EXPECT_EQ(snapshot.Of(Role::PortChooser).index, 0);
    for (int editor = 2; editor <= 4; ++editor) {
        EXPECT_EQ(snapshot.Text(Role::MessageEditor, editor), "") << "editor of slot " << editor;
    }
    EXPECT_EQ(snapshot.Of(Role::HistoryList, 2).items.size(), 4U);
    EXPECT_TRUE(snapshot.boxes.empty());
    EXPECT_EQ(EditorErrors(), ""); // com1 was never reopened
}

// A port that leads nowhere: the port's box with its own caption comes up before the window;
// once it is answered the window opens with com1 chosen, and the reason is on standard error.
TEST_F(EditorUnderWine, PortThatLeadsNowhereGivesTheBoxBeforeTheWindow) {
    StartEditor();
    Snapshot snapshot = WaitForBox();
    ASSERT_EQ(snapshot.boxes.size(), 1U) << EditorErrors();
    EXPECT_EQ(snapshot.boxes[0].caption, "Comm Error");
    EXPECT_EQ(snapshot.boxes[0].text, "COM err,try again!!");
    EXPECT_FALSE(snapshot.visible);

    Keys({"Return"});
    snapshot = WaitForWindow();
    EXPECT_TRUE(snapshot.visible);
    EXPECT_EQ(snapshot.Text(Role::PortChooser), "com1");
    EXPECT_EQ(EditorErrors().rfind("ledsign-editor: com1 (\\\\.\\COM1): ", 0), 0U)
        << EditorErrors();
}

// The keys move a slider as the system's trackbar moves it, and its value follows: the key
// table the Qt window is held to as well.
TEST_F(EditorUnderWine, SliderKeysMoveAsOnWindows) {
    Sign();
    StartEditor();
    const Snapshot start = WaitForWindow();
    ASSERT_TRUE(start.visible) << EditorErrors();
    const int slider = ControlId(Role::SpeedSlider, 2);
    Click(start.Of(Role::MessageEditor, 3));
    Keys({"Tab"});
    ASSERT_EQ(WaitFor([slider](const Snapshot& s) { return s.focus == slider; }).focus, slider);

    for (const ledsign::test_support::SliderKey& key : ledsign::test_support::kSliderKeys) {
        const std::string from = std::to_string(ledsign::test_support::kSliderKeysFrom);
        Probe({"slide", std::to_string(slider), from});
        Keys({key.key});
        const std::string to = std::to_string(key.position);
        const Snapshot moved =
            WaitFor([&to](const Snapshot& s) { return s.Text(Role::SpeedValue, 2) == to; });
        EXPECT_EQ(moved.Of(Role::SpeedSlider, 2).position, key.position) << key.key;
        EXPECT_EQ(moved.Text(Role::SpeedValue, 2), to) << key.key;
    }
}

// A box over the window: in its middle, and while it is up no click reaches the window (here
// the Download button, whose download would end in a box of its own).
TEST_F(EditorUnderWine, MessageBoxIsOverTheWindowAndKeepsItsClicksAway) {
    Sign({"--wrong-echo-at", "2"});
    StartEditor();
    Snapshot snapshot = WaitForWindow();
    ASSERT_TRUE(snapshot.visible) << EditorErrors();
    // Away from the middle of the screen, where a box without an owner goes.
    Xdotool({"search", "--name", std::string("^") + kTitle + "$", "windowmove", "40", "40"});
    snapshot = WaitFor([](const Snapshot& s) { return s.frame.x < 100 && s.frame.y < 100; });
    Click(snapshot.Of(Role::MessageEditor, 1));
    Type("HI");
    WaitFor([](const Snapshot& s) { return s.Text(Role::Counter, 1) == "2"; });
    Click(snapshot.Of(Role::DownloadButton));
    Snapshot boxed = WaitForBox();
    ASSERT_EQ(boxed.boxes.size(), 1U);
    const Frame& box = boxed.boxes[0].frame;
    EXPECT_LE(std::abs(box.MiddleX() - boxed.frame.MiddleX()) +
                  std::abs(box.MiddleY() - boxed.frame.MiddleY()),
              24)
        << "box at " << box.x << "," << box.y << " " << box.width << "x" << box.height
        << ", window " << boxed.frame.x << "," << boxed.frame.y << " " << boxed.frame.width << "x"
        << boxed.frame.height;
    const std::size_t sent = DownloadedBytes().size();

    Click(boxed.Of(Role::DownloadButton));
    Keys({"Return"});
    snapshot = WaitForWindow();
    EXPECT_TRUE(snapshot.visible && snapshot.boxes.empty());
    EXPECT_EQ(DownloadedBytes().size(), sent);
}

// Eight history files of 100,000 entries each: the window shows them all at once, and closing
// keeps every entry.
TEST_F(EditorUnderWine, LongHistoriesAreShownWholeAndKeptWhole) {
    constexpr int kEntries = 100'000;
    std::vector<std::string> files;
    for (int slot = 1; slot <= 8; ++slot) {
        std::string file;
        for (int entry = 0; entry < kEntries; ++entry) {
            char line[40];
            std::snprintf(line, sizeof line, "SLOT %d ENTRY NUMBER %06d-59\r\n", slot, entry);
            file += line;
        }
        ledsign::test_support::WriteFileBytes(History(slot), file);
        files.push_back(std::move(file));
    }
    Sign();
    StartEditor();
    const Snapshot snapshot = WaitForWindow(false);
    ASSERT_TRUE(snapshot.visible) << EditorErrors();
    for (int slot = 1; slot <= 4; ++slot) {
        const Control& list = snapshot.Of(Role::HistoryList, slot);
        EXPECT_EQ(list.count, kEntries + 1) << slot; // and the clear item
        EXPECT_EQ(list.index, 0) << slot;
        EXPECT_EQ(list.text, "SLOT " + std::to_string(slot) + " ENTRY NUMBER 000000-59") << slot;
    }

    CloseWithKeyboard();
    EXPECT_EQ(WaitForEditorToEnd(), 0);
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_TRUE(ledsign::test_support::ReadFileBytes(History(slot)) == files[slot - 1]) << slot;
    }
}

// Closing an opened history list chooses an item only by Enter (or a click on an item, below);
// F4, Alt+Up, Alt+Down, Escape and a click outside never do, although Windows reports the
// first three as a choice of the item shown. With list 1 showing its clear item, a choice
// empties every history list.
struct ListClosing {
    const char* key; // for window_probe.exe close
    bool chooses;
};

void PrintTo(const ListClosing& closing, std::ostream* out) {
    *out << closing.key;
}

class ClosingTheOpenedList : public EditorUnderWine,
                             public testing::WithParamInterface<ListClosing> {};

TEST_P(ClosingTheOpenedList, ChoosesOnlyByEnter) {
    for (int slot = 1; slot <= 8; ++slot) {
        ledsign::test_support::WriteFileBytes(History(slot), "ONE-11\r\nTWO-22\r\n");
    }
    Sign();
    StartEditor();
    Snapshot snapshot = WaitForWindow();
    ASSERT_TRUE(snapshot.visible) << EditorErrors();
    Click(snapshot.Of(Role::MessageEditor, 1));
    const int list = ControlId(Role::HistoryList, 1);
    // The list shows its clear item, as after a clear and a download.
    Probe({"select", std::to_string(list), "2"});
    Probe({"close", std::to_string(list), GetParam().key});
    // The window has taken the closing once a key typed after it has arrived.
    Keys({"x"});
    snapshot = WaitFor([](const Snapshot& s) { return s.Text(Role::MessageEditor, 1) == "X"; });
    ASSERT_EQ(snapshot.Text(Role::MessageEditor, 1), "X");
    const int kept = GetParam().chooses ? 1 : 3;
    for (int slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(snapshot.Of(Role::HistoryList, slot).count, kept) << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ClosingTheOpenedList,
                         testing::Values(ListClosing{"enter", true}, ListClosing{"f4", false},
                                         ListClosing{"alt+up", false},
                                         ListClosing{"alt+down", false},
                                         ListClosing{"escape", false},
                                         ListClosing{"outside", false}),
                         [](const testing::TestParamInfo<ListClosing>& info) {
                             std::string name = info.param.key;
                             std::erase(name, '+');
                             return name;
                         });

// A click on an item of the opened list chooses it.
TEST_F(EditorUnderWine, ClickOnAnItemOfTheOpenedListRecallsIt) {
    ledsign::test_support::WriteFileBytes(History(2), "ONE-11\r\nTWO-22\r\n");
    Sign();
    StartEditor();
    Snapshot snapshot = WaitForWindow();
    ASSERT_TRUE(snapshot.visible) << EditorErrors();
    const Control& list = snapshot.Of(Role::HistoryList, 2);
    Click(list);
    // The second item of the list that drops down below the closed part.
    Xdotool({"mousemove", std::to_string(list.screenX + list.screenWidth / 2),
             std::to_string(list.screenY + list.screenHeight + 12 + 6), "click", "1"});
    snapshot = WaitFor([](const Snapshot& s) { return s.Text(Role::MessageEditor, 2) == "TWO"; });
    EXPECT_EQ(snapshot.Text(Role::MessageEditor, 2), "TWO");
    EXPECT_EQ(snapshot.Of(Role::HistoryList, 2).index, 1);
    EXPECT_EQ(snapshot.Text(Role::SpeedValue, 2), "2");
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests) || Environment("LEDSIGN_EDITOR_EXE").empty()) {
        return RUN_ALL_TESTS(); // listing, or skipping, needs no X server
    }
    const Session session;
    return RUN_ALL_TESTS();
}
