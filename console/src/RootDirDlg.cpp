#include "RootDirDlg.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStorageInfo>

namespace {

const QString kParentEntry = QStringLiteral("[..]");

// Whether a file system is mounted on the path, as this process sees it.
// Qt offers "/" as a volume when it cannot read the mount table, also where
// "/" is only a directory of some other file system (a chroot without
// /proc); the kernel tells from the path itself.
bool IsMountPoint(const QString& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_NO_AUTOMOUNT, 0, &st) != 0) {
        return false;
    }
    if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
        return true;  // a kernel that cannot tell: the mount table stands
    }
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

CRootDirDlg::CRootDirDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_pDrives(new QComboBox(this)),
      m_pDirList(new QListWidget(this)),
      m_pPathLabel(new QLabel(this)) {
    setObjectName(QStringLiteral("rootDirDialog"));
    setWindowTitle(QStringLiteral("Select TFTP Root Directroy"));
    setModal(true);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CRootDirDlg::accept);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_pDrives->setObjectName(QStringLiteral("drivesCombo"));
    auto* drivesLabel = new QLabel(QStringLiteral("Drives"), this);
    drivesLabel->setObjectName(QStringLiteral("drivesLabel"));
    drivesLabel->setBuddy(m_pDrives);

    m_pDirList->setObjectName(QStringLiteral("dirList"));
    m_pDirList->setMinimumSize(160, 100);
    connect(m_pDirList, &QListWidget::itemDoubleClicked, this, &CRootDirDlg::OnDblClkDirList);

    m_pPathLabel->setObjectName(QStringLiteral("pathLabel"));
    m_pPathLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_pPathLabel->setMinimumWidth(180);
    m_pPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Tab order as built: OK, Cancel, drives, directories.
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_pPathLabel, 0, 0);
    layout->addWidget(m_pDirList, 1, 0, 4, 1);
    layout->addWidget(ok, 0, 1);
    layout->addWidget(cancel, 1, 1);
    layout->addWidget(drivesLabel, 3, 1, Qt::AlignBottom);
    layout->addWidget(m_pDrives, 4, 1, Qt::AlignTop);
    layout->setColumnStretch(0, 1);
    layout->setRowStretch(2, 1);
    resize(420, 220);
}

void CRootDirDlg::showEvent(QShowEvent* event) {
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CRootDirDlg::OnInitDialog() {
    m_pPathLabel->setText(m_strRootDir);
    m_szPath = m_strRootDir;
    DlgDirList(m_szPath);
    FillDrives();
    connect(m_pDrives, &QComboBox::currentIndexChanged, this, &CRootDirDlg::OnSelChangeDrives);
}

void CRootDirDlg::FillDrives() {
    // The mounted file systems that hold files, each at its mount point: "/"
    // only where a file system is mounted on it.
    QStringList volumes;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && IsMountPoint(volume.rootPath())) {
            volumes << volume.rootPath();
        }
    }
    volumes.removeDuplicates();
    volumes.sort(Qt::CaseInsensitive);
    m_pDrives->addItems(volumes);
    // The volume that holds the current directory is the one shown.
    m_pDrives->setCurrentIndex(m_pDrives->findText(QStorageInfo(QDir::currentPath()).rootPath()));
}

void CRootDirDlg::OnSelChangeDrives() {
    // A mounted volume has no current directory of its own: choosing one
    // goes to its top.
    m_szPath = m_pDrives->currentText();
    DlgDirList(m_szPath);
}

void CRootDirDlg::OnDblClkDirList(QListWidgetItem* pItem) {
    if (pItem == nullptr) {
        return;
    }
    const QString entry = pItem->text();
    m_szPath = entry.mid(1, entry.size() - 2);
    DlgDirList(m_szPath);
}

bool CRootDirDlg::DlgDirList(const QString& path) {
    if (path.isEmpty() || !QDir::setCurrent(path)) {
        return false;
    }
    const QDir current = QDir::current();
    const QStringList names =
        current.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);

    m_pDirList->clear();
    if (!current.isRoot()) {
        m_pDirList->addItem(kParentEntry);
    }
    for (const QString& name : names) {
        m_pDirList->addItem(QLatin1Char('[') + name + QLatin1Char(']'));
    }
    m_pPathLabel->setText(QDir::currentPath());
    return true;
}

void CRootDirDlg::accept() {
    m_strRootDir = m_pPathLabel->text();
    QDialog::accept();
}
