#include "HistoryModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLocale>
#include <algorithm>

#include "host/TransferLogFormat.h"

#include "Units.h"

namespace dispens {

bool HistoryModel::IsFailure(CKestrinBroker::eClientFinishStatus eStatus) {
    return eStatus != CKestrinBroker::eFinishSuccess && eStatus != CKestrinBroker::eFinishSizeQuery;
}

void HistoryModel::Add(const kestrin::TransferFacts& facts,
                       CKestrinBroker::eClientFinishStatus eStatus, const QDateTime& ended) {
    Entry entry;
    entry.ended = ended;
    entry.label = TransferLabel::FromFacts(facts);
    entry.eStatus = eStatus;
    entry.nBytes = facts.nBytes;
    entry.nDurationMs = std::max<std::int64_t>(0, facts.nEndedMs - facts.nStartedMs);
    entry.nResent = facts.nRetransmissions;

    if (m_entries.size() >= kCapacity) {
        const int nLast = static_cast<int>(m_entries.size()) - 1;
        beginRemoveRows({}, nLast, nLast);
        m_entries.pop_back();
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_entries.push_front(std::move(entry));
    endInsertRows();
}

void HistoryModel::Clear() {
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

double HistoryModel::AverageRate(const Entry& entry) {
    return entry.nDurationMs > 0
               ? static_cast<double>(entry.nBytes) * 1000.0 / static_cast<double>(entry.nDurationMs)
               : 0.0;
}

QVariant HistoryModel::Display(const Entry& entry, int column) {
    switch (column) {
        case EndedColumn:
            return entry.ended.toString(QStringLiteral("HH:mm:ss"));
        case ClientColumn:
            return entry.label.strClient;
        case PortColumn:
            return entry.label.nPort;
        case FileColumn:
            return entry.label.strRequested;
        case DirectionColumn:
            return entry.label.Direction();
        case ModeColumn:
            return entry.label.Mode();
        case OutcomeColumn:
            return QString::fromLatin1(host::StatusWord(entry.eStatus));
        case BytesColumn:
            return QLocale().toString(static_cast<qulonglong>(entry.nBytes));
        case DurationColumn:
            return FormatDuration(static_cast<double>(entry.nDurationMs) / 1000.0);
        case AverageColumn:
            return FormatRate(AverageRate(entry));
        case ResentColumn:
            return entry.nResent;
        case BlksizeColumn:
            return entry.label.nBlksize;
        case WindowColumn:
            return entry.label.nWindowsize;
        default:
            return {};
    }
}

QVariant HistoryModel::Sort(const Entry& entry, int column) {
    switch (column) {
        case EndedColumn:
            return entry.ended;
        case BytesColumn:
            return static_cast<qulonglong>(entry.nBytes);
        case DurationColumn:
            return static_cast<qlonglong>(entry.nDurationMs);
        case AverageColumn:
            return AverageRate(entry);
        default:
            return Display(entry, column);
    }
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Entry& entry = m_entries[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return Display(entry, index.column());
        case SortRole:
            return Sort(entry, index.column());
        case Qt::ToolTipRole:
            return index.column() == FileColumn ? QVariant(entry.label.strResolved) : QVariant();
        case Qt::ForegroundRole:
            return IsFailure(entry.eStatus) ? QVariant(QBrush(QColor(0xb0, 0x00, 0x20)))
                                            : QVariant();
        case Qt::FontRole:
            if (IsFailure(entry.eStatus)) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        case Qt::TextAlignmentRole:
            return index.column() >= BytesColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                 : QVariant();
        default:
            return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    static const char* const kHeaders[ColumnCount] = {
        "Ended", "Client",   "Port",    "File",   "Direction",  "Mode",  "Outcome",
        "Bytes", "Duration", "Average", "Resent", "Block size", "Window"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kHeaders[section])
                                                 : QVariant();
}

}  // namespace dispens
