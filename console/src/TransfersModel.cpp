/*
 * Keeps the table of running transfers behind a Qt view. Add copies a transfer's label and
 * starting numbers into a Row, Refresh polls the monitors for byte counts and works out smoothed
 * rates, and data answers from the stored rows through kColumns without touching a monitor.
 * m_nNowMs holds the time the cells' averages and time left are worked out for. Drop moves the
 * unreported bytes of a leaving row into m_nEndedBytes, which the next Refresh hands out and
 * clears.
 */
#include "TransfersModel.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "TransferMonitor.h"
#include "Units.h"

namespace dispens {

void TransfersModel::Add(TransferMonitor* pMonitor, std::int64_t nNowMs) {
    // A monitor can be announced twice, by TransfersView::Watch finding facts and again by its
    // Started signal. The second call leaves the row with its start time and rate as they are.
    if (RowOf(pMonitor) >= 0) {
        return;
    }
    Row row;
    row.pMonitor = pMonitor;
    row.label.strClient = QString::fromLocal8Bit(pMonitor->GetClientIP());
    row.label.strResolved = QString::fromLocal8Bit(pMonitor->GetFileName2Xfer());
    row.label.strRequested = row.label.strResolved;
    row.label.bRead = pMonitor->IsXferReadReq();
    row.label.bNetascii = pMonitor->IsXferAscii();
    row.nStartedMs = row.nLastMs = nNowMs;
    // Netascii changes the length on the way: only a binary download's
    // file size tells how far along it is (else the announced tsize).
    if (row.label.bRead && !row.label.bNetascii) {
        row.nSize = pMonitor->FileSize();
    }
    // Facts, when there are any, replace the whole label built above. An announced size wins over
    // the file size, but an announced 0 does not, since nSize 0 stands for unknown.
    if (const kestrin::TransferFacts* pFacts = pMonitor->Facts()) {
        row.label = TransferLabel::FromFacts(*pFacts);
        if (pFacts->oTsize && *pFacts->oTsize > 0) {
            row.nSize = *pFacts->oTsize;
        }
    }
    Read(row);
    // Bytes moved before the row existed are the baseline, not new traffic: with 5,120 here and
    // 8,192 at the next Refresh, 3,072 count as new.
    row.nLastBytes = row.nBytes;
    m_nNowMs = std::max(m_nNowMs, nNowMs);
    const int n = static_cast<int>(m_rows.size());
    // Rows are appended, so the new one's index is the old size. The vector may change only
    // between the begin and end calls, or attached views and proxies lose track of their rows.
    beginInsertRows({}, n, n);
    m_rows.push_back(std::move(row));
    endInsertRows();
}

// Without facts the row keeps the numbers of its last successful read.
bool TransfersModel::Read(Row& row) {
    const kestrin::TransferFacts* pFacts = row.pMonitor->Facts();
    if (pFacts == nullptr) {
        return false;
    }
    row.nBytes = pFacts->nBytes;
    row.nResent = pFacts->nRetransmissions;
    return true;
}

void TransfersModel::Remove(const TransferMonitor* pMonitor) {
    Drop(pMonitor, true);
}

void TransfersModel::Forget(const TransferMonitor* pMonitor) {
    Drop(pMonitor, false);
}

// A monitor without a row is ignored, so the Forget that follows a Remove, when a stopped monitor
// is destroyed later, changes nothing.
void TransfersModel::Drop(const TransferMonitor* pMonitor, bool bRead) {
    const int n = RowOf(pMonitor);
    if (n < 0) {
        return;
    }
    Row& row = m_rows[static_cast<std::size_t>(n)];
    if (bRead) {
        Read(row);
    }
    // Saves what the row moved since it was last measured, so that the next Refresh still reports
    // it. The min holds the unsigned difference at 0 should the count have dropped: 1,000 now
    // against 1,500 before gives 1,000 - 1,000.
    m_nEndedBytes += row.nBytes - std::min(row.nBytes, row.nLastBytes);
    beginRemoveRows({}, n, n);
    m_rows.erase(m_rows.begin() + n);
    endRemoveRows();
}

TransfersModel::Totals TransfersModel::Refresh(std::int64_t nNowMs) {
    Totals totals;
    totals.nNewBytes = m_nEndedBytes;
    m_nEndedBytes = 0;
    for (Row& row : m_rows) {
        Read(row);
        const std::uint64_t nNew = row.nBytes - std::min(row.nBytes, row.nLastBytes);
        totals.nNewBytes += nNew;
        const std::int64_t nDeltaMs = nNowMs - row.nLastMs;
        if (nDeltaMs > 0) {
            // Smoothed over about a second, whatever the refresh period.
            const double dNow = static_cast<double>(nNew) * 1000.0 / static_cast<double>(nDeltaMs);
            // The weight grows with the time passed: about 0.095 after 100 ms, 0.63 after 1,000
            // ms. A row at rate 0 that moves 50,000 bytes in 100 ms measures 500,000 B/s and shows
            // about 47,600 after this step, closing in on the measured rate with later ones.
            const double dWeight = 1.0 - std::exp(-static_cast<double>(nDeltaMs) / 1000.0);
            row.dRate += (dNow - row.dRate) * dWeight;
            row.nLastMs = nNowMs;
            row.nLastBytes = row.nBytes;
        }
        totals.dBytesPerSecond += row.dRate;
    }
    totals.nLive = static_cast<int>(m_rows.size());
    // Set before dataChanged goes out, because views that read cells in response get averages and
    // time left worked out from this clock.
    m_nNowMs = nNowMs;
    // An empty table has no cell to name: the bottom row would be -1.
    if (!m_rows.empty()) {
        // Who, what and the granted sizes are fixed when a row is added: only
        // the numbers' columns are drawn again.
        emit dataChanged(index(0, BytesColumn), index(totals.nLive - 1, ResentColumn));
    }
    return totals;
}

// Compares addresses only and does not dereference pMonitor, which is what lets Forget pass a
// monitor that is already being destroyed.
int TransfersModel::RowOf(const TransferMonitor* pMonitor) const {
    const auto it = std::find_if(m_rows.begin(), m_rows.end(),
                                 [pMonitor](const Row& row) { return row.pMonitor == pMonitor; });
    return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

// Qt asks this for cells as parents too; a flat table answers 0 because its cells have no
// children.
int TransfersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TransfersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Bytes per second since the row was added: 3,000,000 bytes after 2,000 ms give 1,500,000. It is 0
// until some time has passed, which avoids dividing by zero.
double TransfersModel::AverageRate(const Row& row, std::int64_t nNowMs) {
    const std::int64_t nMs = nNowMs - row.nStartedMs;
    return nMs > 0 ? static_cast<double>(row.nBytes) * 1000.0 / static_cast<double>(nMs) : 0.0;
}

// Prefers the smoothed rate and falls back on the average while that is still 0. A result of -1
// means it can't be told, for want of a size or of any movement.
double TransfersModel::SecondsLeft(const Row& row, std::int64_t nNowMs) {
    const double dRate = row.dRate > 0 ? row.dRate : AverageRate(row, nNowMs);
    if (row.nSize == 0 || dRate <= 0) {
        return -1;
    }
    // With 4,000,000 of 10,000,000 bytes done at 1,500,000 B/s this is 4 seconds. A count past the
    // size gives 0 rather than wrapping around.
    return static_cast<double>(row.nSize - std::min(row.nSize, row.nBytes)) / dRate;
}

// data picks an entry by its column number, so a new column needs its enum value and its entry at
// the same position. A differing number of entries does not compile, but a swapped pair does.
const std::array<TableColumn<TransfersModel::Cell>, TransfersModel::ColumnCount>
    TransfersModel::kColumns = std::to_array<TableColumn<Cell>>({
        {"Client", 100, kText,
         [](const Cell& cell) -> QVariant { return cell.row.label.strClient; }},
        {"Port", 55, kText,
         [](const Cell& cell) {
             return cell.row.label.nPort ? QVariant(cell.row.label.nPort) : QVariant();
         },
         // A port not known yet sorts first.
         [](const Cell& cell) -> QVariant { return cell.row.label.nPort; }},
        {"File", kStretch, kText,
         [](const Cell& cell) -> QVariant { return cell.row.label.strRequested; }, nullptr,
         [](const Cell& cell) -> QVariant { return cell.row.label.strResolved; }},
        {"Direction", 75, kText,
         [](const Cell& cell) -> QVariant { return cell.row.label.Direction(); }},
        {"Mode", 55, kText, [](const Cell& cell) -> QVariant { return cell.row.label.Mode(); }},
        {"Bytes", 85, kNumber,
         [](const Cell& cell) -> QVariant {
             // Digits grouped for reading would sort as text, 10,000 ahead of 9,000, so the
             // function after this one supplies the plain number.
             return QLocale().toString(static_cast<qulonglong>(cell.row.nBytes));
         },
         [](const Cell& cell) -> QVariant { return static_cast<qulonglong>(cell.row.nBytes); }},
        // The delegate draws a bar over the text where the size is known.
        {"Progress", 130, kText,
         [](const Cell& cell) {
             const Row& row = cell.row;
             return row.nSize ? QVariant(QStringLiteral("%1 of %2")
                                             .arg(FormatBytes(row.nBytes), FormatBytes(row.nSize)))
                              : QVariant();
         },
         // An unknown size sorts first.
         [](const Cell& cell) -> QVariant {
             const Row& row = cell.row;
             return row.nSize ? static_cast<double>(row.nBytes) / static_cast<double>(row.nSize)
                              : -1.0;
         }},
        {"Rate", 80, kNumber,
         [](const Cell& cell) -> QVariant { return FormatRate(cell.row.dRate); },
         [](const Cell& cell) -> QVariant { return cell.row.dRate; }},
        {"Average", 80, kNumber,
         [](const Cell& cell) -> QVariant {
             return FormatRate(AverageRate(cell.row, cell.nNowMs));
         },
         [](const Cell& cell) -> QVariant { return AverageRate(cell.row, cell.nNowMs); }},
        {"Time left", 65, kNumber,
         [](const Cell& cell) {
             const double dLeft = SecondsLeft(cell.row, cell.nNowMs);
             // An unknown time is an empty cell, while the sort value below stays -1 and so comes
             // before a known time.
             return dLeft >= 0 ? QVariant(FormatDuration(dLeft)) : QVariant();
         },
         [](const Cell& cell) -> QVariant { return SecondsLeft(cell.row, cell.nNowMs); }},
        {"Resent", 55, kNumber, [](const Cell& cell) -> QVariant { return cell.row.nResent; }},
        {"Block size", 70, kNumber,
         [](const Cell& cell) -> QVariant { return cell.row.label.nBlksize; }},
        {"Window", 60, kNumber,
         [](const Cell& cell) -> QVariant { return cell.row.label.nWindowsize; }},
    });

QVariant TransfersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (role == ProgressRole) {
        // Whole percent, rounded down: 999 of 1,000 bytes is 99. Bytes are capped at the size, so
        // the bar can't pass 100, and the nSize test keeps the division from a zero.
        return column == ProgressColumn && row.nSize
                   ? QVariant(static_cast<int>(std::min(row.nBytes, row.nSize) * 100 / row.nSize))
                   : QVariant();
    }
    return ColumnData(kColumns[static_cast<std::size_t>(column)], Cell{row, m_nNowMs}, role);
}

QVariant TransfersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return ColumnHeader(kColumns, section, orientation, role);
}

}  // namespace dispens
