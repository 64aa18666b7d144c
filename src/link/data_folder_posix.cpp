#include "link/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "link/port_naming.h"
#include "signtext/terminal_text.h"

namespace ledsign::link {

namespace {

namespace fs = std::filesystem;

constexpr char kFolderName[] = "ledsign";

// Programs installed by the system's package manager (or into /usr/local by hand) live
// under /usr, which even root keeps free of per-user files.
bool IsUnderUsr(const fs::path& folder) {
    auto part = folder.begin();
    return part != folder.end() && *part == "/" && ++part != folder.end() && *part == "usr";
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string AccountHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

// Makes `folder` and any folder above it that is missing, each for this user only (as the
// XDG base directories are made). A folder that exists is left as it is.
void MakeFolderForThisUser(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) {
        return;
    }
    if (folder.has_relative_path()) {
        MakeFolderForThisUser(folder.parent_path());
    }
    // A failure shows where the folder is used: the history lock, the save, the link.
    ::mkdir(folder.c_str(), S_IRWXU);
}

} // namespace

fs::path ChooseDataFolder(const DataFolderFacts& facts) {
    const fs::path executableFolder = facts.executableFolder.lexically_normal();
    // Without the executable's folder there is no telling a copy of one's own from an
    // installed one, and the working directory must never stand in for it.
    if (!executableFolder.is_absolute()) {
        return {};
    }
    if (facts.executableFolderWritable && !IsUnderUsr(executableFolder)) {
        return executableFolder;
    }
    // A relative $XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    if (const fs::path dataHome = facts.dataHome; dataHome.is_absolute()) {
        return dataHome.lexically_normal() / kFolderName;
    }
    if (const fs::path home = facts.home; home.is_absolute()) {
        return (home / ".local" / "share").lexically_normal() / kFolderName;
    }
    return {};
}

DataFolderFacts DataFolderFactsOfThisProcess() {
    DataFolderFacts facts;
    facts.executableFolder = ExecutableFolder();
    facts.executableFolderWritable =
        !facts.executableFolder.empty() &&
        ::faccessat(AT_FDCWD, facts.executableFolder.c_str(), W_OK, AT_EACCESS) == 0;
    facts.dataHome = Environment("XDG_DATA_HOME");
    facts.home = Environment("HOME");
    if (!fs::path(facts.home).is_absolute()) {
        facts.home = AccountHome();
    }
    return facts;
}

fs::path ChosenDataFolder() {
    return ChooseDataFolder(DataFolderFactsOfThisProcess());
}

fs::path DataFolder() {
    const DataFolderFacts facts = DataFolderFactsOfThisProcess();
    fs::path folder = ChooseDataFolder(facts);
    if (!folder.empty() && folder != facts.executableFolder.lexically_normal()) {
        MakeFolderForThisUser(folder);
    }
    return folder;
}

std::string DataFolderHelp() {
    const fs::path here = ChosenDataFolder();
    return std::string(
               "  - beside this program when its folder is yours to write and is not under /usr\n"
               "    (a copy of your own);\n"
               "  - else $XDG_DATA_HOME/ledsign, by default ~/.local/share/ledsign (made on first\n"
               "    use).\n") +
           "  Here: " +
           (here.empty() ? "none can be found" : signtext::EscapeForTerminal(here.string())) + "\n";
}

} // namespace ledsign::link