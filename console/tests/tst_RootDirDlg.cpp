/*
 * Drives the root-directory dialog through its widgets, first alone and then through the console
 * command that opens it modally. The standalone tests build the dialog on a scratch tree, click in
 * the list, the drive box or the buttons, and read back the path label, the entries and the
 * process's current directory. The command tests start a whole console, act on the dialog from
 * inside its own event loop, and then check the broker's root, the main window and the stored
 * profile. Browsing moves the current directory of the whole process, so it is saved before each
 * test and restored after it.
 */
#include <mntent.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "ConsoleFixture.h"
#include "DispensApp.h"
#include "MainFrame.h"
#include "RootDirDlg.h"
#include "TftpTestClient.h"

using dispens::test::ConsoleFixture;
using dispens::test::TftpTestClient;

namespace {

// The mount points of this process's mount table, as the C library reads
// it; nothing where the table cannot be read.
std::optional<QStringList> MountPoints() {
    // The deleter closes the table on every way out of the function. A unique_ptr that holds null
    // calls no deleter, so a failed open needs no care of its own.
    const std::unique_ptr<FILE, int (*)(FILE*)> table(::setmntent("/proc/self/mounts", "r"),
                                                      &::endmntent);
    // Nothing is kept apart from an empty list, so that the caller can skip its test where the
    // table is unreadable instead of comparing against no mount points.
    if (!table) {
        return std::nullopt;
    }
    QStringList points;
    // getmntent hands out a buffer that its next call overwrites, so the directory is decoded into
    // a string of its own within the loop.
    while (const mntent* pEntry = ::getmntent(table.get())) {
        points << QFile::decodeName(pEntry->mnt_dir);
    }
    return points;
}

// The slash added to dir keeps the match on whole path components: "/mnt/data2" is not within
// "/mnt/data". The top level needs its own case, because "/" plus a slash would be "//", which no
// ordinary path starts with.
bool IsWithin(const QString& path, const QString& dir) {
    return dir == QStringLiteral("/") || path == dir || path.startsWith(dir + QLatin1Char('/'));
}

QStringList Items(const QComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) {
        items << combo.itemText(i);
    }
    return items;
}

}  // namespace

// The root-directory dialog on its own, and the command that runs it.
class RootDirDlgTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensOnTheRoot_data();
    void opensOnTheRoot();
    void captionAndButtons();
    void enteringAndLeaving();
    void singleClickOnlySelects();
    void topLevelHasNoParentEntry();
    void missingRootKeepsItsPath();
    void drivesListMountedVolumes();
    void choosingADriveGoesToItsTop();
    void okTakesTheLabelNotTheSelection();
    void commandOk();
    void commandCancel();

  private:
    // Opens the dialog on path as the command does, without running it.
    std::unique_ptr<CRootDirDlg> Open(const QString& path);
    static QStringList Entries(const CRootDirDlg& dlg);
    static QString Label(const CRootDirDlg& dlg);
    static void DoubleClick(CRootDirDlg& dlg, const QString& entry);
    // Runs the command; whenDone acts on the dialog inside its own loop.
    void RunCommand(const std::function<void(CRootDirDlg*)>& whenOpen);

    QTemporaryDir m_profile;
    QTemporaryDir m_tree;
    // The canonical spelling of the tree's path. The expected labels and current directories are
    // built from it, so a symbolic link on the way to the temporary directory does not make them
    // differ.
    QString m_strTree;
    QString m_strCwd;
};

