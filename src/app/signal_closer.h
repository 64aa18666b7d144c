#pragma once

#include <array>
#include <csignal>
#include <functional>

#include <QObject>

class QSocketNotifier;

namespace ledsign::app {

// SIGINT, SIGTERM and SIGHUP become a call of `onSignal` on the window's thread, from the
// event loop, so the program can end the normal way (closing the window saves the history).
// The handler only writes to a pipe; everything else happens in the event loop. One at a
// time; the destructor puts the previous handlers back.
class SignalCloser final : public QObject {
public:
    explicit SignalCloser(std::function<void()> onSignal, QObject* parent = nullptr);
    ~SignalCloser() override;
    SignalCloser(const SignalCloser&) = delete;
    SignalCloser& operator=(const SignalCloser&) = delete;

    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

private:
    void Drain();

    std::function<void()> m_onSignal;
    std::array<int, 2> m_pipe{-1, -1};
    std::array<struct sigaction, kSignals.size()> m_previous{};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace ledsign::app