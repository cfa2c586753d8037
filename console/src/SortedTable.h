#pragma once

#include <initializer_list>
#include <utility>

class QAbstractItemModel;
class QSortFilterProxyModel;
class QTableView;

namespace dispens {

// The tables' common set-up: rows selected whole, nothing editable, a
// click on a header sorts by that column through the proxy (by the model's
// raw values under nSortRole, so that "9.8 MiB" sorts below "10 MiB").
void SetUpSortedTable(QTableView* pView, QAbstractItemModel* pSource, QSortFilterProxyModel* pProxy,
                      int nSortRole);

// Starting widths of the columns (column, pixels); nStretch takes the rest.
void SetColumnWidths(QTableView* pView, std::initializer_list<std::pair<int, int>> widths,
                     int nStretch);

}  // namespace dispens
