#include "send/console.h"

#include <atomic>
#include <cerrno>

#include "signtext/terminal_text.h"

namespace ledsign::send {

namespace {

std::atomic<int> g_outputError{0};

void KeepOutputError() {
    int none = 0;
    g_outputError.compare_exchange_strong(none, errno != 0 ? errno : EIO);
}

} // namespace

bool WriteOutput(const std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        KeepOutputError();
        return false;
    }
    return true;
}

int OutputError() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        KeepOutputError();
    }
    return g_outputError;
}

void Console::Note(const std::string_view text) {
    if (!m_quiet) {
        Line("", text);
    }
}

void Console::Warn(const std::string_view text) {
    Line("warning: ", text);
}

void Console::Error(const std::string_view text) {
    Line("", text);
}

void Console::Hint(const std::string_view text) {
    const std::lock_guard lock(m_mutex);
    EraseProgress();
    Write(text);
    Write("\n");
    Flush();
}

bool Console::WriteFailed() const {
    const std::lock_guard lock(m_mutex);
    return m_failed;
}

void Console::Write(const std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), m_out) != text.size()) {
        m_failed = true;
    }
}

void Console::Flush() {
    if (std::fflush(m_out) != 0) {
        m_failed = true;
    }
}

void Console::Line(const std::string_view prefix, const std::string_view text) {
    const std::lock_guard lock(m_mutex);
    // A line for a person goes where the progress lines were; the next drawing puts them
    // back below it.
    EraseProgress();
    // Messages carry names and texts from outside: shown, never obeyed.
    std::string line = "ledsign-send: ";
    line.append(prefix).append(signtext::EscapeForTerminal(text)).push_back('\n');
    Write(line);
    Flush();
}

void Console::DrawProgress(const std::span<const std::string> lines) {
    if (!m_showProgress) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    // Back to the first progress line, then each line anew, cleared to its end; one write,
    // so the terminal never shows half a drawing.
    std::string drawing;
    if (m_progressLines > 0) {
        drawing = "\x1b[" + std::to_string(m_progressLines) + "A";
    }
    for (const std::string& line : lines) {
        drawing.append("\r\x1b[K").append(line).push_back('\n');
    }
    if (lines.size() < m_progressLines) {
        drawing.append("\x1b[J"); // fewer lines than before: the rest goes
    }
    Write(drawing);
    Flush();
    m_progressLines = lines.size();
}

void Console::ClearProgress() {
    const std::lock_guard lock(m_mutex);
    EraseProgress();
    Flush();
}

void Console::EraseProgress() {
    if (m_progressLines == 0) {
        return;
    }
    const std::string erase = "\x1b[" + std::to_string(m_progressLines) + "A\r\x1b[J";
    Write(erase);
    m_progressLines = 0;
}

} // namespace ledsign::send