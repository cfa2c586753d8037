#pragma once

#include <QHash>
#include <QTableWidget>

namespace dispens {

class TransferMonitor;

// The transfers running now, one row each: client, file, direction, mode,
// bytes so far and, for binary downloads of a known size, how far along
// they are. A row leaves when its transfer ends.
class TransfersView : public QTableWidget {
    Q_OBJECT

  public:
    enum Column {
        ClientColumn,
        FileColumn,
        DirectionColumn,
        ModeColumn,
        BytesColumn,
        ProgressColumn,
        ColumnCount
    };

    explicit TransfersView(QWidget* parent = nullptr);

    void AddTransfer(TransferMonitor* pMonitor);

    // The row of a transfer still shown, -1 if none.
    int RowOf(const TransferMonitor* pMonitor) const;

  private:
    void UpdateRow(const TransferMonitor* pMonitor);
    void RemoveRow(const TransferMonitor* pMonitor);

    QHash<const TransferMonitor*, QTableWidgetItem*> m_rows;
};

}  // namespace dispens
