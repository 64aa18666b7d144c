#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <QAbstractListModel>

#include "form/form_view.h"

namespace ledsign::window {

// One history list of the form, for its drop-down list. It keeps no copy: every read goes to
// the entries the form showed last, which stay as they are until the form shows the list again.
class HistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // A new generation fills the list anew; more entries of the same one go in at its top.
    void Show(const form::HistoryList& list);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::span<const std::string> m_entries;
    std::uint64_t m_generation = 0;
    int m_rows = 0;
    // While new entries go in at the top, the rows the views know are this far down.
    std::size_t m_offset = 0;
};

} // namespace ledsign::window
