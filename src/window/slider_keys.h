#pragma once

#include <QObject>

namespace ledsign::window {

// The sliders take their keys as the Windows trackbar takes them, so the editor's two windows
// move a value the same way: Left and Up a step down, Right and Down a step up, Page Up a page
// down and Page Down a page up, Home and End to the ends. (Qt's own slider raises the value on
// Up and Page Up.)
class SliderKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace ledsign::window
