#pragma once

#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTableView>
#include <QTimer>
#include <QVariant>
#include <cstdint>

#include "TransfersModel.h"

namespace dispens {

class TransferMonitor;

// The transfers running now, one row each (see TransfersModel for the
// columns). The rows are read from the engine on a timer of the view's own,
// kRefreshMs apart, never per block; a row appears when its transfer starts
// and leaves when it ends.
class TransfersView : public QTableView {
    Q_OBJECT

  public:
    static constexpr int kRefreshMs = 100;
    using Column = TransfersModel::Column;

    explicit TransfersView(QWidget* parent = nullptr);

    // Shows the monitor's transfer from its start until it stops.
    void Watch(TransferMonitor* pMonitor);

    int rowCount() const { return m_model.rowCount(); }
    // The text of a cell as shown (in the order shown).
    QString Text(int row, int column) const;
    // Percent done of a row shown, or no value without a known size.
    QVariant Progress(int row) const;
    const TransfersModel& Model() const { return m_model; }
    // How many refreshes have been shown.
    std::uint64_t Refreshes() const { return m_nRefreshes; }

  signals:
    // After each refresh: nNowMs on the view's clock, what it saw.
    void Refreshed(std::int64_t nNowMs, const dispens::TransfersModel::Totals& totals);

  private:
    void Refresh();

    TransfersModel m_model;
    QSortFilterProxyModel m_proxy;
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::uint64_t m_nRefreshes = 0;
};

}  // namespace dispens
