#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include <kestrin/KestrinBroker.h>
#include <kestrin/TransferFacts.h>

#include "SortedTable.h"
#include "TransferLabel.h"

namespace dispens {

// The transfers that ended, newest first, kept in memory up to a bound: the
// operator sees what happened to each device without reading the log.
// Failures stand out (red, bold).
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    static constexpr std::size_t kCapacity = 500;

    enum Column {
        EndedColumn,
        ClientColumn,
        PortColumn,
        FileColumn,
        DirectionColumn,
        ModeColumn,
        OutcomeColumn,
        BytesColumn,
        DurationColumn,
        AverageColumn,
        ResentColumn,
        BlksizeColumn,
        WindowColumn,
        ColumnCount
    };
    static constexpr int SortRole = kSortRole;

    using QAbstractTableModel::QAbstractTableModel;

    // A size query answered is how network-boot firmware asks; neither it nor
    // a success is a failure.
    static bool IsFailure(CKestrinBroker::eClientFinishStatus eStatus);

    void Add(const kestrin::TransferFacts& facts, CKestrinBroker::eClientFinishStatus eStatus,
             const QDateTime& ended);
    void Clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Entry {
        QDateTime ended;
        TransferLabel label;
        CKestrinBroker::eClientFinishStatus eStatus = CKestrinBroker::eFinishSuccess;
        std::uint64_t nBytes = 0;
        std::int64_t nDurationMs = 0;
        unsigned nResent = 0;
    };

    // In the order of Column.
    static const std::array<TableColumn<Entry>, ColumnCount> kColumns;

    static double AverageRate(const Entry& entry);

    std::deque<Entry> m_entries;
};

}  // namespace dispens
