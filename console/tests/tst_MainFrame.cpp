/*
 * Checks the main window's texts, layout and commands on a live window against fixed expected
 * values. The tests reach the window through Console() from their base class, look up actions and
 * widgets by object name, and then read or operate them. Those object names are therefore a
 * contract with the window: after a renaming, the lookup returns null. Where a modal dialog is or
 * might be opened, a zero-delay timer is queued before the action is triggered, because the
 * dialog's own event loop has to run the code that inspects and closes it.
 */
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <algorithm>

#include "AboutDlg.h"
#include "ConsoleFixture.h"
#include "ConsoleTest.h"
#include "DispensApp.h"
#include "DispensView.h"
#include "MainFrame.h"

using dispens::test::ConsoleFixture;

// The window's parts and texts: menus, commands, toolbar, root box, status
// bar, About box, and what closing it does.
class MainFrameTest : public dispens::test::ConsoleTest {
    Q_OBJECT

  private slots:
    void captionIsFixed();
    void commands_data();
    void commands();
    void menusInOrder();
    void noCommandHasAShortcut();
    void toolBarLayout();
    void toolBarStaysInPlace();
    void toolTips_data();
    void toolTips();
    void rootBoxShowsBlankAndRoot();
    void rootBoxIsReadOnly();
    void statusBarPanes();
    void statusBarToggle();
    void clearStatusTextEmptiesLog();
    void aboutBox();
    void closingWithLogAsksNothing();

  private:
    QAction* Action(const char* name) const;
};

// Searches the frame's whole tree of children and returns null if no action has that name. Most
// callers use the result without testing it.
QAction* MainFrameTest::Action(const char* name) const {
    return Console().Frame()->findChild<QAction*>(QString::fromLatin1(name));
}

// Neither a new root nor new log text may find its way into the title.
void MainFrameTest::captionIsFixed() {
    CMainFrame* frame = Console().Frame();
    QCOMPARE(frame->windowTitle(), QStringLiteral("TFTP Server"));
    frame->ShowRootDirectory(QStringLiteral("/elsewhere"));
    frame->AddLogText(QStringLiteral("text\n"));
    QCOMPARE(frame->windowTitle(), QStringLiteral("TFTP Server"));
}

// Texts are compared character for character, including the "&" that marks the access key, so a
// change of wording in the window needs the same change here.
void MainFrameTest::commands_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("exit") << "actionExit"
                          << "&File"
                          << "E&xit"
                          << "Quit the application; prompts to save documents";
    QTest::newRow("status bar") << "actionStatusBar"
                                << "&View"
                                << "&Status Bar"
                                << "Show or hide the status bar";
    QTest::newRow("clear") << "actionClearStatusText"
                           << "&View"
                           << "&Clear Status Text"
                           << "Clear's the status text.";
    QTest::newRow("root") << "actionServerRootDirectory"
                          << "&Options"
                          << "&Server Root Directory"
                          << "Set Root directory for the Server";
    QTest::newRow("about") << "actionAppAbout"
                           << "&Help"
                           << "&About Tftp Server"
                           << "Display program information, version number and copyright";
}

void MainFrameTest::commands() {
    QFETCH(QString, action);
    QFETCH(QString, menu);
    QFETCH(QString, text);
    QFETCH(QString, prompt);

    auto* command = Console().Frame()->findChild<QAction*>(action);
    QVERIFY(command);
    QCOMPARE(command->text(), text);

    bool inMenu = false;
    for (QAction* entry : Console().Frame()->menuBar()->actions()) {
        // An entry of the menu bar may have no menu, so that is tested before its contents are
        // searched. The result is assigned, not accumulated, which relies on menu titles being
        // unique, as menusInOrder() checks.
        if (entry->menu() && entry->text() == menu) {
            inMenu = entry->menu()->actions().contains(command);
        }
    }
    QVERIFY2(inMenu, qPrintable(text + QStringLiteral(" is not in ") + menu));

    // The prompt stands in the message pane while the item is under the
    // mouse, in place of the idle text.
    command->showStatusText(Console().Frame());
    // showStatusText() sends the frame a status tip event, which QMainWindow displays as a
    // temporary message, so no mouse movement is needed.
    QCOMPARE(Console().Frame()->statusBar()->currentMessage(), prompt);
}

void MainFrameTest::menusInOrder() {
    QStringList titles;
    for (QAction* entry : Console().Frame()->menuBar()->actions()) {
        titles << entry->text();
    }
    QCOMPARE(titles, (QStringList{QStringLiteral("&File"), QStringLiteral("&View"),
                                  QStringLiteral("&Options"), QStringLiteral("&Help")}));
}

