#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace ledsign::send {

// Standard output carries what a script reads: each piece is written and flushed at once,
// and the first failure (a full disk, a closed pipe) is kept, so that the run cannot end as a
// success with its output lost. False when this piece was not written whole.
bool WriteOutput(std::string_view text);
// Flushes standard output; the system's error number of its first failed write or flush,
// 0 when everything went out.
int OutputError();

// Everything ledsign-send tells a person, on standard error: notes, warnings, errors and, on
// a terminal, progress lines redrawn in place. On Windows a port's thread may warn (about the
// history) while the progress lines are drawn, so a line never lands in the middle of another
// or of the progress lines. What comes from
// outside is shown with its control and direction characters escaped, never obeyed.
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
    void Hint(std::string_view text);  // "TEXT", a line of our own after an error

    bool ShowsProgress() const { return m_showProgress; }
    // Replaces the progress lines on the screen with `lines`; does nothing unless
    // ShowsProgress().
    void DrawProgress(std::span<const std::string> lines);
    // Takes the progress lines off the screen.
    void ClearProgress();

    // Whether a write failed (a full disk, a closed pipe): the messages were lost.
    bool WriteFailed() const;

private:
    void Line(std::string_view prefix, std::string_view text);
    void EraseProgress();              // with m_mutex held
    void Write(std::string_view text); // with m_mutex held
    void Flush();                      // with m_mutex held

    std::FILE* m_out;
    bool m_showProgress = false;
    bool m_quiet = false;
    mutable std::mutex m_mutex;
    std::size_t m_progressLines = 0; // on the screen now, just above the cursor
    bool m_failed = false;
};

} // namespace ledsign::send