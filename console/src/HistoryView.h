#pragma once

#include <QSortFilterProxyModel>
#include <QWidget>

#include "HistoryModel.h"

class QLabel;
class QPushButton;
class QTableView;

namespace dispens {

// The ended transfers (HistoryModel) in a sortable table, with their count
// and a button that clears them. The log is not touched by it.
class HistoryView : public QWidget {
    Q_OBJECT

  public:
    explicit HistoryView(QWidget* parent = nullptr);

    HistoryModel& Model() { return m_model; }
    QTableView* Table() const { return m_pTable; }
    void Clear();

  private:
    void UpdateCount();

    HistoryModel m_model;
    QSortFilterProxyModel m_proxy;
    QTableView* m_pTable;
    QLabel* m_pCount;
    QPushButton* m_pClear;
};

}  // namespace dispens
