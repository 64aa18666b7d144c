#include "editor_application.h"

#include <QWidget>

#include "message_seam.h"
#include "toolkit_start.h"

namespace editor {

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
        MessageSeam::ShowCaughtException();
    }
    return false;
}

bool RunShowingErrors(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (...) {
        MessageSeam::ShowCaughtException();
    }
    return false;
}

void CloseForSignal(QWidget* window) {
    MessageSeam::SetUnattended(true);
    if (window != nullptr && window->isVisible()) {
        window->close();
    }
}

} // namespace editor
