#include "editor_application.h"

#include <exception>

#include "message_seam.h"

namespace editor {
namespace {

// Called from a catch block: shows what was caught. Anything that is not an exception has no
// message, so its box has no text.
void ShowCaughtException() {
    try {
        throw;
    } catch (const std::exception& error) {
        MessageSeam::ShowError(QString::fromUtf8(error.what()));
    } catch (...) {
        MessageSeam::ShowError(QString());
    }
}

} // namespace

EditorApplication::EditorApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("ledsign-editor"));
    setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
}

bool EditorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCaughtException();
    }
    return false;
}

bool RunShowingErrors(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (...) {
        ShowCaughtException();
    }
    return false;
}

} // namespace editor
