#include "toolkit_start.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

namespace ledsign::app {

namespace {

constexpr const char* kHowToGetADisplay =
    "run it in a desktop session (DISPLAY or WAYLAND_DISPLAY set), or under a virtual X "
    "server, for example: xvfb-run -a ledsign-editor";

std::mutex g_mutex;
QtMessageHandler g_previous = nullptr;
bool g_holding = false;
// Each held message as the toolkit would have printed it, with its category.
std::vector<std::pair<QtMsgType, QString>> g_held;
const QMessageLogContext kAlreadyFormatted;

bool IsSet(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void Release(std::unique_lock<std::mutex>& lock) {
    g_holding = false;
    const auto held = std::move(g_held);
    g_held.clear();
    lock.unlock();
    for (const auto& [type, text] : held) {
        g_previous(type, kAlreadyFormatted, text);
    }
}

void Handle(const QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::unique_lock lock(g_mutex);
    if (g_holding && !QCoreApplication::startingUp()) {
        Release(lock);
        lock.lock();
    }
    if (!g_holding) {
        lock.unlock();
        g_previous(type, context, message);
        return;
    }
    if (type != QtFatalMsg) {
        g_held.emplace_back(type, qFormatLogMessage(type, context, message));
        return;
    }
    // The start failed. Without any display that is all there is to say.
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) {
        g_held.emplace_back(type, qFormatLogMessage(type, context, message));
        for (const auto& [heldType, text] : g_held) {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        }
        std::fprintf(stderr,
                     "ledsign-editor: cannot open its window on the graphical display: %s\n",
                     kHowToGetADisplay);
    } else {
        std::fprintf(stderr, "ledsign-editor: needs a graphical display, and none is set: %s\n",
                     kHowToGetADisplay);
    }
    std::fflush(stderr);
    // Nothing is open or held yet: the window, the port and the history come after the start.
    std::_Exit(1);
}

} // namespace

void ExitPlainlyIfTheToolkitCannotStart() {
    const std::lock_guard lock(g_mutex);
    g_holding = true;
    // The toolkit hands back its own default handler when none was installed before.
    g_previous = qInstallMessageHandler(Handle);
}

void ReleaseToolkitStartMessages() {
    std::unique_lock lock(g_mutex);
    if (g_holding) {
        Release(lock);
    }
}

} // namespace ledsign::app