// Covers the actions below the frame whether or not they are in a menu, and tests the full list of
// shortcuts, not just the primary one. Access keys such as the "F" of "&File" are part of the text
// and do not count.
void MainFrameTest::noCommandHasAShortcut() {
    for (QAction* action : Console().Frame()->findChildren<QAction*>()) {
        QVERIFY2(action->shortcuts().isEmpty(), qPrintable(action->objectName()));
    }
}

void MainFrameTest::toolBarLayout() {
    auto* toolBar = Console().Frame()->findChild<QToolBar*>(QStringLiteral("toolBar"));
    QVERIFY(toolBar);
    const QList<QAction*> items = toolBar->actions();
    // Checked before the items are indexed, since reading past the end of a QList is not allowed.
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0], Action("actionServerRootDirectory"));
    QCOMPARE(items[1], Action("actionAppAbout"));
    QVERIFY(items[2]->isSeparator());
    // A widget in a toolbar is represented by an action; widgetForAction() leads from that action
    // back to the line edit.
    auto* box = qobject_cast<QLineEdit*>(toolBar->widgetForAction(items[3]));
    QVERIFY(box);
    QCOMPARE(box->objectName(), QStringLiteral("rootDirBox"));
    QCOMPARE(box->width(), 300);
    // An icon without an image yields a null pixmap, so this fails if the picture could not be
    // loaded.
    QVERIFY(!items[0]->icon().pixmap(16, 15).isNull());
    QVERIFY(!items[1]->icon().pixmap(16, 15).isNull());
    QVERIFY(!Console().Frame()->windowIcon().pixmap(32, 32).isNull());
    QCOMPARE(Console().Frame()->toolBarArea(toolBar), Qt::TopToolBarArea);
}

void MainFrameTest::toolBarStaysInPlace() {
    CMainFrame* frame = Console().Frame();
    auto* toolBar = frame->findChild<QToolBar*>(QStringLiteral("toolBar"));
    QVERIFY(!toolBar->isMovable());
    QVERIFY(!toolBar->isFloatable());
    // The toggle action is what would offer to hide the toolbar. QMainWindow builds its context
    // menu from such actions, so the null popup menu below closes the other way to reach it.
    QVERIFY(!toolBar->toggleViewAction()->isVisible());
    QVERIFY(frame->createPopupMenu() == nullptr);
}

// An empty string means that no tooltip may appear.
void MainFrameTest::toolTips_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("root directory has none") << "actionServerRootDirectory" << QString();
    QTest::newRow("about") << "actionAppAbout"
                           << "About";
}

void MainFrameTest::toolTips() {
    QFETCH(QString, action);
    QFETCH(QString, tooltip);

    auto* toolBar = Console().Frame()->findChild<QToolBar*>(QStringLiteral("toolBar"));
    QWidget* button = toolBar->widgetForAction(Console().Frame()->findChild<QAction*>(action));
    QVERIFY(button);
    QToolTip::hideText();
    // Hiding can take effect with a delay. Without this wait, a tip left from the previous row
    // could be mistaken for one shown by this button.
    QTRY_VERIFY(!QToolTip::isVisible());

    // Resting on a button puts its command's prompt in the status bar.
    QTest::mouseMove(button);
    // Compares with the action's own status tip, since this test is about hovering over the
    // button; commands() checks the wording. The wait gives the event loop time to deliver the
    // mouse move.
    QTRY_COMPARE(Console().Frame()->statusBar()->currentMessage(),
                 Console().Frame()->findChild<QAction*>(action)->statusTip());

    const QPoint centre = button->rect().center();
    // Sends the tooltip request directly instead of waiting for the hover delay. The event needs
    // the position both relative to the button and on the screen.
    QHelpEvent event(QEvent::ToolTip, centre, button->mapToGlobal(centre));
    QApplication::sendEvent(button, &event);
    // A QAction with no tooltip of its own normally offers its text as one, so a button that shows
    // nothing is not Qt's default behaviour.
    if (tooltip.isEmpty()) {
        QVERIFY(!QToolTip::isVisible());
    } else {
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tooltip);
    }
    // Leaves no tip on screen for the next test.
    QToolTip::hideText();
}

void MainFrameTest::rootBoxShowsBlankAndRoot() {
    auto* box = Console().Frame()->findChild<QLineEdit*>(QStringLiteral("rootDirBox"));
    QCOMPARE(box->text(), QLatin1Char(' ') + Console().Root());
    // With an empty root the leading blank remains, so the box holds one space and is not empty.
    Console().Frame()->ShowRootDirectory(QString());
    QCOMPARE(box->text(), QStringLiteral(" "));
}

void MainFrameTest::rootBoxIsReadOnly() {
    auto* box = Console().Frame()->findChild<QLineEdit*>(QStringLiteral("rootDirBox"));
    const QString before = box->text();
    QVERIFY(box->isReadOnly());
    box->setFocus();
    // Typing and Backspace are both tried, so neither insertion nor deletion may change the text.
    QTest::keyClicks(box, QStringLiteral("typed"));
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->text(), before);
}

