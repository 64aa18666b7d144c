#pragma once

#include <string>
#include <vector>

namespace signsend {

// What the program needs of the terminal and the command line it was started from. One source
// file per platform (terminal_posix.cpp, terminal_win32.cpp).

// The arguments after the program's name, as UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the terminal show the UTF-8 this program writes (a warning names the characters it
// dropped in their own script).
void ShowUtf8Output();

// Whether standard error is a terminal that can show the progress bar, which redraws its
// lines with the usual cursor controls.
bool StandardErrorShowsProgress();

} // namespace signsend
