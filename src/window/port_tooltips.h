#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QComboBox;

namespace ledsign::window {

// Gives each item of the port chooser a tooltip naming the device its port maps to and what
// that device is ("/dev/ttyUSB0, FT232R USB UART"). Adapters come and go, so the tooltips are
// read afresh whenever the list opens or a tooltip is asked for.
class PortTooltips final : public QObject {
public:
    // Port 1 to 4 (the item's index plus one) to its description.
    using Describe = std::function<QString(int port)>;

    PortTooltips(QComboBox& chooser, Describe describe);

    void Refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox& m_chooser;
    Describe m_describe;
};

} // namespace ledsign::window