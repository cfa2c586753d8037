/*
 * Keeps a row per live transfer and turns the engine's byte counts into rates, progress and time
 * left for a table view. Add takes a row in with its fixed labels, Refresh reads the counters of
 * the rows again and announces the changed cells, and Drop takes a row out, carrying its uncounted
 * bytes into the next Refresh. data() answers from the stored rows and m_nNowMs, so the cells
 * change with these calls and not with the moment of painting.
 */
#include "TransfersModel.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "TransferMonitor.h"
#include "Units.h"

namespace dispens {

void TransfersModel::Add(TransferMonitor* pMonitor, std::int64_t nNowMs) {
    // A monitor can be offered twice, once because its facts are already there and once by its
    // Started signal; the second call must not make a second row.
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
    if (const kestrin::TransferFacts* pFacts = pMonitor->Facts()) {
        row.label = TransferLabel::FromFacts(*pFacts);
        // An announced tsize above 0 wins over the file size set earlier; a zero is passed over,
        // since 0 stands for unknown in nSize.
        if (pFacts->oTsize && *pFacts->oTsize > 0) {
            row.nSize = *pFacts->oTsize;
        }
    }
    Read(row);
    // Bytes moved before the row existed form the baseline and are not counted as new: a transfer
    // added at 5000 bytes and next read at 6000 contributes 1000.
    row.nLastBytes = row.nBytes;
    // Brings the model's time up to the new row's start without turning it back; data() computes
    // averages against this time.
    m_nNowMs = std::max(m_nNowMs, nNowMs);
    const int n = static_cast<int>(m_rows.size());
    beginInsertRows({}, n, n);
    m_rows.push_back(std::move(row));
    endInsertRows();
}

// Without facts the row keeps its last numbers. A Refresh then finds no new bytes and the rate
// fades out instead of jumping.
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

// With bRead false the pointer is compared but not dereferenced, as Forget needs while the monitor
// is being destroyed. A monitor without a row is ignored, which is the usual case for a Forget
// that follows Remove.
void TransfersModel::Drop(const TransferMonitor* pMonitor, bool bRead) {
    const int n = RowOf(pMonitor);
    if (n < 0) {
        return;
    }
    Row& row = m_rows[static_cast<std::size_t>(n)];
    if (bRead) {
        Read(row);
    }
    // Saved before the erase, which makes the reference row invalid. With 9000 bytes now and 8500
    // at the last refresh, 500 go into the next totals. The min keeps the unsigned subtraction
    // from wrapping should the count ever be lower than before.
    m_nEndedBytes += row.nBytes - std::min(row.nBytes, row.nLastBytes);
    beginRemoveRows({}, n, n);
    m_rows.erase(m_rows.begin() + n);
    endRemoveRows();
}

TransfersModel::Totals TransfersModel::Refresh(std::int64_t nNowMs) {
    Totals totals;
    // Handed over and cleared at once, so that the bytes of ended transfers are counted in a
    // single refresh.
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
            // The weight follows the elapsed time, so ten steps of 100 ms smooth like one of 1000
            // ms. At 100 ms it is about 0.095: a transfer running steadily at 1,000,000 B/s shows
            // about 95,000 after its first refresh and about 632,000 after ten.
            const double dWeight = 1.0 - std::exp(-static_cast<double>(nDeltaMs) / 1000.0);
            row.dRate += (dNow - row.dRate) * dWeight;
            row.nLastMs = nNowMs;
            row.nLastBytes = row.nBytes;
        }
        totals.dBytesPerSecond += row.dRate;
    }
    totals.nLive = static_cast<int>(m_rows.size());
    m_nNowMs = nNowMs;
    // An empty model has no last row to build the range from. The range relies on the order of the
    // Column enum: a column whose value changes over time has to lie between BytesColumn and
    // ResentColumn.
    if (!m_rows.empty()) {
        // Who, what and the granted sizes are fixed when a row is added: only
        // the numbers' columns are drawn again.
        emit dataChanged(index(0, BytesColumn), index(totals.nLive - 1, ResentColumn));
    }
    return totals;
}

