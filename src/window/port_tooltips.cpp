/*
 * Keeps the port chooser's tooltips current: events on the chooser and on its opened list's window
 * pass through this filter, which re-reads every item's description just before Qt shows a tooltip
 * or the list.
 */
#include "port_tooltips.h"

#include <utility>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>

namespace ledsign::window {

PortTooltips::PortTooltips(QComboBox& chooser, Describe describe)
    : QObject(&chooser), m_chooser(chooser), m_describe(std::move(describe)) {
    chooser.installEventFilter(this);
    chooser.view()->window()->installEventFilter(this); // the opened list
}

void PortTooltips::Refresh() {
    for (int index = 0; index < m_chooser.count(); ++index) {
        m_chooser.setItemData(index, m_describe(index + 1), Qt::ToolTipRole);
    }
    m_chooser.setToolTip(m_chooser.currentData(Qt::ToolTipRole).toString());
}

bool PortTooltips::eventFilter(QObject* watched, QEvent* event) {
    const bool listOpens = event->type() == QEvent::Show && watched != &m_chooser;
    const bool tooltipAsked = event->type() == QEvent::ToolTip && watched == &m_chooser;
    if (listOpens || tooltipAsked) {
        Refresh();
    }
    // Never consumes the event, so the list still opens and the tooltip still shows.
    return false;
}

} // namespace ledsign::window
