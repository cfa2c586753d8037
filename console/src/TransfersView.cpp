/*
 * Shows the transfers in a sorted table and keeps it current. Watch ties a monitor's signals to
 * adding and dropping its row in the model, while a repeating timer calls Refresh, which has the
 * model poll the monitors and passes the totals on through the Refreshed signal. The times handed
 * to the model all come from m_clock, so its differences between them hold.
 */
#include "TransfersView.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>

#include "SortedTable.h"
#include "TransferMonitor.h"

namespace dispens {
namespace {

// Draws a progress bar where the model knows how far a transfer is: one
// painted bar per visible cell, no widget per row.
class ProgressDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A cell without a percentage is left to the base class. One with a percentage gets the bar
    // instead, so the base class does not draw the model's text for it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant percent = index.data(TransfersModel::ProgressRole);
        if (!percent.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent.toInt();
        bar.text = QStringLiteral("%1%").arg(bar.progress);
        bar.textVisible = true;
        // Qt styles take the bar's direction from this flag; without it they would lay the bar out
        // vertically.
        bar.state = option.state | QStyle::State_Horizontal;
        const QWidget* widget = option.widget;
        // An option need not name a widget; the application's style serves then.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

}  // namespace

TransfersView::TransfersView(QWidget* parent) : QTableView(parent), m_model(this), m_proxy(this) {
    setObjectName(QStringLiteral("transfersView"));
    m_model.setObjectName(QStringLiteral("transfersModel"));
    SetUpSortedTable(this, &m_model, &m_proxy);
    auto* delegate = new ProgressDelegate(this);
    delegate->setObjectName(QStringLiteral("transferProgress"));
    setItemDelegateForColumn(TransfersModel::ProgressColumn, delegate);

    // Started ahead of the timer because Refresh and Watch read it, and a QElapsedTimer has no
    // meaningful elapsed time before start.
    m_clock.start();
    m_timer.setObjectName(QStringLiteral("transfersRefreshTimer"));
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &TransfersView::Refresh);
    m_timer.start();
}

// Passing the view as context ends these connections when either side is destroyed, so the lambdas
// don't run on a view that is gone.
void TransfersView::Watch(TransferMonitor* pMonitor) {
    connect(pMonitor, &TransferMonitor::Started, this,
            [this, pMonitor] { m_model.Add(pMonitor, m_clock.elapsed()); });
    connect(pMonitor, &TransferMonitor::Stopped, this,
            [this, pMonitor] { m_model.Remove(pMonitor); });
    // Only the address is used: the object may be half destroyed by then.
    connect(pMonitor, &QObject::destroyed, this, [this, pMonitor] { m_model.Forget(pMonitor); });
    // A transfer already under way may have sent Started before the connection was made, so its
    // row is added here. If Started still comes, Add ignores it.
    if (pMonitor->Facts() != nullptr) {
        m_model.Add(pMonitor, m_clock.elapsed());
    }
}

void TransfersView::Refresh() {
    const std::int64_t nNowMs = m_clock.elapsed();
    const TransfersModel::Totals totals = m_model.Refresh(nNowMs);
    ++m_nRefreshes;
    emit Refreshed(nNowMs, totals);
}

// Rows count in the proxy's sorted order, not the model's. A position outside the table yields an
// invalid index and so an empty string.
QString TransfersView::Text(int row, int column) const {
    return m_proxy.index(row, column).data(Qt::DisplayRole).toString();
}

QVariant TransfersView::Progress(int row) const {
    return m_proxy.index(row, TransfersModel::ProgressColumn).data(TransfersModel::ProgressRole);
}

}  // namespace dispens
