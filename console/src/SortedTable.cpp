/*
 * Puts a sorting proxy between a model and its view, and sets column widths. SetUpSortedTable has
 * to run first, because the header has no sections to size until the view has its model.
 */
#include "SortedTable.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace dispens {

void SetUpSortedTable(QTableView* pView, QAbstractItemModel* pSource, QSortFilterProxyModel* pProxy,
                      int nSortRole) {
    pProxy->setSourceModel(pSource);
    pProxy->setSortRole(nSortRole);
    pView->setModel(pProxy);
    // Sorts at once by the header's current indicator, so the reset below must come after it.
    pView->setSortingEnabled(true);
    // Until the operator picks a column, rows stay in the model's order.
    pView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    pView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pView->setSelectionBehavior(QAbstractItemView::SelectRows);
    pView->setSelectionMode(QAbstractItemView::SingleSelection);
    pView->setWordWrap(false);
    pView->setTextElideMode(Qt::ElideMiddle);
    pView->verticalHeader()->hide();
    // Sets the row height, even though this header is hidden.
    pView->verticalHeader()->setDefaultSectionSize(pView->fontMetrics().height() + 6);
    pView->horizontalHeader()->setHighlightSections(false);
}

void SetColumnWidths(QTableView* pView, std::initializer_list<std::pair<int, int>> widths,
                     int nStretch) {
    QHeaderView* header = pView->horizontalHeader();
    header->setMinimumSectionSize(40);
    for (const auto& [nColumn, nWidth] : widths) {
        header->resizeSection(nColumn, nWidth);
    }
    // From here on the header sizes this column itself, overriding any width given for it above.
    header->setSectionResizeMode(nStretch, QHeaderView::Stretch);
}

}  // namespace dispens
