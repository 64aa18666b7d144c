// Tests of what only a real window system shows: the titles that reach it and the wheel events
// it delivers. They run on an X server of their own (Xvfb) through Qt's xcb platform, and drive
// it with xdotool, as a person's mouse would.
#include <cstdlib>

#include <gtest/gtest.h>

#include "editor_application.h"
#include "support/x_server.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS(); // listing needs no server
    }
    ledsign::test_support::XServer server;
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ledsign::app::EditorApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
