#pragma once

namespace signsend {

// Whether standard error is a terminal that can show the progress bar, which redraws its
// lines with the usual cursor controls. One source file per platform (terminal_posix.cpp).
bool StandardErrorShowsProgress();

} // namespace signsend
