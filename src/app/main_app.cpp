// The editor's entry routine: the application object, the one window, the event loop.

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include <QTimer>

#include "command_line.h"
#include "editor_application.h"
#include "link/data_folder.h"
#include "main.h"
#include "signal_closer.h"
#include "toolkit_start.h"

int main(int argc, char* argv[]) {
    // --help and --version are answered without a window, so without a display too.
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto answer = ledsign::app::CommandLineAnswer(arguments)) {
        const bool written = std::fputs(answer->c_str(), stdout) >= 0;
        return std::fflush(stdout) == 0 && written ? 0 : 1;
    }
    ledsign::app::ExitPlainlyIfTheToolkitCannotStart();
    try {
        ledsign::app::EditorApplication application(argc, argv);
        std::unique_ptr<ledsign::window::MainWindow> window;
        bool closeAsked = false;
        // A signal closes the window the way the operator would, so the history is saved.
        ledsign::app::SignalCloser closer([&window, &closeAsked] {
            closeAsked = true;
            ledsign::app::CloseForSignal(window.get());
        });

        ledsign::app::RunShowingErrors([&] {
            // The form starts here; a port error box comes up before the window.
            // The history and the ports live in the data folder, made here on first use.
            window = std::make_unique<ledsign::window::MainWindow>(ledsign::link::DataFolder());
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
        // The form ends: the history files are written.
        ledsign::app::RunShowingErrors([&window] { window.reset(); });
    } catch (...) {
        // Nothing can be shown without the application object; the exit code stays 0.
    }
    return 0;
}
