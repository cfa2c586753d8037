#include "HistoryModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <utility>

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

const std::array<TableColumn<HistoryModel::Entry>, HistoryModel::ColumnCount>
    HistoryModel::kColumns = std::to_array<TableColumn<Entry>>({
        {"Ended", 70, kText,
         [](const Entry& entry) -> QVariant {
             return entry.ended.toString(QStringLiteral("HH:mm:ss"));
         },
         [](const Entry& entry) -> QVariant { return entry.ended; }},
        {"Client", 100, kText,
         [](const Entry& entry) -> QVariant { return entry.label.strClient; }},
        {"Port", 55, kText, [](const Entry& entry) -> QVariant { return entry.label.nPort; }},
        {"File", kStretch, kText,
         [](const Entry& entry) -> QVariant { return entry.label.strRequested; }, nullptr,
         [](const Entry& entry) -> QVariant { return entry.label.strResolved; }},
        {"Direction", 75, kText,
         [](const Entry& entry) -> QVariant { return entry.label.Direction(); }},
        {"Mode", 55, kText, [](const Entry& entry) -> QVariant { return entry.label.Mode(); }},
        {"Outcome", 190, kText,
         [](const Entry& entry)
             -> QVariant { return QString::fromLatin1(host::StatusWord(entry.eStatus)); }},
        {"Bytes", 85, kNumber,
         [](const Entry& entry) -> QVariant {
             return QLocale().toString(static_cast<qulonglong>(entry.nBytes));
         },
         [](const Entry& entry) -> QVariant { return static_cast<qulonglong>(entry.nBytes); }},
        {"Duration", 65, kNumber,
         [](const Entry& entry) -> QVariant {
             return FormatDuration(static_cast<double>(entry.nDurationMs) / 1000.0);
         },
         [](const Entry& entry) -> QVariant { return static_cast<qlonglong>(entry.nDurationMs); }},
        {"Average", 80, kNumber,
         [](const Entry& entry) -> QVariant { return FormatRate(AverageRate(entry)); },
         [](const Entry& entry) -> QVariant { return AverageRate(entry); }},
        {"Resent", 55, kNumber, [](const Entry& entry) -> QVariant { return entry.nResent; }},
        {"Block size", 70, kNumber,
         [](const Entry& entry) -> QVariant { return entry.label.nBlksize; }},
        {"Window", 60, kNumber,
         [](const Entry& entry) -> QVariant { return entry.label.nWindowsize; }},
    });

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Entry& entry = m_entries[static_cast<std::size_t>(index.row())];
    switch (role) {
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
        default:
            return ColumnData(kColumns[static_cast<std::size_t>(index.column())], entry, role);
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return ColumnHeader(kColumns, section, orientation, role);
}

}  // namespace dispens
