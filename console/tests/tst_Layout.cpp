#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ConsoleFixture.h"
#include "DispensApp.h"
#include "DispensView.h"
#include "HistoryView.h"
#include "MainFrame.h"
#include "TransfersView.h"

using dispens::test::ConsoleFixture;

namespace {

// A laptop's screen, the smallest the window is made for; the suite's
// platform is given one of this size.
constexpr QSize kLaptop(1280, 800);

QTableView* Table(CMainFrame* pFrame, const QString& name) {
    if (name == QStringLiteral("transfers")) {
        return pFrame->GetTransfersView();
    }
    return pFrame->GetHistoryView()->Table();
}

}  // namespace

// The window's size and layout: what it opens at on a laptop's screen, and
// what of it comes back from the profile at the next start.
class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void firstSizeShowsEveryColumn_data();
    void firstSizeShowsEveryColumn();
    void layoutRestoredAfterRestart();
    void columnsOfAnotherCountAreNotRestored();

  private:
    QTemporaryDir m_profile;
};

void LayoutTest::initTestCase() {
    QVERIFY(m_profile.isValid());
    dispens::test::UseProfileDirectory(m_profile.path());
    // Without a screen of that size the checks below prove nothing.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), kLaptop);
}

void LayoutTest::init() {
    dispens::test::ClearProfile();
}

void LayoutTest::firstSizeShowsEveryColumn_data() {
    QTest::addColumn<QString>("table");
    QTest::newRow("live transfers") << "transfers";
    QTest::newRow("history") << "history";
}

// A profile without a window size: the window takes the screen's free area
// (no more), and each column of the table lies inside its viewport, the
// file names with room of their own, so nothing scrolls sideways.
void LayoutTest::firstSizeShowsEveryColumn() {
    QFETCH(QString, table);
    ConsoleFixture console;
    QVERIFY(console.Start());
    CMainFrame* pFrame = console.Frame();
    QVERIFY(QTest::qWaitForWindowExposed(pFrame));
    // The History tab is in front at first; the log is behind it.
    auto* pTabs = pFrame->findChild<QTabWidget*>(QStringLiteral("lowerTabs"));
    QVERIFY(pTabs);
    QCOMPARE(pTabs->currentWidget(), pFrame->GetHistoryView());

    const QRect available = pFrame->screen()->availableGeometry();
    QVERIFY2(available.contains(pFrame->frameGeometry()),
             qPrintable(QStringLiteral("window %1x%2+%3+%4 past the screen's %5x%6")
                            .arg(pFrame->frameGeometry().width())
                            .arg(pFrame->frameGeometry().height())
                            .arg(pFrame->frameGeometry().x())
                            .arg(pFrame->frameGeometry().y())
                            .arg(available.width())
                            .arg(available.height())));

    QTableView* pTable = Table(pFrame, table);
    QHeaderView* pHeader = pTable->horizontalHeader();
    const int nViewport = pTable->viewport()->width();
    QVERIFY(nViewport > 0);
    for (int nColumn = 0; nColumn < pHeader->count(); ++nColumn) {
        const QString title = pTable->model()->headerData(nColumn, Qt::Horizontal).toString();
        const int nLeft = pHeader->sectionViewportPosition(nColumn);
        const int nRight = nLeft + pHeader->sectionSize(nColumn);
        QVERIFY2(!pHeader->isSectionHidden(nColumn), qPrintable(title));
        QVERIFY2(nLeft >= 0 && nRight <= nViewport,
                 qPrintable(QStringLiteral("%1 spans %2 to %3 of a viewport %4 wide")
                                .arg(title)
                                .arg(nLeft)
                                .arg(nRight)
                                .arg(nViewport)));
        // No column is squeezed below its starting width, and the names
        // have more than a few letters.
        const int nWanted =
            pTable->model()->headerData(nColumn, Qt::Horizontal, Qt::UserRole).toInt();
        QVERIFY2(pHeader->sectionSize(nColumn) >= (nWanted > 0 ? nWanted : 150), qPrintable(title));
    }
    QCOMPARE(pTable->horizontalScrollBar()->maximum(), 0);
}

// What the operator arranged comes back: a second window reading the same
// profile has the first one's geometry, splitter, tab, filter and columns.
void LayoutTest::layoutRestoredAfterRestart() {
    const QRect geometry(40, 30, 1000, 640);
    QList<int> splitterSizes;
    int nClientWidth = 0;
    {
        ConsoleFixture console;
        QVERIFY(console.Start());
        CMainFrame* pFrame = console.Frame();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame));
        pFrame->setGeometry(geometry);
        QTRY_COMPARE(pFrame->geometry(), geometry);
        auto* pSplitter = pFrame->findChild<QSplitter*>(QStringLiteral("clientSplitter"));
        QVERIFY(pSplitter);
        const QList<int> before = pSplitter->sizes();
        pSplitter->setSizes({before[0] + before[2] - 150, before[1], 150});
        QTRY_VERIFY(pSplitter->sizes() != before);
        splitterSizes = pSplitter->sizes();
        pFrame->findChild<QTabWidget*>(QStringLiteral("lowerTabs"))->setCurrentIndex(1);
        pFrame->GetHistoryView()->FailuresOnlyBox()->setChecked(true);
        pFrame->GetTransfersView()->horizontalHeader()->resizeSection(0, 163);
        nClientWidth = pFrame->GetTransfersView()->horizontalHeader()->sectionSize(0);
        pFrame->GetHistoryView()->Table()->horizontalHeader()->resizeSection(0, 91);
    }

    ConsoleFixture console;
    QVERIFY(console.Start());
    CMainFrame* pFrame = console.Frame();
    QVERIFY(QTest::qWaitForWindowExposed(pFrame));
    QTRY_COMPARE(pFrame->geometry(), geometry);
    QTRY_COMPARE(pFrame->findChild<QSplitter*>(QStringLiteral("clientSplitter"))->sizes(),
                 splitterSizes);
    QCOMPARE(pFrame->findChild<QTabWidget*>(QStringLiteral("lowerTabs"))->currentWidget(),
             static_cast<QWidget*>(pFrame->GetActiveView()));
    QVERIFY(pFrame->GetHistoryView()->FailuresOnlyBox()->isChecked());
    QCOMPARE(pFrame->GetTransfersView()->horizontalHeader()->sectionSize(0), nClientWidth);
    QCOMPARE(pFrame->GetHistoryView()->Table()->horizontalHeader()->sectionSize(0), 91);
    // Columns come back, the sorting of the last run does not.
    QCOMPARE(pFrame->GetTransfersView()->horizontalHeader()->sortIndicatorSection(), -1);
}

// A profile written when a table had another number of columns keeps the
// columns at their starting widths rather than giving one column's width
// to another.
void LayoutTest::columnsOfAnotherCountAreNotRestored() {
    {
        ConsoleFixture console;
        QVERIFY(console.Start());
        QVERIFY(QTest::qWaitForWindowExposed(console.Frame()));
        console.Frame()->GetTransfersView()->horizontalHeader()->resizeSection(0, 163);
    }
    {
        QSettings profile(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("dispens"));
        QVERIFY(profile.contains(QStringLiteral("Window/TransfersColumnsCount")));
        profile.setValue(QStringLiteral("Window/TransfersColumnsCount"), 5);
    }
    ConsoleFixture console;
    QVERIFY(console.Start());
    QCOMPARE(console.Frame()->GetTransfersView()->horizontalHeader()->sectionSize(0), 100);
}

QTEST_MAIN(LayoutTest)
#include "tst_Layout.moc"
