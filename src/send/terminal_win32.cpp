#include <windows.h>

#include "send/terminal.h"

namespace ledsign::send {

namespace {

// The stop signals as the POSIX build numbers them, so the exit status means the same.
constexpr int kInterrupt = 2; // SIGINT: Ctrl-C, Ctrl-Break
constexpr int kHangUp = 1;    // SIGHUP: the console closed, the user logging off, a shutdown

std::atomic<int> g_stopSignal{0};
std::atomic<bool> g_catching{false};
// The StopSignals' request, while one lives.
std::atomic<link::OneShotEvent*> g_stopRequest{nullptr};
std::atomic<bool> g_switched{false};
UINT g_outputCodePage = 0;

void RestoreCodePage() {
    if (g_switched.exchange(false)) {
        ::SetConsoleOutputCP(g_outputCodePage);
    }
}

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI OnConsoleEvent(const DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    if (!g_catching) {
        // No port is open: the system's own handler ends the program, with the console as
        // it was.
        RestoreCodePage();
        return FALSE;
    }
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, interrupt ? kInterrupt : kHangUp);
    if (link::OneShotEvent* const request = g_stopRequest.load()) {
        request->Set();
    }
    if (!interrupt) {
        // Windows ends the program as soon as this returns, and gives it a few seconds first:
        // the download stops after the byte in flight, the ports close, and the program's
        // own end ends this thread too.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

} // namespace

bool OpenMissingStandardStreams() {
    // A port is a handle of its own here, never one of the standard ones.
    return true;
}

std::vector<std::string> ProgramArguments(int, char**) {
    // main() gets the arguments in the ANSI code page, which turns every character beyond it
    // into '?'; the wide command line has them all.
    int count = 0;
    wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
        argument.pop_back(); // the terminating NUL
        arguments.push_back(std::move(argument));
    }
    if (wide != nullptr) {
        ::LocalFree(wide);
    }
    return arguments;
}

Utf8Console::Utf8Console() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // Without a console (a pipe, a file) there is no code page to switch: the bytes go on as
    // they are.
    g_outputCodePage = ::GetConsoleOutputCP();
    if (g_outputCodePage != 0 && g_outputCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        g_switched = true;
    }
}

Utf8Console::~Utf8Console() {
    RestoreCodePage();
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool StandardErrorShowsProgress() {
    // A console redraws the bar only with its cursor controls switched on (Windows 10 and
    // later); a pipe or a file gets no bar.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || error == nullptr || !::GetConsoleMode(error, &mode)) {
        return false;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void RaiseOpenFileLimit(std::size_t) {}

void IgnoreBrokenPipes() {}

std::size_t StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

StopSignals::StopSignals() {
    g_stopSignal = 0;
    g_stopRequest = &m_stopRequest;
    g_catching = true;
}

StopSignals::~StopSignals() {
    g_catching = false;
    g_stopRequest = nullptr;
}

const std::atomic<int>& StopSignals::Received() const {
    return g_stopSignal;
}

bool StopSignals::TakeResize() {
    return true; // a console sends no notice of its size: it is asked each time
}

std::string StopSignalName(const int signal) {
    return signal == kInterrupt ? "Ctrl-C" : "closing the console";
}

} // namespace ledsign::send