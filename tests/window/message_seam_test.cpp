// The seam every message box goes through, once nobody is at the screen any more.

#include <string>

#include <gtest/gtest.h>

#include "form/form.h"
#include "message_seam.h"

namespace windowtest {
namespace {

// A box answers itself and its text goes to standard error: a name from outside in it is
// shown there, never obeyed, and its lines stay lines.
TEST(MessageSeam, UnattendedBoxIsWrittenShownNotObeyed) {
    editor::MessageSeam::SetHandler({});
    editor::MessageSeam::SetUnattended(true);
    testing::internal::CaptureStderr();
    editor::MessageSeam::Show({form::MessageKind::Error,
                               "The history in /tmp/x\x1b]0;TITLE\a\u202e.\n\nSecond paragraph.",
                               form::kApplicationTitle});
    const std::string written = testing::internal::GetCapturedStderr();
    editor::MessageSeam::SetUnattended(false);
    EXPECT_EQ(written, std::string(form::kApplicationTitle) +
                           ": The history in /tmp/x\\x1B]0;TITLE\\x07U+202E.\n\nSecond "
                           "paragraph.\n");
}

} // namespace
} // namespace windowtest
