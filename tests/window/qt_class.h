#pragma once

#include "form/window_table.h"

namespace ledsign::window_test {

// The Qt class that shows a control of `kind`, as the Designer form names it.
inline const char* QtClassOf(const form::Kind kind) {
    switch (kind) {
    case form::Kind::Label:
        return "QLabel";
    case form::Kind::List:
        return "QComboBox";
    case form::Kind::Editor:
        return "ledsign::window::SignEditor";
    case form::Kind::Slider:
        return "QSlider";
    case form::Kind::Button:
        return "QPushButton";
    case form::Kind::Panel:
        return "QFrame";
    case form::Kind::ProgressBar:
        return "QProgressBar";
    }
    return "";
}

} // namespace ledsign::window_test
