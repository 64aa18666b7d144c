#pragma once

#include <QAbstractListModel>

namespace ledsign::form {
class TForm1;
}

namespace ledsign::window {

// One history list of the form, for its drop-down list. It keeps no copy: every read goes to
// the form, and the window forwards the form's notifications here.
class HistoryListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    HistoryListModel(const form::TForm1& form, int list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void BeginInsertEntry(); // at position 0
    void EndInsertEntry();
    void BeginReset();
    void EndReset();

private:
    const form::TForm1& m_form;
    int m_list = 1;
};

} // namespace ledsign::window