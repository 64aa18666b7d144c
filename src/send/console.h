#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace signsend {

// Everything ledsign-send tells a person, on standard error: notes, warnings, errors and, on
// a terminal, progress lines redrawn in place. The threads of several ports use it at once,
// so a line never lands in the middle of another or of the progress lines.
class Console final {
public:
    // `showProgress`: progress lines may be drawn (a terminal, and no -q); `quiet`: notes are
    // left out, warnings and errors never.
    Console(std::FILE* out, bool showProgress, bool quiet)
        : m_out(out), m_showProgress(showProgress), m_quiet(quiet) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void Note(std::string_view text);  // "ledsign-send: TEXT"
    void Warn(std::string_view text);  // "ledsign-send: warning: TEXT"
    void Error(std::string_view text); // "ledsign-send: TEXT"

    bool ShowsProgress() const { return m_showProgress; }
    // Replaces the progress lines on the screen with `lines`; does nothing unless
    // ShowsProgress().
    void DrawProgress(std::span<const std::string> lines);
    // Takes the progress lines off the screen.
    void ClearProgress();

private:
    void Line(std::string_view prefix, std::string_view text);
    void EraseProgress(); // with m_mutex held

    std::FILE* m_out;
    bool m_showProgress = false;
    bool m_quiet = false;
    std::mutex m_mutex;
    std::size_t m_progressLines = 0; // on the screen now, just above the cursor
};

} // namespace signsend
