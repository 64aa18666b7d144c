#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ledsign::link {

// The folder of the history files, their lock and the port entries COM1 ... COM4: the one
// place where the editor, ledsign-send and the simulator look for them, so they all agree.
//
// A copy in a folder of its own (~/.local/opt/ledsign/bin, an unpacked .zip) keeps them beside
// its executable. A copy installed for everyone, whose folder the user cannot write or which
// lies under /usr, keeps them in the user's data folder instead: $XDG_DATA_HOME/ledsign, by
// default ~/.local/share/ledsign. On Windows a copy always keeps them beside its executable.
// Empty when the folder cannot be found (no history is then kept, and no COMn entry used).
// The user's data folder is made, for this user only, when it is chosen and missing.
std::filesystem::path DataFolder();

// The same folder, but nothing is made: for telling the user where it is.
std::filesystem::path ChosenDataFolder();

// For --help: the rule above in a few words and the folder it comes to here, in lines of at
// most 88 columns indented by two.
std::string DataFolderHelp();

#ifndef _WIN32
// What the choice depends on.
struct DataFolderFacts {
    std::filesystem::path executableFolder; // empty when unknown
    bool executableFolderWritable = false;  // for this user
    std::string dataHome;                   // $XDG_DATA_HOME, empty when unset
    std::string home;                       // $HOME, else the account's home folder
};

// The folder DataFolder() stands for, decided from `facts` alone; nothing is made.
std::filesystem::path ChooseDataFolder(const DataFolderFacts& facts);

// The facts of this process: its executable's folder, whether this user may write to it (as
// the effective user), and the environment.
DataFolderFacts DataFolderFactsOfThisProcess();
#endif

} // namespace ledsign::link