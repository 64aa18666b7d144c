// Tests of what only a real window system shows: the titles that reach it, the wheel and key
// events it delivers, where boxes go. They run on an X server of their own (Xvfb) with a window
// manager (openbox, which gives windows their frames) through Qt's xcb platform, and drive it
// with xdotool, as a person's hands would.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "editor_application.h"
#include "support/run_program.h"
#include "support/x_server.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS(); // listing needs no server
    }
    ledsign::test_support::XServer server;
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const pid_t windowManager = ::fork();
    if (windowManager == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The window manager takes over the screen before the first window comes: a window it
    // takes over while it is shown may never be told it is shown.
    for (int look = 0; look < 100; ++look) {
        const std::string answer =
            ledsign::test_support::RunProgram("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
                .output;
        if (answer.find("window id") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int result = 0;
    {
        ledsign::app::EditorApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    ::kill(windowManager, SIGTERM);
    ::waitpid(windowManager, nullptr, 0);
    return result;
}
