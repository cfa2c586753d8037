#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;

// "Select TFTP Root Directroy": browses directories from the current root.
// The label shows the full path of the directory being browsed and OK takes
// that path, not the entry selected in the list. Browsing makes each
// directory entered the process's current directory, also if the dialog is
// cancelled afterwards.
class CRootDirDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CRootDirDlg(QWidget* parent = nullptr);

    // In: the directory to start from. Out, after OK: the one chosen.
    QString m_strRootDir;

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();
    void OnSelChangeDrives();
    void OnDblClkDirList(QListWidgetItem* pItem);
    // Enters the directory (relative to the current one) and lists its
    // subdirectories; leaves list and label as they were if it cannot be
    // entered.
    bool DlgDirList(const QString& path);
    void FillDrives();

    // The path handed to the directory listing; no length limit, so a root
    // of any length is browsed whole.
    QString m_szPath;
    bool m_bInitialized = false;

    QComboBox* m_pDrives;
    QListWidget* m_pDirList;
    QLabel* m_pPathLabel;
};
