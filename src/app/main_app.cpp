// The editor's entry routine: the application object, the one window, the event loop.

#include <memory>

#include <QTimer>

#include "editor_application.h"
#include "link/port_naming.h"
#include "main.h"
#include "signal_closer.h"
#include "toolkit_start.h"

int main(int argc, char* argv[]) {
    editor::ExitPlainlyIfTheToolkitCannotStart();
    try {
        editor::EditorApplication application(argc, argv);
        std::unique_ptr<editor::MainWindow> window;
        bool closeAsked = false;
        // A signal closes the window the way the operator would, so the history is saved.
        editor::SignalCloser closer([&window, &closeAsked] {
            closeAsked = true;
            editor::CloseForSignal(window.get());
        });

        editor::RunShowingErrors([&] {
            // FormCreate runs here; a port error box comes up before the window.
            window = std::make_unique<editor::MainWindow>(signlink::ExecutableFolder());
            QTimer::singleShot(0, window.get(), [&window, &closeAsked] {
                if (closeAsked) {
                    window->close();
                    QCoreApplication::quit();
                } else {
                    window->show();
                }
            });
            QApplication::exec();
        });
        // FormDestroy: the history files are written.
        editor::RunShowingErrors([&window] { window.reset(); });
    } catch (...) {
        // Nothing can be shown without the application object; the exit code stays 0.
    }
    return 0;
}
