#pragma once

#include <QAbstractTableModel>
#include <array>
#include <cstdint>
#include <vector>

#include "SortedTable.h"
#include "TransferLabel.h"

namespace dispens {

class TransferMonitor;

// The live transfers, one row each, as of the last Refresh: the engine's
// facts are read then, never per block, so a transfer costs the view the
// same at 10 blocks a second and at 100,000.
class TransfersModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column {
        ClientColumn,
        PortColumn,
        FileColumn,
        DirectionColumn,
        ModeColumn,
        BytesColumn,
        ProgressColumn,
        RateColumn,
        AverageColumn,
        LeftColumn,
        ResentColumn,
        BlksizeColumn,
        WindowColumn,
        ColumnCount
    };
    // The raw value behind a cell, what the columns sort by.
    static constexpr int SortRole = kSortRole;
    // Percent done (int) for a transfer of known size, else no value.
    static constexpr int ProgressRole = SortRole + 1;

    // What one refresh saw, for the graph and the status bar.
    struct Totals {
        int nLive = 0;
        double dBytesPerSecond = 0;   // the live transfers' current rates, summed
        std::uint64_t nNewBytes = 0;  // moved since the last refresh, ended transfers too
    };

    using QAbstractTableModel::QAbstractTableModel;

    // nNowMs: a monotonic clock of the caller's, the same for every call.
    void Add(TransferMonitor* pMonitor, std::int64_t nNowMs);
    // Reads the last numbers (the monitor's facts are still there while it
    // stops) and drops the row.
    void Remove(const TransferMonitor* pMonitor);
    // The monitor is being destroyed: drops the row without reading it.
    void Forget(const TransferMonitor* pMonitor);
    Totals Refresh(std::int64_t nNowMs);

    // The row of a transfer shown, -1 if none.
    int RowOf(const TransferMonitor* pMonitor) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Row {
        TransferMonitor* pMonitor = nullptr;
        TransferLabel label;
        std::uint64_t nSize = 0;  // 0: unknown
        std::uint64_t nBytes = 0;
        unsigned nResent = 0;
        std::int64_t nStartedMs = 0;
        std::int64_t nLastMs = 0;
        std::uint64_t nLastBytes = 0;
        double dRate = 0;
    };
    // What a cell is drawn from: its row, and the clock of the last refresh
    // for the rates and the time left.
    struct Cell {
        const Row& row;
        std::int64_t nNowMs;
    };

    // In the order of Column.
    static const std::array<TableColumn<Cell>, ColumnCount> kColumns;

    // Takes the monitor's facts into the row; false when it has none.
    static bool Read(Row& row);
    static double AverageRate(const Row& row, std::int64_t nNowMs);
    static double SecondsLeft(const Row& row, std::int64_t nNowMs);
    void Drop(const TransferMonitor* pMonitor, bool bRead);

    std::vector<Row> m_rows;
    std::int64_t m_nNowMs = 0;
    std::uint64_t m_nEndedBytes = 0;  // of rows dropped since the last refresh
};

}  // namespace dispens
