#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>
#endif

#include "history/folder_lock.h"

namespace ledsign::history_test {

// Another process that takes the lock of a folder and holds it until it is told to finish,
// is killed, or has held it for `holdFor` (when given); its lock file says it holds the
// folder for `hold`. On POSIX a fork of this test; on Windows the small program
// folder_lock_holder.exe beside it.
class OtherProcess final {
public:
    explicit OtherProcess(const std::filesystem::path& folder,
                          std::chrono::milliseconds holdFor = std::chrono::milliseconds(0),
                          history::HoldFor hold = history::HoldFor::Run);
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    ~OtherProcess() {
        if (m_running) {
            Kill();
        }
    }

    bool held() const { return m_held; }
    std::int64_t processId() const;

    void Finish() { End(false); }
    void Kill() { End(true); }

private:
    void End(bool kill);

    bool m_running = false;
    bool m_held = false;
#ifdef _WIN32
    PROCESS_INFORMATION m_process{};
    HANDLE m_finish = nullptr; // its standard input: closing it tells it to finish
#else
    pid_t m_pid = -1;
    int m_finish = -1;
#endif
};

#ifdef _WIN32

inline OtherProcess::OtherProcess(const std::filesystem::path& folder,
                                  std::chrono::milliseconds holdFor, history::HoldFor hold) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readyRead = nullptr;
    HANDLE readyWrite = nullptr;
    HANDLE finishRead = nullptr;
    if (!::CreatePipe(&readyRead, &readyWrite, &inherited, 0) ||
        !::CreatePipe(&finishRead, &m_finish, &inherited, 0)) {
        throw std::runtime_error("CreatePipe");
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(readyRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(m_finish, HANDLE_FLAG_INHERIT, 0);

    const std::filesystem::path holder = LEDSIGN_LOCK_HOLDER_PATH;
    std::wstring command = L"\"" + holder.wstring() + L"\" \"" + folder.wstring() + L"\" " +
                           std::to_wstring(holdFor.count()) +
                           (hold == history::HoldFor::Save ? L" save" : L" run");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = finishRead;
    startup.hStdOutput = readyWrite;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    const BOOL started = ::CreateProcessW(holder.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &m_process);
    ::CloseHandle(finishRead);
    ::CloseHandle(readyWrite);
    if (!started) {
        ::CloseHandle(readyRead);
        throw std::runtime_error("CreateProcessW");
    }
    m_running = true;
    char status = 0;
    DWORD count = 0;
    m_held = ::ReadFile(readyRead, &status, 1, &count, nullptr) && count == 1 && status == 'H';
    ::CloseHandle(readyRead);
}

inline std::int64_t OtherProcess::processId() const {
    return m_process.dwProcessId;
}

inline void OtherProcess::End(bool kill) {
    if (kill) {
        ::TerminateProcess(m_process.hProcess, 9);
    }
    ::CloseHandle(m_finish);
    ::WaitForSingleObject(m_process.hProcess, INFINITE);
    ::CloseHandle(m_process.hProcess);
    ::CloseHandle(m_process.hThread);
    m_running = false;
}

#else

inline OtherProcess::OtherProcess(const std::filesystem::path& folder,
                                  std::chrono::milliseconds holdFor, history::HoldFor hold) {
    int ready[2];
    int finish[2];
    if (::pipe(ready) != 0 || ::pipe(finish) != 0) {
        throw std::runtime_error("pipe");
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(finish[1]);
        history::FolderLock lock(hold);
        const char status = lock.TryLock(folder) == history::LockStatus::Held ? 'H' : 'N';
        (void)!::write(ready[1], &status, 1);
        if (holdFor.count() > 0) {
            ::usleep(static_cast<useconds_t>(holdFor.count() * 1000));
        } else {
            char ignored;
            (void)!::read(finish[0], &ignored, 1); // returns once the parent closes its end
        }
        lock.Release(); // as a holder that ends normally does
        ::_exit(0);
    }
    m_running = true;
    ::close(ready[1]);
    ::close(finish[0]);
    m_finish = finish[1];
    char status = 0;
    m_held = ::read(ready[0], &status, 1) == 1 && status == 'H';
    ::close(ready[0]);
}

inline std::int64_t OtherProcess::processId() const {
    return m_pid;
}

inline void OtherProcess::End(bool kill) {
    if (kill) {
        ::kill(m_pid, SIGKILL);
    }
    ::close(m_finish);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_running = false;
}

#endif

} // namespace ledsign::history_test