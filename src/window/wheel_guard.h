#pragma once

#include <QObject>

namespace ledsign::window {

// Keeps the mouse wheel from changing a choice. A drop-down list takes no wheel at all (Qt
// would step through its items without focus and report each step as the operator's choice);
// a slider takes it only while it has the focus. The opened list of a drop-down scrolls as
// usual, and the keyboard works as before.
class WheelGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace ledsign::window