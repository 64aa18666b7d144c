#include "editor_application.h"

#include "main.h"
#include "message_seam.h"
#include "toolkit_start.h"

namespace ledsign::app {

EditorApplication::EditorApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // No application display name: the platform would append it to every window title that
    // does not end in it already, and "Comm Error" must reach the title bar as it stands.
    setApplicationName(QStringLiteral("ledsign-editor"));
    ReleaseToolkitStartMessages();
}

bool EditorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        window::MessageSeam::ShowCaughtException();
    }
    return false;
}

bool RunShowingErrors(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (...) {
        window::MessageSeam::ShowCaughtException();
    }
    return false;
}

void CloseForSignal(window::MainWindow* window) {
    if (window != nullptr) {
        window->CloseUnattended();
    } else {
        window::MessageSeam::SetUnattended(true); // the start's boxes, before the window exists
    }
}

} // namespace ledsign::app