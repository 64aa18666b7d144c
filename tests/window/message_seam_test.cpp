// The seam every message box goes through, once nobody is at the screen any more.

#include <string>

#include <gtest/gtest.h>

#include "form/form.h"
#include "message_seam.h"

namespace ledsign::window_test {
namespace {

// A box answers itself and its text goes to standard error: a name from outside in it is
// shown there, never obeyed, and its lines stay lines.
TEST(MessageSeam, UnattendedBoxIsWrittenShownNotObeyed) {
    window::MessageSeam::SetHandler({});
    window::MessageSeam::SetUnattended(true);
    testing::internal::CaptureStderr();
    window::MessageSeam::Show({form::MessageKind::Error,
                               "The history in /tmp/x\x1b]0;TITLE\a\u202e.\n\nSecond paragraph.",
                               form::kApplicationTitle});
    const std::string written = testing::internal::GetCapturedStderr();
    window::MessageSeam::SetUnattended(false);
    EXPECT_EQ(written, std::string(form::kApplicationTitle) +
                           ": The history in /tmp/x\\x1B]0;TITLE\\x07U+202E.\n\nSecond "
                           "paragraph.\n");
}

} // namespace
} // namespace ledsign::window_test