#include "HistoryView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "SortedTable.h"

namespace dispens {

HistoryView::HistoryView(QWidget* parent)
    : QWidget(parent),
      m_model(this),
      m_proxy(this),
      m_pTable(new QTableView(this)),
      m_pCount(new QLabel(this)),
      m_pClear(new QPushButton(QStringLiteral("&Clear History"), this)) {
    setObjectName(QStringLiteral("historyView"));
    m_model.setObjectName(QStringLiteral("historyModel"));
    m_pTable->setObjectName(QStringLiteral("historyTable"));
    m_pCount->setObjectName(QStringLiteral("historyCount"));
    m_pClear->setObjectName(QStringLiteral("clearHistoryButton"));
    m_pClear->setToolTip(QStringLiteral("Forget the ended transfers shown here (the log stays)"));

    SetUpSortedTable(m_pTable, &m_model, &m_proxy);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_pCount, 1);
    bar->addWidget(m_pClear);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pTable, 1);
    layout->addLayout(bar);

    connect(m_pClear, &QPushButton::clicked, this, &HistoryView::Clear);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &HistoryView::UpdateCount);
    connect(&m_model, &QAbstractItemModel::modelReset, this, &HistoryView::UpdateCount);
    UpdateCount();
}

void HistoryView::Clear() {
    m_model.Clear();
}

void HistoryView::UpdateCount() {
    m_pCount->setText(QStringLiteral("%1 ended transfers (the last %2 are kept)")
                          .arg(m_model.rowCount())
                          .arg(HistoryModel::kCapacity));
    m_pClear->setEnabled(m_model.rowCount() > 0);
}

}  // namespace dispens
