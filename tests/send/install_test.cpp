// The install: cmake --install into a temporary prefix puts the three programs into bin and
// a valid desktop entry and the icon under share.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramRun;
using testsupport::RunProgram;

std::vector<std::string> LinesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool IsExecutable(const fs::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & S_IXUSR) != 0;
}

TEST(Install, PutsTheProgramsTheDesktopEntryAndTheIconUnderThePrefix) {
    const testsupport::TempDir folder;
    // A space and a dollar sign: the desktop entry has to quote the editor's path right.
    const fs::path prefix = folder / "my $HOME prefix";
    const ProgramRun install =
        RunProgram(CMAKE_COMMAND_PATH, {"--install", LEDSIGN_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.output << install.errors;

    for (const char* program : {"ledsign-editor", "ledsign-send", "ledsign-sim"}) {
        EXPECT_TRUE(IsExecutable(prefix / "bin" / program)) << program;
    }
    const fs::path icon = prefix / "share/icons/hicolor/scalable/apps/ledsign-editor.svg";
    const fs::path entry = prefix / "share/applications/ledsign-editor.desktop";
    ASSERT_TRUE(fs::is_regular_file(icon));
    ASSERT_TRUE(fs::is_regular_file(entry));

    const ProgramRun validate = RunProgram(DESKTOP_FILE_VALIDATE_PATH, {entry.string()});
    EXPECT_EQ(validate.status, 0);
    EXPECT_EQ(validate.output + validate.errors, "");

    const std::vector<std::string> lines = LinesOf(entry);
    const std::string exec =
        "Exec=\"" + folder.Path().string() + "/my \\\\$HOME prefix/bin/ledsign-editor\"";
    EXPECT_NE(std::ranges::find(lines, exec), lines.end()) << exec;
    EXPECT_NE(std::ranges::find(lines, "Icon=" + icon.string()), lines.end());

    // The icon is a picture a desktop can draw, and the installed programs run from there.
    const ProgramRun render =
        RunProgram(RSVG_CONVERT_PATH, {"-w", "48", "-o", (folder / "icon.png").string(), icon});
    EXPECT_EQ(render.status, 0) << render.errors;
    const ProgramRun version = RunProgram(prefix / "bin" / "ledsign-send", {"--version"});
    EXPECT_EQ(version.status, 0);
}

} // namespace
