#pragma once

#include <QDialog>

// The About box: the program's icon, its version and its notice.
class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
