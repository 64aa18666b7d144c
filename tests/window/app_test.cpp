// The application around the window: errors that escape a handler, the signals that end the
// program with the real message boxes up, and the program itself from start to exit.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <QCoreApplication>
#include <QEvent>
#include <QProgressBar>
#include <QPushButton>

#include "editor_application.h"
#include "signal_closer.h"
#include "window_fixture.h"

namespace ledsign::window_test {
namespace {

using namespace std::chrono_literals;

// Throws from its event handler what the test hands it.
class ThrowingObject final : public QObject {
public:
    std::function<void()> m_throw;

    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            m_throw();
            return true;
        }
        return QObject::event(event);
    }
};

TEST_F(WindowTest, ExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
    ThrowingObject thrower;
    thrower.m_throw = [] { throw std::runtime_error("a toolkit error"); };
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    thrower.m_throw = [] { throw 42; };
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();

    ASSERT_EQ(m_messages.size(), 2u);
    for (const ShownMessage& message : m_messages) {
        EXPECT_EQ(message.kind, window::MessageKind::Error);
        EXPECT_EQ(message.caption, "Plenvo LED Editor");
    }
    EXPECT_EQ(m_messages[0].text, "a toolkit error");
    EXPECT_EQ(m_messages[1].text, ""); // not an exception: nothing to say
}

// Once a termination signal has come, no box waits for a person: the one that is up closes as
// if OK were pressed, and so does every later one.
TEST_F(WindowTest, SignalAnswersTheBoxThatIsUpAndEveryLaterOne) {
    OpenWindow();
    window::MessageSeam::SetHandler({}); // real boxes
    BoxWatchdog watchdog;
    app::SignalCloser closer([this] { app::CloseForSignal(m_window.get()); });
    QTimer::singleShot(300, [] { std::raise(SIGTERM); });

    using window::MessageKind;
    window::MessageSeam::Show(
        {MessageKind::Operator, "up when the signal comes", "Plenvo LED Editor"});
    window::MessageSeam::Show({MessageKind::PortError, "COM err,try again!!", "Comm Error"});
    window::MessageSeam::Show({MessageKind::Error, "and another", "Plenvo LED Editor"});

    EXPECT_FALSE(watchdog.Fired());
    EXPECT_FALSE(m_window->isVisible());
}

// A signal during a download: it runs to its end, its "Download OK!" needs nobody to press OK,
// and then the window closes and the history is saved.
TEST_F(WindowTest, AfterASignalTheDownloadsBoxesNeedNobodyToPressOk) {
    // The sign answers a little late, so the echo wait sleeps and lets events in.
    test_support::SimProcess sign(Folder() / "COM1", {"--delay", "5"});
    OpenWindow();
    QTest::keyClicks(&Editor("RichEdit1"), "late");
    window::MessageSeam::SetHandler({}); // real boxes: "Download OK!" comes up
    BoxWatchdog watchdog;
    app::SignalCloser closer([this] { app::CloseForSignal(m_window.get()); });
    bool raised = false;
    bool shownThroughout = true;
    QObject::connect(&Find<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged,
                     m_window.get(), [&](int value) {
                         shownThroughout = shownThroughout && m_window->isVisible();
                         if (value > 0 && !raised) { // the first byte is out
                             raised = true;
                             std::raise(SIGTERM);
                         }
                     });
    QTest::mouseClick(&Find<QPushButton>("Button1"), Qt::LeftButton);

    EXPECT_TRUE(sign.WaitForOutput("download complete"));
    EXPECT_TRUE(shownThroughout); // the close waited for the end of the download
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(Items("ComboBox1"), (std::vector<QString>{"LATE-11", kClearItem}));
    EXPECT_EQ(List("ComboBox1").currentText(), kClearItem); // what it showed before
    m_window.reset();
    EXPECT_EQ(ReadFileBytes(Folder() / "HistoryMsg1.ini"), "LATE-11\r\n");
}

class SignalTest : public WindowTest, public testing::WithParamInterface<int> {};

