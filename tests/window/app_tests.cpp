// The application around the window: errors that escape a handler, the signals that end the
// program, and the program itself from start to exit.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <QCoreApplication>
#include <QEvent>

#include "signal_closer.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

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
        EXPECT_EQ(message.kind, editor::MessageKind::Error);
        EXPECT_EQ(message.caption, "Plenvo LED Editor");
    }
    EXPECT_EQ(m_messages[0].text, "a toolkit error");
    EXPECT_EQ(m_messages[1].text, ""); // not an exception: nothing to say
}

class SignalTest : public WindowTest, public testing::WithParamInterface<int> {};

TEST_P(SignalTest, ClosesTheWindowFromTheEventLoop) {
    OpenWindow();
    struct sigaction before {};
    ::sigaction(GetParam(), nullptr, &before);
    {
        editor::SignalCloser closer([this] { m_window->close(); });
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
class ProgramTest : public testing::TestWithParam<int> {};

TEST_P(ProgramTest, SignalEndsTheProgramTheNormalWayWithExitCode0) {
    testsupport::TempDir folder;
    testsupport::PtyPair line;
    const std::filesystem::path program = folder / "ledsign-editor";
    std::filesystem::copy_file(LEDSIGN_EDITOR_PATH, program);
    std::filesystem::create_symlink(line.SlavePath(), folder / "COM1");
    WriteFile(folder / "HistoryMsg1.ini", "HELLO-59\nWORLD-12"); // rewritten with CR LF at exit

    std::string path = program.string();
    char* const argv[] = {path.data(), nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execv(argv[0], argv);
        ::_exit(127);
    }

    // Started, port open and the idle timer running: the idle byte arrives.
    bool idleByte = false;
    for (int i = 0; i < 30 && !idleByte; ++i) {
        for (const std::uint8_t byte : line.ReadMaster(64, std::chrono::seconds(1))) {
            idleByte = idleByte || byte == 0xAA;
        }
    }
    EXPECT_TRUE(idleByte);
    ::kill(pid, GetParam());

    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) {
        done = ::waitpid(pid, &status, WNOHANG);
        ::usleep(10000);
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the program did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(folder / "HistoryMsg1.ini"), "HELLO-59\r\nWORLD-12\r\n");
    for (int n = 2; n <= 8; ++n) {
        const std::filesystem::path file = folder / ("HistoryMsg" + std::to_string(n) + ".ini");
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, ProgramTest, testing::Values(SIGINT, SIGTERM, SIGHUP));

} // namespace
} // namespace windowtest
