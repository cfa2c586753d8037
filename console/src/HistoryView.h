#pragma once

#include <QSortFilterProxyModel>
#include <QWidget>

#include "HistoryModel.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace dispens {

// The history's rows as shown: all of them, or the failed and refused ones
// only.
class HistoryFilter : public QSortFilterProxyModel {
    Q_OBJECT

  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    bool FailuresOnly() const { return m_bFailuresOnly; }
    void SetFailuresOnly(bool bOnly);

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    bool m_bFailuresOnly = false;
};

// The ended transfers and refused requests (HistoryModel) in a sortable
// table, with their count, a switch that shows the failures alone and a
// button that clears them. The log is not touched by it.
class HistoryView : public QWidget {
    Q_OBJECT

  public:
    explicit HistoryView(QWidget* parent = nullptr);

    HistoryModel& Model() { return m_model; }
    QTableView* Table() const { return m_pTable; }
    QCheckBox* FailuresOnlyBox() const { return m_pFailuresOnly; }
    void Clear();

  private:
    void UpdateCount();

    HistoryModel m_model;
    HistoryFilter m_proxy;
    QTableView* m_pTable;
    QLabel* m_pCount;
    QCheckBox* m_pFailuresOnly;
    QPushButton* m_pClear;
};

}  // namespace dispens