void MainFrameTest::statusBarPanes() {
    QStatusBar* bar = Console().Frame()->statusBar();
    auto* message = bar->findChild<QLabel*>(QStringLiteral("messagePane"));
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("Ready"));

    // Left to right: message, caps, num, scroll.
    QList<QPair<int, QString>> panes;
    // The panes are collected together with their x positions, so the order of the names here does
    // not matter.
    for (const char* name : {"capsLockPane", "numLockPane", "scrollLockPane"}) {
        auto* pane = bar->findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY2(pane, name);
        panes << qMakePair(pane->x(), pane->property("keyText").toString());
        QVERIFY(pane->x() > message->x());
    }
    // Pairs sort by their first member, so this orders the panes from left to right. Positions
    // 500, 540 and 580, for example, must belong to CAP, NUM and SCRL in that order.
    std::sort(panes.begin(), panes.end());
    QCOMPARE(panes[0].second, QStringLiteral("CAP"));
    QCOMPARE(panes[1].second, QStringLiteral("NUM"));
    QCOMPARE(panes[2].second, QStringLiteral("SCRL"));

    // A prompt covers the idle text only while it stands.
    bar->showMessage(QStringLiteral("prompt"));
    // QStatusBar hides its normal widgets while a temporary message is shown but leaves permanent
    // ones visible, so the message pane has to be a normal one.
    QVERIFY(message->isHidden());
    bar->clearMessage();
    QVERIFY(message->isVisible());
}

// Triggers the command twice: the check mark and the bar's visibility must change together in both
// directions.
void MainFrameTest::statusBarToggle() {
    QAction* toggle = Action("actionStatusBar");
    QStatusBar* bar = Console().Frame()->statusBar();
    QVERIFY(toggle->isCheckable());
    QVERIFY(toggle->isChecked());
    toggle->trigger();
    QVERIFY(!toggle->isChecked());
    QVERIFY(bar->isHidden());
    toggle->trigger();
    QVERIFY(toggle->isChecked());
    QVERIFY(bar->isVisible());
}

void MainFrameTest::clearStatusTextEmptiesLog() {
    Console().Frame()->AddLogText(QStringLiteral("\nsome line\n"));
    // Makes sure there is something to clear, as the final check would otherwise pass on a log
    // that was empty from the start.
    QVERIFY(!Console().LogText().isEmpty());
    Action("actionClearStatusText")->trigger();
    QCOMPARE(Console().LogText(), QString());
}

void MainFrameTest::aboutBox() {
    QString caption;
    QStringList labels;
    // Both flags start as false, so the checks at the end fail if the timer's function stops
    // early. A QVERIFY inside it returns from that function only, not from the test.
    bool okIsDefault = false;
    bool hasIcon = false;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        QVERIFY(box);
        caption = box->windowTitle();
        for (auto* label : box->findChildren<QLabel*>()) {
            // The icon is a QLabel too. It is kept out of the list, so the count of 2 further down
            // covers the remaining labels only.
            if (label->objectName() == QStringLiteral("aboutIcon")) {
                hasIcon = !label->pixmap().isNull();
            } else {
                labels << label->text();
            }
        }
        auto* ok = box->findChild<QPushButton*>(QStringLiteral("okButton"));
        QVERIFY(ok);
        okIsDefault = ok->isDefault() && ok->text() == QStringLiteral("OK");
        // Clicking OK must close the dialog; until it does, trigger() below does not return.
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    Action("actionAppAbout")->trigger();
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(caption, QStringLiteral("About TFTP Server"));
    QVERIFY(labels.contains(QStringLiteral("Version 1.0")));
    QCOMPARE(labels.size(), 2);
    QVERIFY(okIsDefault);
    QVERIFY(hasIcon);
    QCOMPARE(Console().Frame()->windowTitle(), QStringLiteral("TFTP Server"));
}

// The log holds text when the window is closed, the situation in which a document window might
// offer to save.
void MainFrameTest::closingWithLogAsksNothing() {
    QPointer<CMainFrame> frame = Console().Frame();
    frame->AddLogText(QStringLiteral("\nNew Client Request IP = 192.0.2.7\n"));
    bool askedSomething = false;
    // If exiting opened a modal question, this would run in its event loop, record it and close it
    // so that the test does not hang. Otherwise it runs while the test waits for the frame to be
    // deleted and finds no modal window.
    QTimer::singleShot(0, this, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            askedSomething = true;
            modal->close();
        }
    });
    Action("actionExit")->trigger();
    QTRY_VERIFY(frame.isNull());
    QVERIFY(!askedSomething);
    // The application's own pointer to the window must be cleared as well, so that later callers
    // do not get a deleted frame.
    QVERIFY(CDispensApp::GetMainFrame() == nullptr);
}

QTEST_MAIN(MainFrameTest)
#include "tst_MainFrame.moc"
