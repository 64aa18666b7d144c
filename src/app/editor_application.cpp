#include "editor_application.h"

#include <exception>

#include "message_seam.h"

namespace editor {
namespace {

void ShowUncaught(const char* what) {
    MessageSeam::ShowError(QString::fromUtf8(what));
}

} // namespace

EditorApplication::EditorApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("ledsign-editor"));
    setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
}

bool EditorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowUncaught(error.what());
    } catch (...) {
        ShowUncaught(""); // nothing to say about something that is not an exception
    }
    return false;
}

bool RunShowingErrors(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        ShowUncaught(error.what());
    } catch (...) {
        ShowUncaught("");
    }
    return false;
}

} // namespace editor
