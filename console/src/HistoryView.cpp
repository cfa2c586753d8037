/*
 * Shows the history model through a filtering proxy in a sortable table, above a bar with the
 * count, the failures switch and the clear button. New rows and resets reach the count through the
 * model's own signals, so code that adds to the model need not tell the view. The switch acts on
 * the proxy alone and leaves the model's rows as they are.
 */
#include "HistoryView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "SortedTable.h"

namespace dispens {

void HistoryFilter::SetFailuresOnly(bool bOnly) {
    if (bOnly != m_bFailuresOnly) {
        m_bFailuresOnly = bOnly;
        // Has the proxy ask filterAcceptsRow about its rows again; the flag alone would leave the
        // table as it was.
        invalidateRowsFilter();
    }
}

bool HistoryFilter::filterAcceptsRow(int sourceRow, const QModelIndex& /*sourceParent*/) const {
    // The cast is unchecked: the proxy's source must be a HistoryModel.
    const auto* pModel = static_cast<const HistoryModel*>(sourceModel());
    return !m_bFailuresOnly || pModel->KindOf(sourceRow) != HistoryModel::Kind::Ended;
}

HistoryView::HistoryView(QWidget* parent)
    : QWidget(parent),
      m_model(this),
      m_proxy(this),
      m_pTable(new QTableView(this)),
      m_pCount(new QLabel(this)),
      m_pFailuresOnly(new QCheckBox(QStringLiteral("Failures &only"), this)),
      m_pClear(new QPushButton(QStringLiteral("&Clear History"), this)) {
    setObjectName(QStringLiteral("historyView"));
    m_model.setObjectName(QStringLiteral("historyModel"));
    m_pTable->setObjectName(QStringLiteral("historyTable"));
    m_pCount->setObjectName(QStringLiteral("historyCount"));
    m_pFailuresOnly->setObjectName(QStringLiteral("historyFailuresOnly"));
    m_pFailuresOnly->setToolTip(
        QStringLiteral("Show only the transfers that failed and the requests that were refused"));
    m_pClear->setObjectName(QStringLiteral("clearHistoryButton"));
    m_pClear->setToolTip(QStringLiteral("Forget the ended transfers shown here (the log stays)"));

    SetUpSortedTable(m_pTable, &m_model, &m_proxy);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_pCount, 1);
    bar->addWidget(m_pFailuresOnly);
    bar->addWidget(m_pClear);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pTable, 1);
    layout->addLayout(bar);

    connect(m_pClear, &QPushButton::clicked, this, &HistoryView::Clear);
    connect(m_pFailuresOnly, &QCheckBox::toggled, &m_proxy, &HistoryFilter::SetFailuresOnly);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, &HistoryView::UpdateCount);
    // A reset sends no rowsInserted, so without this connection the count and the button would go
    // stale.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &HistoryView::UpdateCount);
    // No signal has come yet, so the first text and the button's state are set here.
    UpdateCount();
}

void HistoryView::Clear() {
    m_model.Clear();
}

void HistoryView::UpdateCount() {
    // Counts the model's rows, not the proxy's: with 40 rows of which 3 failed, it says 40 even
    // while the table shows 3.
    m_pCount->setText(QStringLiteral("%1 ended transfers (the last %2 are kept)")
                          .arg(m_model.rowCount())
                          .arg(HistoryModel::kCapacity));
    m_pClear->setEnabled(m_model.rowCount() > 0);
}

}  // namespace dispens
