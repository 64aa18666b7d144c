#include "history_list_model.h"

namespace editor {

HistoryListModel::HistoryListModel(const history::HistoryStore& store, int slot, QObject* parent)
    : QAbstractListModel(parent), m_store(store), m_slot(slot) {}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_store.List(m_slot).size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    return ReadableItem(m_store.List(m_slot)[static_cast<std::size_t>(index.row())]);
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

QString ReadableItem(std::string_view item) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    // A hand-made line may be megabytes long; only its start is shown (a line the editor
    // writes is at most 123 characters), and the ellipsis says there is more.
    const bool elided = item.size() > kShownItemLength;
    item = item.substr(0, kShownItemLength);
    QString shown;
    shown.reserve(static_cast<qsizetype>(item.size()) + 1);
    for (const char character : item) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte < 0x7F) {
            shown.append(QChar(byte));
        } else {
            shown.append(QLatin1String("\\x"));
            shown.append(QChar(kHexDigits[byte >> 4]));
            shown.append(QChar(kHexDigits[byte & 0x0F]));
        }
    }
    if (elided) {
        shown.append(QChar(0x2026));
    }
    return shown;
}

} // namespace editor
