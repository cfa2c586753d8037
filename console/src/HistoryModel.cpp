/*
 * Keeps a bounded history of ended transfers and refused requests, newest first, and offers it to
 * Qt's views as a flat table. Add and AddRefusal each fill an Entry and pass it to Insert, which
 * makes room and tells the views. An entry that holds a refusal reason is a refusal, whatever its
 * status says; KindOf turns this into the kind that data uses for colour, weight and blank cells.
 * Everything else about a cell comes from the column table, which data indexes by column number.
 */
#include "HistoryModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <utility>

#include "host/TransferLogFormat.h"
#include "host/TransferOutcomes.h"

#include "Units.h"

namespace dispens {
namespace {

using kestrin::ServerPolicy;

// What the operator can do about a refusal, for the outcome's tooltip.
QString RefusalHint(ServerPolicy::Refusal eWhy) {
    switch (eWhy) {
        case ServerPolicy::Refusal::NotFound:
            return QStringLiteral(
                "The root has no readable file of that name. Check the name the device asks "
                "for (letter case counts) and the root directory.");
        case ServerPolicy::Refusal::OutsideRoot:
            return QStringLiteral(
                "The name leads out of the root directory, which is never served.");
        case ServerPolicy::Refusal::NotRegularFile:
            return QStringLiteral("The name is a directory or a device, not a file.");
        case ServerPolicy::Refusal::WritesOff:
            return QStringLiteral(
                "Uploads are off. Options > Serving Settings lets them create or replace files.");
        case ServerPolicy::Refusal::Exists:
            return QStringLiteral(
                "Uploads may only create new files. Options > Serving Settings lets them replace "
                "existing ones.");
        case ServerPolicy::Refusal::AccessDenied:
            return QStringLiteral(
                "An access rule refuses this client, or its uploads. The rules are under "
                "Options > Serving Settings.");
        case ServerPolicy::Refusal::TooManyTransfers:
        case ServerPolicy::Refusal::TooManyFromClient:
            return QStringLiteral(
                "A limit of live transfers was reached; the device may ask again. The limits are "
                "under Options > Serving Settings.");
        case ServerPolicy::Refusal::InUse:
            return QStringLiteral("Another transfer holds the file; the device may ask again.");
        case ServerPolicy::Refusal::CannotCreate:
            return QStringLiteral(
                "The file cannot be made: check that the root's folder is writable.");
        case ServerPolicy::Refusal::TooLarge:
            return QStringLiteral(
                "The announced size is past the upload limit or the disk's free space.");
        case ServerPolicy::Refusal::PortsBusy:
            return QStringLiteral("Every port of the transfer port range is in use.");
        case ServerPolicy::Refusal::MemoryBudget:
            return QStringLiteral(
                "The windows of the running downloads hold all the memory they may; the device "
                "may ask again.");
        case ServerPolicy::Refusal::OutOfMemory:
            return QStringLiteral(
                "The computer ran out of memory for this request; the device may ask again.");
        case ServerPolicy::Refusal::AmbiguousName:
            return QStringLiteral(
                "Several files differ from the name only in letter case; rename all but one.");
        case ServerPolicy::Refusal::RemapRefused:
            return QStringLiteral("A rule of the remap file refuses the name.");
    }
    // Reached only for a reason that has no case above; the empty text then leaves the outcome
    // without a hint.
    return {};
}

// Failed and refused rows are both bold, so the colour is what tells them apart: dark red for a
// failure, brown for a refusal.
const QColor kFailedColour(0xb0, 0x00, 0x20);
const QColor kRefusedColour(0x9a, 0x52, 0x00);

}  // namespace

// Counts by exclusion: a status that is neither success nor a size query is a failure, so a newly
// added status shows as failed until it is listed here.
bool HistoryModel::IsFailure(CKestrinBroker::eClientFinishStatus eStatus) {
    return eStatus != CKestrinBroker::eFinishSuccess && eStatus != CKestrinBroker::eFinishSizeQuery;
}

// Leaves oRefusal empty, which makes KindOf judge the entry by its status. The end time shown is
// the caller's, while the duration is worked out from the facts' own millisecond marks.
void HistoryModel::Add(const kestrin::TransferFacts& facts,
                       CKestrinBroker::eClientFinishStatus eStatus, const QDateTime& ended) {
    Entry entry;
    entry.ended = ended;
    entry.label = TransferLabel::FromFacts(facts);
    entry.eStatus = eStatus;
    entry.nBytes = facts.nBytes;
    // Never negative: a start of 5000 and an end of 7500 give 2500, and an end of 4990 gives 0.
    entry.nDurationMs = std::max<std::int64_t>(0, facts.nEndedMs - facts.nStartedMs);
    entry.nResent = facts.nRetransmissions;
    Insert(std::move(entry));
}

// Sets only what is known of a request that never became a transfer. The status keeps its default,
// which is harmless because KindOf and the outcome column look at oRefusal first.
void HistoryModel::AddRefusal(kestrin::ServerPolicy::Refusal eWhy, const QString& strClient,
                              bool bRead, const QString& strName, const QDateTime& when) {
    Entry entry;
    entry.ended = when;
    entry.label.strClient = strClient;
    entry.label.strRequested = strName;
    entry.label.bRead = bRead;
    entry.oRefusal = eWhy;
    Insert(std::move(entry));
}

void HistoryModel::Insert(Entry entry) {
    // The oldest entry goes before the new one comes, so the list never exceeds kCapacity. Removal
    // and insertion are announced as two separate steps because each begin call must describe the
    // rows as they stand just before that change.
    if (m_entries.size() >= kCapacity) {
        const int nLast = static_cast<int>(m_entries.size()) - 1;
        beginRemoveRows({}, nLast, nLast);
        m_entries.pop_back();
        endRemoveRows();
    }
    // The new entry takes row 0 and the others move down by one; announcing it lets the views keep
    // their selection on the same entries.
    beginInsertRows({}, 0, 0);
    m_entries.push_front(std::move(entry));
    endInsertRows();
}

void HistoryModel::Clear() {
    // A reset makes the views drop their selection and current row along with the entries.
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

HistoryModel::Kind HistoryModel::KindOf(const Entry& entry) {
    // Must come before the status test, since a refusal's status was never set from a transfer.
    if (entry.oRefusal) {
        return Kind::Refused;
    }
    return IsFailure(entry.eStatus) ? Kind::Failed : Kind::Ended;
}

HistoryModel::Kind HistoryModel::KindOf(int row) const {
    // The range is checked before the cast, as a row of -1 would become a huge index. A row
    // outside the list counts as plainly ended, so it is never taken for a problem.
    return row >= 0 && row < rowCount() ? KindOf(m_entries[static_cast<std::size_t>(row)])
                                        : Kind::Ended;
}

bool HistoryModel::ShownForRefusal(int column) {
    return column == EndedColumn || column == ClientColumn || column == FileColumn ||
           column == DirectionColumn || column == OutcomeColumn;
}

// Bytes per second: 1500000 bytes in 2000 ms give 750000. A duration of 0 ms gives 0 instead of a
// division by zero.
double HistoryModel::AverageRate(const Entry& entry) {
    return entry.nDurationMs > 0
               ? static_cast<double>(entry.nBytes) * 1000.0 / static_cast<double>(entry.nDurationMs)
               : 0.0;
}

// The order here must match the column enumeration, because data picks a column by its position
// and ShownForRefusal compares with the enumerators. A wrong number of columns does not compile,
// but two swapped ones would. After the display text a column may give the raw value behind it,
// then a tooltip.
const std::array<TableColumn<HistoryModel::Entry>, HistoryModel::ColumnCount>
    HistoryModel::kColumns = std::to_array<TableColumn<Entry>>({
        {"Ended", 70, kText,
         [](const Entry& entry) -> QVariant {
             // The text drops the date, but the raw value keeps it, so an entry of 00:05 can still
             // be placed after one of 23:55 the evening before.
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
         [](const Entry& entry) -> QVariant {
             return entry.oRefusal
                        ? QStringLiteral("Refused: %1")
                              .arg(QString::fromLatin1(kestrin::host::ReasonText(*entry.oRefusal)))
                        : QString::fromLatin1(host::StatusWord(entry.eStatus));
         },
         nullptr,
         [](const Entry& entry) -> QVariant {
             return entry.oRefusal ? QVariant(RefusalHint(*entry.oRefusal)) : QVariant();
         }},
        {"Bytes", 85, kNumber,
         [](const Entry& entry) -> QVariant {
             // The text is grouped in the user's locale; the raw number beside it compares by
             // size, where text would put 9 after 10.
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
    const Kind eKind = KindOf(entry);
    switch (role) {
        case KindRole:
            return static_cast<int>(eKind);
        case Qt::ForegroundRole:
            switch (eKind) {
                case Kind::Failed:
                    return QBrush(kFailedColour);
                case Kind::Refused:
                    return QBrush(kRefusedColour);
                case Kind::Ended:
                    break;
            }
            return {};
        case Qt::FontRole:
            // An ordinary row returns nothing here, which leaves the view's own font in use.
            if (eKind != Kind::Ended) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        case Qt::DisplayRole:
            // A refused request had no transfer: who, when, what and why only.
            if (eKind == Kind::Refused && !ShownForRefusal(index.column())) {
                return {};
            }
            [[fallthrough]];
        default:
            // Only the display text is blanked for a refusal; its other roles, such as the
            // outcome's tooltip, still come from the column table.
            return ColumnData(kColumns[static_cast<std::size_t>(index.column())], entry, role);
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return ColumnHeader(kColumns, section, orientation, role);
}

}  // namespace dispens