// Builds the tree that the tests browse. The profile directory is set here, before a test can
// start a console, so that what a console stores goes into a temporary directory.
void RootDirDlgTest::initTestCase() {
    QVERIFY(m_profile.isValid());
    dispens::test::UseProfileDirectory(m_profile.path());
    QVERIFY(m_tree.isValid());
    m_strTree = QDir(m_tree.path()).canonicalPath();
    QDir tree(m_strTree);
    // mkpath also succeeds for a directory that exists, so "Alpha/inner" can follow "Alpha". The
    // inner directory gives the listing something to show one level down.
    for (const char* name : {"beta", "Alpha", "gamma", ".hidden", "Alpha/inner"}) {
        QVERIFY(tree.mkpath(QString::fromLatin1(name)));
    }
    // An empty file at the top of the tree, which must stay out of the dialog's list.
    QFile file(tree.filePath(QStringLiteral("file.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void RootDirDlgTest::init() {
    m_strCwd = QDir::currentPath();
}

// Qt Test calls this after a failed test as well, so one test's browsing does not move the
// starting directory of the next.
void RootDirDlgTest::cleanup() {
    QDir::setCurrent(m_strCwd);
}

// Stands in for the command: the starting path goes into m_strRootDir before show(), so it is in
// place when the dialog opens. The dialog is shown without exec(), which leaves the test in
// control. A missed exposure is only a warning, because QVERIFY returns without a value and cannot
// stand in a function that returns one.
std::unique_ptr<CRootDirDlg> RootDirDlgTest::Open(const QString& path) {
    auto dlg = std::make_unique<CRootDirDlg>();
    dlg->m_strRootDir = path;
    dlg->show();
    if (!QTest::qWaitForWindowExposed(dlg.get())) {
        qWarning("the dialog was not exposed");
    }
    return dlg;
}

QStringList RootDirDlgTest::Entries(const CRootDirDlg& dlg) {
    QStringList entries;
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("dirList"));
    for (int i = 0; i < list->count(); ++i) {
        entries << list->item(i)->text();
    }
    return entries;
}

QString RootDirDlgTest::Label(const CRootDirDlg& dlg) {
    return dlg.findChild<QLabel*>(QStringLiteral("pathLabel"))->text();
}

// The entry is given as listed, brackets included. A failed check in here ends only this helper:
// the calling test is marked as failed but runs on.
void RootDirDlgTest::DoubleClick(CRootDirDlg& dlg, const QString& entry) {
    auto* list = dlg.findChild<QListWidget*>(QStringLiteral("dirList"));
    const QList<QListWidgetItem*> found = list->findItems(entry, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(entry));
    // visualItemRect answers in viewport coordinates, so an entry scrolled out of sight would put
    // the click outside the viewport.
    list->scrollToItem(found.first());
    const QRect rect = list->visualItemRect(found.first());
    // The view takes a double click only on the entry its press went to.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Each suffix is added to the tree's path and names the same directory: "/Alpha/.." goes down one
// level and comes back up.
void RootDirDlgTest::opensOnTheRoot_data() {
    QTest::addColumn<QString>("suffix");
    QTest::newRow("as stored") << "";
    QTest::newRow("trailing slash") << "/";
    QTest::newRow("dot segments") << "/Alpha/..";
}

void RootDirDlgTest::opensOnTheRoot() {
    QFETCH(QString, suffix);
    auto dlg = Open(m_strTree + suffix);
    // The label spells the path as the directory listing does.
    QCOMPARE(Label(*dlg), m_strTree);
    QCOMPARE(QDir::currentPath(), m_strTree);
    // Subdirectories only, in brackets, sorted regardless of case; no
    // hidden ones, no files; the parent first.
    QCOMPARE(Entries(*dlg), (QStringList{QStringLiteral("[..]"), QStringLiteral("[Alpha]"),
                                         QStringLiteral("[beta]"), QStringLiteral("[gamma]")}));
}

void RootDirDlgTest::captionAndButtons() {
    auto dlg = Open(m_strTree);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Select TFTP Root Directroy"));
    QVERIFY(!(dlg->windowFlags() & Qt::WindowCloseButtonHint));
    auto* ok = dlg->findChild<QPushButton*>(QStringLiteral("okButton"));
    auto* cancel = dlg->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    QVERIFY(ok && cancel);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    auto* drives = dlg->findChild<QLabel*>(QStringLiteral("drivesLabel"));
    QVERIFY(drives);
    QCOMPARE(drives->text(), QStringLiteral("Drives"));
}

void RootDirDlgTest::enteringAndLeaving() {
    auto dlg = Open(m_strTree);
    DoubleClick(*dlg, QStringLiteral("[Alpha]"));
    QCOMPARE(Label(*dlg), m_strTree + QStringLiteral("/Alpha"));
    QCOMPARE(QDir::currentPath(), m_strTree + QStringLiteral("/Alpha"));
    QCOMPARE(Entries(*dlg), (QStringList{QStringLiteral("[..]"), QStringLiteral("[inner]")}));

    DoubleClick(*dlg, QStringLiteral("[..]"));
    QCOMPARE(Label(*dlg), m_strTree);
    // The parent entry and the three visible subdirectories again.
    QCOMPARE(Entries(*dlg).size(), 4);
}

void RootDirDlgTest::singleClickOnlySelects() {
    auto dlg = Open(m_strTree);
    auto* list = dlg->findChild<QListWidget*>(QStringLiteral("dirList"));
    QListWidgetItem* beta = list->findItems(QStringLiteral("[beta]"), Qt::MatchExactly).first();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(beta).center());
    QCOMPARE(list->currentItem(), beta);
    QCOMPARE(Label(*dlg), m_strTree);
}

void RootDirDlgTest::topLevelHasNoParentEntry() {
    auto dlg = Open(QStringLiteral("/"));
    QCOMPARE(Label(*dlg), QStringLiteral("/"));
    QVERIFY(!Entries(*dlg).contains(QStringLiteral("[..]")));
    QVERIFY(!Entries(*dlg).isEmpty());
}

// A path that cannot be listed is neither resolved nor replaced: the label keeps it as given, the
// list stays empty without even a parent entry, and accepting writes the same text back to
// m_strRootDir.
void RootDirDlgTest::missingRootKeepsItsPath() {
    const QString missing = m_strTree + QStringLiteral("/no/such/dir");
    auto dlg = Open(missing);
    QCOMPARE(Label(*dlg), missing);
    QVERIFY(Entries(*dlg).isEmpty());
    dlg->accept();
    QCOMPARE(dlg->m_strRootDir, missing);
}

void RootDirDlgTest::drivesListMountedVolumes() {
    const std::optional<QStringList> table = MountPoints();
    if (!table) {
        QSKIP("this process cannot read its mount table");
    }
    auto dlg = Open(m_strTree);
    auto* drives = dlg->findChild<QComboBox*>(QStringLiteral("drivesCombo"));
    QVERIFY(drives);
    const QStringList offered = Items(*drives);

    // Mount points only, and "/" exactly where it is one: in a chroot it is
    // a plain directory.
    for (const QString& drive : offered) {
        QVERIFY2(table->contains(drive), qPrintable(drive));
    }
    QCOMPARE(offered.contains(QStringLiteral("/")), table->contains(QStringLiteral("/")));

    // The drive shown is the one that holds the directory browsed, when it
    // is offered.
    QString holder;
    // The deepest mount point that holds the tree wins. For a tree at "/tmp/x" both "/" and "/tmp"
    // match, and "/tmp" is kept for its greater length.
    for (const QString& point : *table) {
        if (IsWithin(m_strTree, point) && point.size() > holder.size()) {
            holder = point;
        }
    }
    // A combo box with no current entry has an empty text, which is what is expected when the
    // holder is not among the drives offered.
    QCOMPARE(drives->currentText(), offered.contains(holder) ? holder : QString());
}

void RootDirDlgTest::choosingADriveGoesToItsTop() {
    auto dlg = Open(m_strTree);
    auto* drives = dlg->findChild<QComboBox*>(QStringLiteral("drivesCombo"));
    QVERIFY(drives);
    if (drives->count() == 0) {
        QSKIP("no drive is offered here");
    }
    // The drive that holds the tree, or else the first.
    const int target = std::max(drives->currentIndex(), 0);
    const QString top = drives->itemText(target);
    // Setting a combo box to the index it already has emits no change signal, so the selection is
    // moved away to -1 first. If nothing was selected, target is 0 and this line already makes the
    // change; the next one then does nothing.
    drives->setCurrentIndex(target == drives->currentIndex() ? -1 : target);
    drives->setCurrentIndex(target);
    QCOMPARE(Label(*dlg), top);
    QCOMPARE(QDir::currentPath(), top);
}

void RootDirDlgTest::okTakesTheLabelNotTheSelection() {
    auto dlg = Open(m_strTree);
    auto* list = dlg->findChild<QListWidget*>(QStringLiteral("dirList"));
    list->setCurrentItem(list->findItems(QStringLiteral("[gamma]"), Qt::MatchExactly).first());
    QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QCOMPARE(dlg->m_strRootDir, m_strTree);
}

// The command blocks until its dialog closes, so the action is queued beforehand and runs from the
// dialog's nested event loop. A failed check inside the lambda returns from the lambda alone.
void RootDirDlgTest::RunCommand(const std::function<void(CRootDirDlg*)>& whenOpen) {
    QTimer::singleShot(0, this, [whenOpen] {
        auto* dlg = qobject_cast<CRootDirDlg*>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
        whenOpen(dlg);
        // A callback that leaves the dialog open would keep the command from returning, so the
        // dialog is rejected here.
        if (dlg->isVisible()) {
            dlg->reject();
        }
    });
    CDispensApp::Instance()->OnServerRootDirectory();
}

// Follows a new root from the dialog to its effects: the broker and the window take it at once, a
// transfer under way finishes with its old file, and a later request is served from the new
// directory.
void RootDirDlgTest::commandOk() {
    ConsoleFixture console;
    QVERIFY(console.Start());
    const QString oldRoot = console.Root();
    console.WriteFile(QStringLiteral("old.bin"), "old");
    QFile newFile(m_strTree + QStringLiteral("/Alpha/new.bin"));
    QVERIFY(newFile.open(QIODevice::WriteOnly));
    newFile.write("new");
    newFile.close();

    // A transfer that started before OK keeps its file.
    TftpTestClient early(console.Port());
    early.SendRequest(TftpTestClient::Rrq, "old.bin", "octet");
    TftpTestClient::Packet packet;
    // The three bytes fit in block 1, which is also the last block. Its acknowledgement is held
    // back, so the transfer is still open when the root changes.
    QVERIFY(early.Receive(packet));

    QString opened;
    RunCommand([&](CRootDirDlg* dlg) {
        opened = dlg->findChild<QLabel*>(QStringLiteral("pathLabel"))->text();
        // Both trees stand in the temporary directory.
        DoubleClick(*dlg, QStringLiteral("[..]"));
        DoubleClick(*dlg, QLatin1Char('[') + QFileInfo(m_strTree).fileName() + QLatin1Char(']'));
        DoubleClick(*dlg, QStringLiteral("[Alpha]"));
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    });
    // The dialog shows the canonical path, so the fixture's root is brought into the same form
    // before comparing.
    QCOMPARE(opened, QDir(oldRoot).canonicalPath());
    const QString chosen = m_strTree + QStringLiteral("/Alpha");
    QCOMPARE(QString::fromLocal8Bit(console.App().Broker().GetRoot()), chosen);
    QCOMPARE(console.Frame()->findChild<QLineEdit*>(QStringLiteral("rootDirBox"))->text(),
             QLatin1Char(' ') + chosen);
    // The profile learns of it only at exit.
    QCOMPARE(dispens::test::StoredRoot(), oldRoot);

    QCOMPARE(packet.data, QByteArray("old"));
    early.SendAck(1);
    TftpTestClient late(console.Port());
    QByteArray content;
    QVERIFY(late.Download("new.bin", "octet", content));
    QCOMPARE(content, QByteArray("new"));
    QTRY_VERIFY(console.LogText().contains(QStringLiteral("File Name = ") + chosen +
                                           QStringLiteral("/new.bin\n")));

    // Stopping the console is what writes the profile: the stored root was still the old one just
    // before.
    console.Stop();
    QCOMPARE(dispens::test::StoredRoot(), chosen);
}

void RootDirDlgTest::commandCancel() {
    ConsoleFixture console;
    QVERIFY(console.Start());
    const QString root = console.Root();
    auto* box = console.Frame()->findChild<QLineEdit*>(QStringLiteral("rootDirBox"));
    const QString shown = box->text();

    // Going to the parent first makes the label differ from the root, so a Cancel that took the
    // label would be noticed.
    RunCommand([&](CRootDirDlg* dlg) {
        DoubleClick(*dlg, QStringLiteral("[..]"));
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                          Qt::LeftButton);
    });
    QCOMPARE(QString::fromLocal8Bit(console.App().Broker().GetRoot()), root);
    QCOMPARE(box->text(), shown);
}

QTEST_MAIN(RootDirDlgTest)
#include "tst_RootDirDlg.moc"
