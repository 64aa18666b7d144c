#pragma once

#include <functional>

#include <QApplication>

namespace ledsign::window {
class MainWindow;
}

namespace ledsign::app {

// The application object. An exception that escapes an event handler ends that handler only:
// it is shown in the error box (its message, the application's title, an error icon) and the
// event loop goes on.
class EditorApplication final : public QApplication {
public:
    EditorApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs `step`; whatever it throws is shown in the error box instead of ending the program.
// False when something was thrown.
bool RunShowingErrors(const std::function<void()>& step);

// What a termination signal does: from now on no message box waits for a person, and the
// window closes the normal way (at once, or once a running download has ended), which saves
// the history. `window` may be null while it is still being made.
void CloseForSignal(window::MainWindow* window);

} // namespace ledsign::app