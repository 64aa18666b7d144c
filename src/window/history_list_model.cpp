#include "history_list_model.h"

#include <QString>

#include "form/form.h"

namespace ledsign::window {

void HistoryListModel::Show(const form::HistoryList& list) {
    // The entries the form showed before may be gone already: from here on every read goes to
    // the new ones (never past their end).
    m_entries = list.entries;
    const auto rows = static_cast<int>(list.entries.size());
    if (list.generation != m_generation) {
        beginResetModel();
        m_generation = list.generation;
        m_rows = rows;
        endResetModel();
    } else if (rows > m_rows) {
        // The entries have moved down already; until the views know, a row they ask for is
        // the one it was.
        m_offset = static_cast<std::size_t>(rows - m_rows);
        beginInsertRows(QModelIndex(), 0, rows - m_rows - 1);
        m_offset = 0;
        m_rows = rows;
        endInsertRows();
    }
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const std::size_t entry = static_cast<std::size_t>(index.row()) + m_offset;
    if (entry >= m_entries.size()) {
        return {};
    }
    return QString::fromStdString(form::ShownHistoryItem(m_entries[entry]));
}

} // namespace ledsign::window
