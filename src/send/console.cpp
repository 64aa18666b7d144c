#include "send/console.h"

#include "signtext/terminal_text.h"

namespace signsend {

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

void Console::Line(const std::string_view prefix, const std::string_view text) {
    const std::lock_guard lock(m_mutex);
    // A line for a person goes where the progress lines were; the next drawing puts them
    // back below it.
    EraseProgress();
    // Messages carry names and texts from outside: shown, never obeyed.
    std::string line = "ledsign-send: ";
    line.append(prefix).append(signtext::EscapeForTerminal(text)).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fflush(m_out);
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
    std::fwrite(drawing.data(), 1, drawing.size(), m_out);
    std::fflush(m_out);
    m_progressLines = lines.size();
}

void Console::ClearProgress() {
    const std::lock_guard lock(m_mutex);
    EraseProgress();
    std::fflush(m_out);
}

void Console::EraseProgress() {
    if (m_progressLines == 0) {
        return;
    }
    const std::string erase = "\x1b[" + std::to_string(m_progressLines) + "A\r\x1b[J";
    std::fwrite(erase.data(), 1, erase.size(), m_out);
    m_progressLines = 0;
}

} // namespace signsend
