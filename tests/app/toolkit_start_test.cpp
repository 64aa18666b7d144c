// The editor started where the toolkit cannot open a window.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ledsign_version.h"
#include "support/run_program.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ledsign::test_support::ScopedEnvironment;

const std::string kHowToGetADisplay =
    "run it in a desktop session (DISPLAY or WAYLAND_DISPLAY set), or under a virtual X server, "
    "for example: xvfb-run -a ledsign-editor\n";

struct NoWindowCase {
    const char* name;
    const char* display;  // DISPLAY, or nullptr for none
    std::string lastLine; // what the editor says last on standard error
    bool onlyLine;        // and nothing before it
};

class EditorWithoutWindow : public testing::TestWithParam<NoWindowCase> {};

// One line that says what the editor needs and how to get it, exit status 1 and no abort (no
// core dump); nothing is written beside the program.
TEST_P(EditorWithoutWindow, SaysWhatItNeedsAndExitsWithOne) {
    const NoWindowCase& c = GetParam();
    const ledsign::test_support::TempDir folder;
    fs::copy_file(LEDSIGN_EDITOR_PATH, folder / "ledsign-editor");
    const ScopedEnvironment display("DISPLAY", c.display);
    const ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
    const ScopedEnvironment platform("QT_QPA_PLATFORM", nullptr);

    const ledsign::test_support::ProgramRun run =
        ledsign::test_support::RunProgram(folder / "ledsign-editor", {});

    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_TRUE(run.errors.ends_with(c.lastLine)) << run.errors;
    if (c.onlyLine) {
        EXPECT_EQ(run.errors, c.lastLine);
    }
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, EditorWithoutWindow,
    testing::Values(
        NoWindowCase{"NoneSet", nullptr,
                     "ledsign-editor: needs a graphical display, and none is set: " +
                         kHowToGetADisplay,
                     true},
        // The toolkit's own lines come first: they say what went wrong with that display.
        NoWindowCase{"OneThatDoesNotAnswer", ":59999",
                     "ledsign-editor: cannot open its window on the graphical display: " +
                         kHowToGetADisplay,
                     false}),
    [](const testing::TestParamInfo<NoWindowCase>& info) { return info.param.name; });

// --help and --version are answered on standard output without a window, so without a display;
// any other argument is ignored as before, and the editor goes on to open its window.
TEST(EditorCommandLine, AnswersHelpAndVersionWithoutADisplay) {
    const ScopedEnvironment display("DISPLAY", nullptr);
    const ScopedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
    const ScopedEnvironment platform("QT_QPA_PLATFORM", nullptr);

    const ledsign::test_support::ProgramRun version =
        ledsign::test_support::RunProgram(LEDSIGN_EDITOR_PATH, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "ledsign-editor " LEDSIGN_VERSION "\n");
    EXPECT_EQ(version.errors, "");

    const ledsign::test_support::ProgramRun help =
        ledsign::test_support::RunProgram(LEDSIGN_EDITOR_PATH, {"-x", "--help", "--version"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: ledsign-editor")) << help.output;
    EXPECT_NE(help.output.find("Here: "), std::string::npos) << help.output;
    EXPECT_EQ(help.errors, "");

    const ledsign::test_support::ProgramRun other =
        ledsign::test_support::RunProgram(LEDSIGN_EDITOR_PATH, {"-x"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.output, "");
    EXPECT_NE(other.errors.find("needs a graphical display"), std::string::npos);
}

} // namespace
