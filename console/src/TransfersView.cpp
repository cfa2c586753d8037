#include "TransfersView.h"

#include <QHeaderView>
#include <QLocale>
#include <QProgressBar>

#include "TransferMonitor.h"

namespace dispens {

TransfersView::TransfersView(QWidget* parent) : QTableWidget(0, ColumnCount, parent) {
    setObjectName(QStringLiteral("transfersView"));
    setHorizontalHeaderLabels({QStringLiteral("Client"), QStringLiteral("File"),
                               QStringLiteral("Direction"), QStringLiteral("Mode"),
                               QStringLiteral("Bytes"), QStringLiteral("Progress")});
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(FileColumn, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(ProgressColumn, QHeaderView::Fixed);
    horizontalHeader()->resizeSection(ProgressColumn, 140);
}

void TransfersView::AddTransfer(TransferMonitor* pMonitor) {
    const int row = rowCount();
    insertRow(row);

    const auto text = [](const char* psz) {
        return new QTableWidgetItem(QString::fromLocal8Bit(psz));
    };
    auto* client = text(pMonitor->GetClientIP());
    setItem(row, ClientColumn, client);
    setItem(row, FileColumn, text(pMonitor->GetFileName2Xfer()));
    setItem(row, DirectionColumn,
            new QTableWidgetItem(pMonitor->IsXferReadReq() ? QStringLiteral("Download")
                                                           : QStringLiteral("Upload")));
    setItem(row, ModeColumn,
            new QTableWidgetItem(pMonitor->IsXferAscii() ? QStringLiteral("Ascii")
                                                         : QStringLiteral("Binary")));
    auto* bytes = new QTableWidgetItem;
    bytes->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setItem(row, BytesColumn, bytes);

    // Netascii changes the length on the way, so only a binary download
    // knows how far along it is.
    if (pMonitor->IsXferReadReq() && !pMonitor->IsXferAscii() && pMonitor->FileSize() > 0) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("transferProgress"));
        bar->setRange(0, 100);
        bar->setFormat(QStringLiteral("%p%"));
        setCellWidget(row, ProgressColumn, bar);
    }

    m_rows.insert(pMonitor, client);
    connect(pMonitor, &TransferMonitor::Progressed, this,
            [this, pMonitor] { UpdateRow(pMonitor); });
    connect(pMonitor, &TransferMonitor::Stopped, this, [this, pMonitor] { RemoveRow(pMonitor); });
    // Only the address is used: the object may be half destroyed by then.
    connect(pMonitor, &QObject::destroyed, this, [this, pMonitor] { RemoveRow(pMonitor); });
    UpdateRow(pMonitor);
}

int TransfersView::RowOf(const TransferMonitor* pMonitor) const {
    const QTableWidgetItem* item = m_rows.value(pMonitor);
    return item ? item->row() : -1;
}

void TransfersView::UpdateRow(const TransferMonitor* pMonitor) {
    const int row = RowOf(pMonitor);
    if (row < 0) {
        return;
    }
    const unsigned long dwBytes = pMonitor->BytesSoFar();
    item(row, BytesColumn)->setText(QLocale().toString(static_cast<qulonglong>(dwBytes)));
    if (auto* bar = qobject_cast<QProgressBar*>(cellWidget(row, ProgressColumn))) {
        const unsigned long dwSize = pMonitor->FileSize();
        const auto percent = static_cast<int>(
            static_cast<unsigned long long>(std::min(dwBytes, dwSize)) * 100 / dwSize);
        bar->setValue(percent);
    }
}

void TransfersView::RemoveRow(const TransferMonitor* pMonitor) {
    const int row = RowOf(pMonitor);
    m_rows.remove(pMonitor);
    if (row >= 0) {
        removeRow(row);
    }
}

}  // namespace dispens
