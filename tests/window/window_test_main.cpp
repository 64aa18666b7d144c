// The widget tests run inside the editor's own application object, so an exception that
// escapes a handler meets the same notify() as in the program.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "editor_application.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // No display needed, also when CTest lists the tests (and for the program the tests start).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ledsign::app::EditorApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
