/*
 * An event filter that turns navigation key presses on any watched slider into slider actions and
 * consumes them, so the slider's own key handling never sees those keys; all other events pass
 * through.
 */
#include "slider_keys.h"

#include <optional>

#include <QAbstractSlider>
#include <QKeyEvent>

namespace ledsign::window {

namespace {

// Keys outside this table, such as Tab or digits, yield nullopt and reach the slider unchanged.
std::optional<QAbstractSlider::SliderAction> TrackbarAction(int key) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        return QAbstractSlider::SliderSingleStepSub;
    case Qt::Key_Right:
    case Qt::Key_Down:
        return QAbstractSlider::SliderSingleStepAdd;
    case Qt::Key_PageUp:
        return QAbstractSlider::SliderPageStepSub;
    case Qt::Key_PageDown:
        return QAbstractSlider::SliderPageStepAdd;
    case Qt::Key_Home:
        return QAbstractSlider::SliderToMinimum;
    case Qt::Key_End:
        return QAbstractSlider::SliderToMaximum;
    default:
        return std::nullopt;
    }
}

} // namespace

bool SliderKeys::eventFilter(QObject* watched, QEvent* event) {
    auto* slider = qobject_cast<QAbstractSlider*>(watched);
    if (slider == nullptr || event->type() != QEvent::KeyPress) {
        return false;
    }
    const std::optional<QAbstractSlider::SliderAction> action =
        TrackbarAction(static_cast<QKeyEvent*>(event)->key());
    if (!action) {
        return false;
    }
    // The value moves as if the slider had taken the key itself, and returning true stops the
    // event there.
    slider->triggerAction(*action);
    return true;
}

} // namespace ledsign::window
