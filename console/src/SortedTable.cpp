/*
 * Joins a table view to its model through a sorting proxy and gives it the tables' common look.
 * The model must already report its columns and their header widths, since these are read once,
 * during the call.
 */
#include "SortedTable.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace dispens {

void SetUpSortedTable(QTableView* pView, QAbstractItemModel* pSource,
                      QSortFilterProxyModel* pProxy) {
    pProxy->setSourceModel(pSource);
    pProxy->setSortRole(kSortRole);
    // The header has sections only once the view has a model, so this comes before the widths are
    // set.
    pView->setModel(pProxy);
    pView->setSortingEnabled(true);
    // Until the operator picks a column, rows stay in the model's order.
    pView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    pView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pView->setSelectionBehavior(QAbstractItemView::SelectRows);
    pView->setSelectionMode(QAbstractItemView::SingleSelection);
    pView->setWordWrap(false);
    pView->setTextElideMode(Qt::ElideMiddle);
    pView->verticalHeader()->hide();
    pView->verticalHeader()->setDefaultSectionSize(pView->fontMetrics().height() + 6);
    pView->horizontalHeader()->setHighlightSections(false);

    QHeaderView* header = pView->horizontalHeader();
    header->setMinimumSectionSize(40);
    for (int nColumn = 0; nColumn < pSource->columnCount(); ++nColumn) {
        const int nWidth = pSource->headerData(nColumn, Qt::Horizontal, kWidthRole).toInt();
        // A header that gives no value under kWidthRole reads as 0, which equals kStretch, so that
        // column stretches too.
        if (nWidth == kStretch) {
            header->setSectionResizeMode(nColumn, QHeaderView::Stretch);
        } else {
            header->resizeSection(nColumn, nWidth);
        }
    }
}

}  // namespace dispens
