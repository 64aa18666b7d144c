/*
 * Filters wheel events: a combo box always swallows them, a slider only while unfocused; other
 * objects and events pass through.
 */
#include "wheel_guard.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QEvent>

namespace ledsign::window {

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) {
        return false;
    }
    if (qobject_cast<QComboBox*>(watched) != nullptr) {
        return true;
    }
    if (const auto* slider = qobject_cast<QAbstractSlider*>(watched)) {
        return !slider->hasFocus();
    }
    return false;
}

} // namespace ledsign::window
