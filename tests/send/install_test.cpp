// The install: cmake --install into a temporary prefix puts the three programs into bin and
// a valid desktop entry and the icon under share; installed for everyone, the programs keep
// the history and the ports in the user's data folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ledsign::test_support::ProgramRun;
using ledsign::test_support::RunProgram;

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
    const ledsign::test_support::TempDir folder;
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

// Another user, as a system install's programs run: nobody (65534) when the test runs as
// root, else the test's own user, to whom a folder without write permission is read-only too.
struct OtherUser {
    fs::path home;

    // What to start, and its arguments, for `program` to run as that user.
    static fs::path Launcher(const fs::path& program) {
        return ::geteuid() == 0 ? fs::path("setpriv") : program;
    }
    static std::vector<std::string> Args(const fs::path& program,
                                         const std::vector<std::string>& args) {
        std::vector<std::string> command;
        if (::geteuid() == 0) {
            command = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()};
        }
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    ledsign::test_support::ProgramSetup Setup() const {
        return {.unsetEnvironment = {"XDG_DATA_HOME", "QT_QPA_PLATFORM"},
                .environment = {{"HOME", home.string()}}};
    }
    ProgramRun Run(const fs::path& program, const std::vector<std::string>& args) const {
        return ledsign::test_support::StartedProgram(Launcher(program), Args(program, args),
                                                     Setup())
            .Finish();
    }
};

fs::perms PermissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

// Polls for something another process makes; the wait has no bearing on what is checked.
template <typename Condition> bool Eventually(Condition condition) {
    for (int tries = 0; tries < 1000 && !condition(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

TEST(Install, ForEveryoneKeepsTheHistoryAndThePortsInTheUsersDataFolder) {
    const ledsign::test_support::TempDir folder;
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    const fs::path prefix = folder / "prefix";
    const ProgramRun install =
        RunProgram(CMAKE_COMMAND_PATH, {"--install", LEDSIGN_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.output << install.errors;
    const fs::path bin = prefix / "bin";
    fs::permissions(bin, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const OtherUser user{folder / "home"};
    fs::create_directory(user.home);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(user.home.c_str(), 65534, 65534), 0);
    }
    const fs::path data = user.home / ".local/share/ledsign";

    // The simulator links its terminal where the editor and the sender look for com1.
    ledsign::test_support::StartedProgram sim(user.Launcher(bin / "ledsign-sim"),
                                              user.Args(bin / "ledsign-sim", {}), user.Setup());
    ASSERT_TRUE(sim.WaitForOutput("\n")) << sim.ErrorsSoFar();
    std::istringstream ready(sim.OutputSoFar());
    std::string word;
    std::string terminal;
    std::string link;
    ready >> word >> terminal >> link;
    EXPECT_EQ(link, (data / "COM1").string());
    // Made for this user alone, and the folders above it that were missing too.
    for (const fs::path& made : {data, data.parent_path(), data.parent_path().parent_path()}) {
        EXPECT_EQ(PermissionsOf(made), fs::perms::owner_all) << made;
    }

    const ProgramRun sent = user.Run(bin / "ledsign-send", {"-q", "-s", "3", "HELLO"});
    EXPECT_EQ(sent.status, 0) << sent.errors;
    const ProgramRun setPort = user.Run(bin / "ledsign-send", {"--set-port", "2", terminal});
    EXPECT_EQ(setPort.status, 0) << setPort.errors;
    EXPECT_EQ(fs::read_symlink(data / "COM2"), fs::path(terminal));
    const ProgramRun listed = user.Run(bin / "ledsign-send", {"--list-ports"});
    EXPECT_NE(listed.errors.find("com1 leads to " + terminal), std::string::npos) << listed.errors;
    EXPECT_NE(listed.errors.find("com2 leads to " + terminal), std::string::npos);
    const ProgramRun last = user.Run(bin / "ledsign-send", {"--last", "--dry-run"});
    const ProgramRun hello = RunProgram(bin / "ledsign-send", {"--dry-run", "-s", "3", "HELLO"});
    EXPECT_EQ(last.status, 0) << last.errors;
    EXPECT_EQ(last.output, hello.output);

    // The editor opens com1 there, holds the history folder while it runs and saves there.
    ledsign::test_support::ProgramSetup offscreen = user.Setup();
    offscreen.environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    ledsign::test_support::StartedProgram editor(user.Launcher(bin / "ledsign-editor"),
                                                 user.Args(bin / "ledsign-editor", {}), offscreen);
    EXPECT_TRUE(Eventually([&] {
        return ledsign::test_support::ReadFileBytes(data / ".HistoryMsg.lock")
            .ends_with(" run ledsign-editor\n");
    })) << editor.ErrorsSoFar();
    editor.Signal(SIGTERM);
    const ProgramRun edited = editor.Finish();
    EXPECT_EQ(edited.status, 0) << edited.errors;
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_TRUE(fs::is_regular_file(data / ("HistoryMsg" + std::to_string(slot) + ".ini")));
    }
    EXPECT_EQ(ledsign::test_support::ReadFileBytes(data / "HistoryMsg1.ini"), "HELLO-13\r\n");

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Finish().status, 0);
    // Nothing was written beside the programs.
    std::vector<std::string> inBin;
    for (const fs::directory_entry& entry : fs::directory_iterator(bin)) {
        inBin.push_back(entry.path().filename().string());
    }
    std::ranges::sort(inBin);
    EXPECT_EQ(inBin, (std::vector<std::string>{"ledsign-editor", "ledsign-send", "ledsign-serve",
                                               "ledsign-sim"}));
}

} // namespace
