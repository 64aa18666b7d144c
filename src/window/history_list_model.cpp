#include "history_list_model.h"

#include <QString>

#include "form/form.h"

namespace ledsign::window {

HistoryListModel::HistoryListModel(const form::TForm1& form, int list, QObject* parent)
    : QAbstractListModel(parent), m_form(form), m_list(list) {}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_form.HistoryItems(m_list).size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const std::string& item = m_form.HistoryItems(m_list)[static_cast<std::size_t>(index.row())];
    return QString::fromStdString(form::ShownHistoryItem(item));
}

void HistoryListModel::BeginInsertEntry() {
    beginInsertRows(QModelIndex(), 0, 0);
}
void HistoryListModel::EndInsertEntry() {
    endInsertRows();
}
void HistoryListModel::BeginReset() {
    beginResetModel();
}
void HistoryListModel::EndReset() {
    endResetModel();
}

} // namespace ledsign::window