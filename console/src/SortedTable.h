#pragma once

#include <QString>
#include <QVariant>
#include <Qt>
#include <array>
#include <cstddef>

class QAbstractItemModel;
class QSortFilterProxyModel;
class QTableView;

namespace dispens {

// Under this role a table's cells give their raw values, what the columns
// sort by, so that "9.8 MiB" sorts below "10 MiB".
inline constexpr int kSortRole = Qt::UserRole;
// Under this role a table's header gives a column's starting width.
inline constexpr int kWidthRole = Qt::UserRole;
// The starting width of the column that takes what the others leave.
inline constexpr int kStretch = 0;

// Text keeps the view's own alignment; numbers line up on the right.
inline constexpr Qt::Alignment kText{};
inline constexpr Qt::Alignment kNumber = Qt::AlignRight | Qt::AlignVCenter;

// One column of a table whose rows are Items: its title, its starting width
// in pixels (or kStretch), how its cells line up, and what they show, sort
// by and tell in a tooltip.
template <typename Item>
struct TableColumn {
    using Value = QVariant (*)(const Item&);

    const char* pszTitle = nullptr;
    int nWidth = kStretch;
    Qt::Alignment align = kText;
    Value pShow = nullptr;
    Value pSortBy = nullptr;  // none: the shown value sorts as it is
    Value pTip = nullptr;     // none: no tooltip
};

// A table model's headerData from its columns: the titles (and, for the
// views, the starting widths) across the top, nothing down the side.
template <typename Item, std::size_t N>
QVariant ColumnHeader(const std::array<TableColumn<Item>, N>& columns, int section,
                      Qt::Orientation orientation, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(N)) {
        return {};
    }
    const TableColumn<Item>& column = columns[static_cast<std::size_t>(section)];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromLatin1(column.pszTitle);
        case kWidthRole:
            return column.nWidth;
        default:
            return {};
    }
}

// A cell of the column in the roles the column answers for; no value in
// the others.
template <typename Item>
QVariant ColumnData(const TableColumn<Item>& column, const Item& item, int role) {
    switch (role) {
        case Qt::DisplayRole:
            return column.pShow(item);
        case kSortRole:
            return (column.pSortBy != nullptr ? column.pSortBy : column.pShow)(item);
        case Qt::ToolTipRole:
            return column.pTip != nullptr ? column.pTip(item) : QVariant();
        case Qt::TextAlignmentRole:
            return !column.align ? QVariant() : QVariant(column.align);
        default:
            return {};
    }
}

// The tables' common set-up: rows selected whole, nothing editable, a
// click on a header sorts by that column through the proxy (under
// kSortRole), and the columns at the widths the model's header gives.
void SetUpSortedTable(QTableView* pView, QAbstractItemModel* pSource,
                      QSortFilterProxyModel* pProxy);

}  // namespace dispens
