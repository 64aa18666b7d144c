#pragma once

#include "form/window_table.h"

namespace ledsign::window_win32 {

// The window identifier of a control, which tells its role and slot to whoever looks at the
// window from outside (the tests, an accessibility tool).
constexpr int ControlId(form::Role role, int slot = 0) {
    return 1000 + 16 * static_cast<int>(role) + slot;
}

} // namespace ledsign::window_win32
