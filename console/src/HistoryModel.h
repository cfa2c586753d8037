#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include <kestrin/KestrinBroker.h>
#include <kestrin/ServerPolicy.h>
#include <kestrin/TransferFacts.h>
#include <optional>

#include "SortedTable.h"
#include "TransferLabel.h"

namespace dispens {

// The transfers that ended and the requests the engine refused, newest
// first, kept in memory up to a bound: the operator sees what happened to
// each device without reading the log. Failures stand out (red, bold), and
// refusals apart from them (amber, bold): a device that asks for a file the
// root lacks never gets as far as a transfer.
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
    // A row's Kind (int), in every column.
    static constexpr int KindRole = SortRole + 1;

    enum class Kind { Ended, Failed, Refused };

    using QAbstractTableModel::QAbstractTableModel;

    // A size query answered is how network-boot firmware asks; neither it nor
    // a success is a failure.
    static bool IsFailure(CKestrinBroker::eClientFinishStatus eStatus);

    void Add(const kestrin::TransferFacts& facts, CKestrinBroker::eClientFinishStatus eStatus,
             const QDateTime& ended);
    // A request refused before any transfer: who asked, for what, and why.
    void AddRefusal(kestrin::ServerPolicy::Refusal eWhy, const QString& strClient, bool bRead,
                    const QString& strName, const QDateTime& when);
    void Clear();

    Kind KindOf(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Entry {
        QDateTime ended;
        TransferLabel label;
        CKestrinBroker::eClientFinishStatus eStatus = CKestrinBroker::eFinishSuccess;
        // Set for a refused request, which has no transfer's numbers.
        std::optional<kestrin::ServerPolicy::Refusal> oRefusal;
        std::uint64_t nBytes = 0;
        std::int64_t nDurationMs = 0;
        unsigned nResent = 0;
    };

    // In the order of Column.
    static const std::array<TableColumn<Entry>, ColumnCount> kColumns;

    static double AverageRate(const Entry& entry);
    static Kind KindOf(const Entry& entry);
    static bool ShownForRefusal(int column);
    void Insert(Entry entry);

    std::deque<Entry> m_entries;
};

}  // namespace dispens
