#pragma once

#include <cstddef>
#include <string_view>

#include <QAbstractListModel>
#include <QString>

#include "history/history_store.h"

namespace editor {

// One slot's history list as the store holds it, for its drop-down list. It keeps no copy:
// every read goes to the store, and the window forwards the store's notifications here.
class HistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    HistoryListModel(const history::HistoryStore& store, int slot, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void BeginInsertEntry(); // at position 0
    void EndInsertEntry();
    void BeginReset();
    void EndReset();

private:
    const history::HistoryStore& m_store;
    int m_slot = 1;
};

// How many characters of an entry a list shows at most.
inline constexpr std::size_t kShownItemLength = 200;

// An item as the operator sees it: its first 200 characters, printable ASCII as it is, every
// other byte as \xHH, and "…" when the entry is longer. The store keeps the bytes themselves.
QString ReadableItem(std::string_view item);

} // namespace editor