int TransfersModel::RowOf(const TransferMonitor* pMonitor) const {
    const auto it = std::find_if(m_rows.begin(), m_rows.end(),
                                 [pMonitor](const Row& row) { return row.pMonitor == pMonitor; });
    return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

int TransfersModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TransfersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Bytes per second since the row was added: 3,000,000 bytes after 1500 ms give 2,000,000. The
// result is 0 while no time has passed, which avoids a division by zero.
double TransfersModel::AverageRate(const Row& row, std::int64_t nNowMs) {
    const std::int64_t nMs = nNowMs - row.nStartedMs;
    return nMs > 0 ? static_cast<double>(row.nBytes) * 1000.0 / static_cast<double>(nMs) : 0.0;
}

// Returns -1 when the size is unknown or nothing moves. The average stands in while the smoothed
// rate is still 0, as before a row's first refresh. With 4,000,000 of 10,000,000 bytes done at
// 2,000,000 B/s, 3 seconds are left; a count beyond the size gives 0 rather than wrapping.
double TransfersModel::SecondsLeft(const Row& row, std::int64_t nNowMs) {
    const double dRate = row.dRate > 0 ? row.dRate : AverageRate(row, nNowMs);
    if (row.nSize == 0 || dRate <= 0) {
        return -1;
    }
    return static_cast<double>(row.nSize - std::min(row.nSize, row.nBytes)) / dRate;
}

// Formatted numbers would sort as text, "10.0 MB/s" before "9.0 MB/s", so these columns return the
// plain number. Unknown progress and time left are -1 and sort below the known ones.
QVariant TransfersModel::Sort(const Row& row, int column, std::int64_t nNowMs) {
    switch (column) {
        case PortColumn:
            return row.label.nPort;
        case BytesColumn:
            return static_cast<qulonglong>(row.nBytes);
        case ProgressColumn:
            return row.nSize ? static_cast<double>(row.nBytes) / static_cast<double>(row.nSize)
                             : -1.0;
        case RateColumn:
            return row.dRate;
        case AverageColumn:
            return AverageRate(row, nNowMs);
        case LeftColumn:
            return SecondsLeft(row, nNowMs);
        default:  // the shown value sorts as it is
            return Display(row, column, nNowMs);
    }
}

// An invalid QVariant leaves the cell empty, as for port 0, an unknown size or an unknown time
// left.
QVariant TransfersModel::Display(const Row& row, int column, std::int64_t nNowMs) {
    switch (column) {
        case ClientColumn:
            return row.label.strClient;
        case PortColumn:
            return row.label.nPort ? QVariant(row.label.nPort) : QVariant();
        case FileColumn:
            return row.label.strRequested;
        case DirectionColumn:
            return row.label.Direction();
        case ModeColumn:
            return row.label.Mode();
        case BytesColumn:
            return QLocale().toString(static_cast<qulonglong>(row.nBytes));
        case ProgressColumn:
            return row.nSize ? QStringLiteral("%1 of %2")
                                   .arg(FormatBytes(row.nBytes), FormatBytes(row.nSize))
                             : QVariant();
        case RateColumn:
            return FormatRate(row.dRate);
        case AverageColumn:
            return FormatRate(AverageRate(row, nNowMs));
        case LeftColumn: {
            const double dLeft = SecondsLeft(row, nNowMs);
            return dLeft >= 0 ? FormatDuration(dLeft) : QVariant();
        }
        case ResentColumn:
            return row.nResent;
        case BlksizeColumn:
            return row.label.nBlksize;
        case WindowColumn:
            return row.label.nWindowsize;
        default:
            return {};
    }
}

QVariant TransfersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return Display(row, column, m_nNowMs);
        case SortRole:
            return Sort(row, column, m_nNowMs);
        case ProgressRole:
            if (column == ProgressColumn && row.nSize) {
                // Integer division rounds down, so 999 of 1000 bytes give 99, and 100 appears once
                // the whole size is reached. The min holds it there if more bytes are counted than
                // the size.
                return static_cast<int>(std::min(row.nBytes, row.nSize) * 100 / row.nSize);
            }
            return {};
        case Qt::ToolTipRole:
            return column == FileColumn ? QVariant(row.label.strResolved) : QVariant();
        case Qt::TextAlignmentRole:
            // Relies on the enum order too: the columns from BytesColumn on hold figures and align
            // right, except the one drawn as a bar.
            return column >= BytesColumn && column != ProgressColumn
                       ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                       : QVariant();
        default:
            return {};
    }
}

QVariant TransfersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // The texts follow the order of the Column enum. Too few of them would still compile and leave
    // a null pointer at the end.
    static const char* const kHeaders[ColumnCount] = {
        "Client", "Port",    "File",      "Direction", "Mode",       "Bytes", "Progress",
        "Rate",   "Average", "Time left", "Resent",    "Block size", "Window"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kHeaders[section])
                                                 : QVariant();
}

}  // namespace dispens
