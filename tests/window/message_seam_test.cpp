// The seam every message box goes through, once nobody is at the screen any more.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "form/form.h"
#include "message_seam.h"
#include "support/read_available.h"

namespace windowtest {
namespace {

// What `show` writes to standard error.
template <typename Show> std::string StandardErrorOf(const Show& show) {
    int pipeFds[2];
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[1]);
    show();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string written;
    testsupport::ReadAvailable(pipeFds[0], written);
    ::close(pipeFds[0]);
    return written;
}

// A box answers itself and its text goes to standard error: a name from outside in it is
// shown there, never obeyed, and its lines stay lines.
TEST(MessageSeam, UnattendedBoxIsWrittenShownNotObeyed) {
    editor::MessageSeam::SetHandler({});
    editor::MessageSeam::SetUnattended(true);
    const std::string written = StandardErrorOf([] {
        editor::MessageSeam::Show(
            {form::MessageKind::Error,
             "The history in /tmp/x\x1b]0;TITLE\a\u202e.\n\nSecond paragraph.",
             form::kApplicationTitle});
    });
    editor::MessageSeam::SetUnattended(false);
    EXPECT_EQ(written, std::string(form::kApplicationTitle) +
                           ": The history in /tmp/x\\x1B]0;TITLE\\x07U+202E.\n\nSecond "
                           "paragraph.\n");
}

} // namespace
} // namespace windowtest