TEST_P(SignalTest, ClosesTheWindowFromTheEventLoop) {
    OpenWindow();
    struct sigaction before {};
    ::sigaction(GetParam(), nullptr, &before);
    {
        app::SignalCloser closer([this] { app::CloseForSignal(m_window.get()); });
        std::raise(GetParam());
        EXPECT_TRUE(m_window->isVisible()); // nothing happens inside the signal handler
        for (int i = 0; i < 100 && m_window->isVisible(); ++i) {
            QTest::qWait(10);
        }
        EXPECT_FALSE(m_window->isVisible());
    }
    struct sigaction after {};
    ::sigaction(GetParam(), nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler); // put back
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, SignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP));

// The editor program itself, run from a folder of its own (history files and COM1 live beside
// the executable), ended by a signal as a desktop session or a terminal would end it.
class ProgramTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        std::filesystem::copy_file(LEDSIGN_EDITOR_PATH, m_folder / "ledsign-editor");
        WriteFileBytes(m_folder / "HistoryMsg1.ini", "HELLO-59\nWORLD-12"); // rewritten with CR LF
    }
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_errors >= 0) {
            ::close(m_errors);
        }
    }

    void Start() {
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        std::string path = (m_folder / "ledsign-editor").string();
        char* const argv[] = {path.data(), nullptr};
        m_pid = ::fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            ::dup2(pipeFds[1], STDERR_FILENO);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        m_errors = pipeFds[0];
    }

    // Waits up to `timeout` for standard error to hold `text`.
    bool ErrorOutputShows(std::string_view text, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (m_errorOutput.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            for (const std::uint8_t byte : test_support::ReadFor(m_errors, 256, 100ms)) {
                m_errorOutput.push_back(static_cast<char>(byte));
            }
        }
        return m_errorOutput.find(text) != std::string::npos;
    }

    // Signals the program and waits (generously) for it to end the normal way.
    void EndWithSignalAndExpectExitCode0(int signal) {
        ::kill(m_pid, signal);
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 3000 && done == 0; ++i) {
            done = ::waitpid(m_pid, &status, WNOHANG);
            ::usleep(10000);
        }
        if (done == 0) {
            FAIL() << "the program did not end";
        }
        m_pid = -1;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadFileBytes(m_folder / "HistoryMsg1.ini"), "HELLO-59\r\nWORLD-12\r\n");
        for (int n = 2; n <= 8; ++n) {
            const std::filesystem::path file =
                m_folder / ("HistoryMsg" + std::to_string(n) + ".ini");
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
        }
    }

    test_support::TempDir m_folder;
    pid_t m_pid = -1;
    int m_errors = -1;
    std::string m_errorOutput;
};

TEST_P(ProgramTest, SignalEndsTheProgramTheNormalWayWithExitCode0) {
    test_support::PtyPair line;
    std::filesystem::create_symlink(line.SlavePath(), m_folder / "COM1");
    Start();

    // Started, port open and the idle timer running: the idle byte arrives.
    bool idleByte = false;
    for (int i = 0; i < 30 && !idleByte; ++i) {
        for (const std::uint8_t byte : line.ReadMaster(64, std::chrono::seconds(1))) {
            idleByte = idleByte || byte == 0xAA;
        }
    }
    EXPECT_TRUE(idleByte);
    EndWithSignalAndExpectExitCode0(GetParam());
}

TEST_P(ProgramTest, SignalAnswersThePortBoxAtStart) {
    WriteFileBytes(m_folder / "COM1",
                   ""); // not a terminal: "COM err,try again!!" before the window
    Start();
    // The reason line comes just before the box.
    ErrorOutputShows("COM1", 5s);
    EndWithSignalAndExpectExitCode0(GetParam());
    EXPECT_TRUE(ErrorOutputShows("Comm Error: COM err,try again!!", 5s)); // what the box said
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, ProgramTest, testing::Values(SIGINT, SIGTERM, SIGHUP));

} // namespace
} // namespace ledsign::window_test