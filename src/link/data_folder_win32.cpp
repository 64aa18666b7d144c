// On Windows every copy is a portable one (an unpacked .zip): its files live beside it.

#include "link/data_folder.h"

#include "link/port_naming.h"
#include "signtext/terminal_text.h"

namespace ledsign::link {

namespace fs = std::filesystem;

std::filesystem::path DataFolder() {
    return ExecutableFolder();
}

std::filesystem::path ChosenDataFolder() {
    return ExecutableFolder();
}

std::string DataFolderHelp() {
    const fs::path here = ChosenDataFolder();
    return std::string("  beside this program.\n") + "  Here: " +
           (here.empty() ? "none can be found" : signtext::EscapeForTerminal(here.string())) + "\n";
}

} // namespace ledsign::link