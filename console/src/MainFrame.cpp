/*
 * Builds the main window and connects its parts: commands, menus, toolbar, status bar, a notice
 * band, and a splitter holding the live transfers, the throughput graph and the tabs for history
 * and log. The constructor creates all widgets first, then restores the saved layout or, failing
 * that, fits the window to the screen. Each refresh of the transfers feeds the graph and the
 * status bar, and new history rows may raise a count on the History tab. Closing asks the document
 * first and saves the layout only if it agrees.
 */
#include "MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "DispensDoc.h"
#include "DispensView.h"
#include "FramePacer.h"
#include "HistoryView.h"
#include "LockKeyPanes.h"
#include "Profile.h"
#include "ReachPane.h"
#include "SetupFailureText.h"
#include "ThroughputGraph.h"
#include "TransfersView.h"
#include "Units.h"

namespace {

// What a window manager puts around the window is known only once it is
// shown; this much of the screen is left for it.
constexpr QSize kFrameAllowance(16, 48);
// Room for the file names beside a table's other columns.
constexpr int kFileRoom = 320;
// The height the window asks for on a screen with room for it.
constexpr int kWantedHeight = 860;
// The tab's and the window's own edges around a table.
constexpr int kEdges = 16;

// The group that the layout's keys share. Saving and restoring both build their keys from it, so a
// change here makes layouts saved earlier unreadable.
const QString kWindowSection = QStringLiteral("Window/");

// The width that shows every column of the table, the one that takes the
// rest at kFileRoom.
int WantedWidth(const QTableView* pTable) {
    // A stretched column's present size depends on the window, so it says nothing about the width
    // wanted; kFileRoom stands in for it. With one stretched column and two others of 100 and 80,
    // the sum is 320 + 180 = 500 before the frame, scroll bar and edges are added.
    const QHeaderView* pHeader = pTable->horizontalHeader();
    int nWidth = 0;
    for (int i = 0; i < pHeader->count(); ++i) {
        nWidth += pHeader->sectionResizeMode(i) == QHeaderView::Stretch ? kFileRoom
                                                                        : pHeader->sectionSize(i);
    }
    // The scroll bar's width is counted whether or not it shows now, so that its arrival does not
    // squeeze the columns.
    return nWidth + 2 * pTable->frameWidth() +
           pTable->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, pTable) + kEdges;
}

// Writes two values for a table: for the key TransfersColumns, the header's state under
// Window/TransfersColumns and the number of columns under Window/TransfersColumnsCount.
// RestoreColumns compares that number before it uses the state.
void SaveColumns(QSettings& profile, const QString& key, const QTableView* pTable) {
    const QHeaderView* pHeader = pTable->horizontalHeader();
    profile.setValue(kWindowSection + key, pHeader->saveState());
    profile.setValue(kWindowSection + key + QStringLiteral("Count"), pHeader->count());
}

// Only a state of as many columns as the table has now: one saved before a
// column was added would put the titles over the wrong cells.
void RestoreColumns(const QSettings& profile, const QString& key, QTableView* pTable) {
    QHeaderView* pHeader = pTable->horizontalHeader();
    // A missing count reads as 0, so a profile without saved columns also ends here and the table
    // keeps its present header.
    if (profile.value(kWindowSection + key + QStringLiteral("Count")).toInt() != pHeader->count()) {
        return;
    }
    // The saved state includes the sort indicator, which is why the indicator is cleared after
    // this call and not before it.
    pHeader->restoreState(profile.value(kWindowSection + key).toByteArray());
    // Until the operator picks a column in this run, rows stay in the
    // model's order.
    pHeader->setSortIndicator(-1, Qt::AscendingOrder);
}

// A command as the menu and toolbar show it: its prompt goes to the status
// bar while the item is under the mouse, its tooltip (if any) to the button.
QAction* MakeCommand(QObject* parent, const QString& text, const char* name, const QString& prompt,
                     const QString& tooltip = {}) {
    // The parent owns the action; the menus and the toolbar only refer to it, so one action can be
    // in both.
    auto* action = new QAction(text, parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setStatusTip(prompt);
    if (!tooltip.isEmpty()) {
        action->setToolTip(tooltip);
    }
    return action;
}

}  // namespace

CMainFrame::CMainFrame(CDispensDoc* pDoc) : m_pDoc(pDoc) {
    setObjectName(QStringLiteral("mainFrame"));
    // An accepted close deletes the window, so it must be created with new, and pointers to it end
    // with the close.
    setAttribute(Qt::WA_DeleteOnClose);
    // The window owns the document from here on: the document is deleted along with it.
    m_pDoc->setParent(this);
    // Held by the window, which it paces for as long as it lives.
    new dispens::FramePacer(this);
    OnCreate();
    // Needs the widgets from OnCreate, and their connections too: setting the saved tab and the
    // failures switch takes effect through signals. FitToScreen runs only if no saved geometry
    // could be applied.
    if (!RestoreLayout(*dispens::OpenProfile())) {
        FitToScreen();
    }
}

// The order matters. Menus, toolbar and status bar use the actions, the root directory box is
// placed in the toolbar, and the client area's refresh handler writes to a pane of the status bar.
void CMainFrame::OnCreate() {
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    CreateRootDirBox();
    CreateClientArea();
    setWindowIcon(QIcon(QStringLiteral(":/icons/dispens.png")));
    // The caption names the program, never a document.
    setWindowTitle(QStringLiteral("TFTP Server"));
}

void CMainFrame::CreateActions() {
    m_pExitAction = MakeCommand(this, QStringLiteral("E&xit"), "actionExit",
                                QStringLiteral("Quit the application; prompts to save documents"),
                                QStringLiteral("Exit"));
    // Exit takes the same way as the window's close button, through closeEvent, so the document
    // can still refuse and the layout is saved.
    connect(m_pExitAction, &QAction::triggered, this, &QWidget::close);

    m_pStatusBarAction = MakeCommand(this, QStringLiteral("&Status Bar"), "actionStatusBar",
                                     QStringLiteral("Show or hide the status bar"),
                                     QStringLiteral("Toggle StatusBar"));
    m_pStatusBarAction->setCheckable(true);
    // Matches the bar as it starts out. The action is connected to the bar's visibility only
    // later, in CreateStatusBar.
    m_pStatusBarAction->setChecked(true);

    m_pClearAction =
        MakeCommand(this, QStringLiteral("&Clear Status Text"), "actionClearStatusText",
                    QStringLiteral("Clear's the status text."));
    connect(m_pClearAction, &QAction::triggered, this, &CMainFrame::OnClearStatusText);

    m_pRootDirAction =
        MakeCommand(this, QStringLiteral("&Server Root Directory"), "actionServerRootDirectory",
                    QStringLiteral("Set Root directory for the Server"));
    m_pRootDirAction->setIcon(QIcon(QStringLiteral(":/icons/rootdir.png")));
    connect(m_pRootDirAction, &QAction::triggered, this, &CMainFrame::ServerRootDirectoryCommand);

    m_pAboutAction =
        MakeCommand(this, QStringLiteral("&About Tftp Server"), "actionAppAbout",
                    QStringLiteral("Display program information, version number and copyright"),
                    QStringLiteral("About"));
    m_pAboutAction->setIcon(QIcon(QStringLiteral(":/icons/about.png")));
    connect(m_pAboutAction, &QAction::triggered, this, &CMainFrame::AppAboutCommand);

    m_pSettingsAction =
        MakeCommand(this, QStringLiteral("&Effective Settings..."), "actionEffectiveSettings",
                    QStringLiteral("Show the port, root, upload rules and TFTP options in force"));
    connect(m_pSettingsAction, &QAction::triggered, this, &CMainFrame::EffectiveSettingsCommand);

    // The letter S already picks the root directory item in the same menu, so this one answers to
    // R.
    m_pServingAction = MakeCommand(
        this, QStringLiteral("Se&rving Settings..."), "actionServingSettings",
        QStringLiteral("Change the TFTP options, uploads, network, access rules and limits"));
    connect(m_pServingAction, &QAction::triggered, this, &CMainFrame::ServingSettingsCommand);
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("menuFile"));
    file->addAction(m_pExitAction);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("menuView"));
    view->addAction(m_pStatusBarAction);
    view->addAction(m_pClearAction);

    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    options->setObjectName(QStringLiteral("menuOptions"));
    options->addAction(m_pRootDirAction);
    options->addAction(m_pSettingsAction);
    options->addAction(m_pServingAction);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    help->addAction(m_pAboutAction);
}

void CMainFrame::CreateToolBar() {
    m_wndToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_wndToolBar->setObjectName(QStringLiteral("toolBar"));
    m_wndToolBar->setMovable(false);
    m_wndToolBar->setFloatable(false);
    m_wndToolBar->setIconSize(QSize(16, 15));
    // Hiding this action and blocking the context menu leave the operator no menu item that hides
    // the toolbar, and with it the root directory box.
    m_wndToolBar->toggleViewAction()->setVisible(false);
    m_wndToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_wndToolBar->addAction(m_pRootDirAction);
    m_wndToolBar->addAction(m_pAboutAction);
    m_wndToolBar->addSeparator();
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);

    // The root-directory command has a prompt but no tooltip; Qt would fall
    // back to the item's text, so its button swallows tooltip requests.
    if (QWidget* button = m_wndToolBar->widgetForAction(m_pRootDirAction)) {
        // The events go to eventFilter, which drops the tooltip requests and passes on the rest.
        button->installEventFilter(this);
    }
}

void CMainFrame::CreateStatusBar() {
    m_wndStatusBar = statusBar();
    m_wndStatusBar->setObjectName(QStringLiteral("statusBar"));
    // A normal widget of the bar is hidden while a prompt shows and comes
    // back when it is cleared: that is the idle text.
    m_pIdleText = new QLabel(QStringLiteral("Ready"), m_wndStatusBar);
    m_pIdleText->setObjectName(QStringLiteral("messagePane"));
    m_wndStatusBar->addWidget(m_pIdleText, 1);
    m_pReach = new dispens::ReachPane(m_wndStatusBar);
    m_wndStatusBar->addPermanentWidget(m_pReach);
    m_pTransfersPane = new QLabel(m_wndStatusBar);
    m_pTransfersPane->setObjectName(QStringLiteral("transfersPane"));
    m_pTransfersPane->setToolTip(QStringLiteral("Transfers running now, and their total rate"));
    m_wndStatusBar->addPermanentWidget(m_pTransfersPane);
    // The object adds its three labels to the bar itself, so they come after the panes above. The
    // bar is its parent and deletes it.
    m_pLockKeys = new dispens::LockKeyPanes(m_wndStatusBar);

    // The check mark drives the bar, not the reverse: hiding the bar directly would leave the menu
    // item checked.
    connect(m_pStatusBarAction, &QAction::toggled, m_wndStatusBar, &QWidget::setVisible);
}

void CMainFrame::CreateRootDirBox() {
    m_wndRootDir = new QLineEdit(m_wndToolBar);
    m_wndRootDir->setObjectName(QStringLiteral("rootDirBox"));
    m_wndRootDir->setFrame(false);
    m_wndRootDir->setReadOnly(true);
    m_wndRootDir->setFixedWidth(300);
    // A click gives the box the focus, so its text can be selected and copied, while the Tab key
    // passes it by.
    m_wndRootDir->setFocusPolicy(Qt::ClickFocus);

    m_fontRootDir = QApplication::font();
    m_fontRootDir.setStyleHint(QFont::SansSerif);
    // A pixel size replaces the point size taken over from the application's font, so the text
    // keeps its height in the fixed-width box when that font's size differs.
    m_fontRootDir.setPixelSize(13);
    m_fontRootDir.setWeight(QFont::Normal);
    m_wndRootDir->setFont(m_fontRootDir);

    m_wndToolBar->addWidget(m_wndRootDir);
}

void CMainFrame::CreateClientArea() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("clientArea"));
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Must come before the next line, which puts the notice it creates at the top of the layout.
    CreateNotice();
    layout->addWidget(m_pNotice);

    // The live transfers are what the operator watches while devices load,
    // and they keep the top whatever the tab below shows. The history and
    // the log tell what happened, the log at length: one of them at a time
    // is read, so each takes the whole lower part instead of a quarter of
    // it.
    m_pSplitter = new QSplitter(Qt::Vertical, area);
    m_pSplitter->setObjectName(QStringLiteral("clientSplitter"));
    m_pSplitter->setChildrenCollapsible(false);
    m_pTransfers = new dispens::TransfersView(m_pSplitter);
    m_pGraph = new dispens::ThroughputGraph(m_pSplitter);
    m_pTabs = new QTabWidget(m_pSplitter);
    m_pTabs->setObjectName(QStringLiteral("lowerTabs"));
    m_pTabs->setDocumentMode(true);
    m_pHistory = new dispens::HistoryView(m_pTabs);
    m_pView = new CDispensView(m_pTabs);
    m_pTabs->addTab(m_pHistory, QStringLiteral("History"));
    m_pTabs->addTab(m_pView, QStringLiteral("Log"));
    // Adding the three in turn fixes their order as 0, 1 and 2. The stretch factors below and the
    // sizes in FitToScreen go by these positions.
    m_pSplitter->addWidget(m_pTransfers);
    m_pSplitter->addWidget(m_pGraph);
    m_pSplitter->addWidget(m_pTabs);
    m_pSplitter->setStretchFactor(0, 3);
    // With a factor of 0 the graph keeps its height when the window grows, and the transfers and
    // the tabs take up the change.
    m_pSplitter->setStretchFactor(1, 0);
    m_pSplitter->setStretchFactor(2, 4);
    layout->addWidget(m_pSplitter, 1);
    setCentralWidget(area);

    connect(m_pTransfers, &dispens::TransfersView::Refreshed, this,
            [this](std::int64_t nNowMs, const dispens::TransfersModel::Totals& totals) {
                // The graph gets the bytes that are new since the last refresh, with their time,
                // whereas the pane shows the rate already worked out in the totals.
                m_pGraph->AddSample(nNowMs, totals.nNewBytes);
                const QString text = QStringLiteral("%1 live, %2")
                                         .arg(totals.nLive)
                                         .arg(dispens::FormatRate(totals.dBytesPerSecond));
                // The pane is only touched when its text changes.
                if (m_pTransfersPane->text() != text) {
                    m_pTransfersPane->setText(text);
                }
            });
    // Listens to the model and not to the table's proxy, so a row counts even if the failures
    // switch or a sort order changes what the table shows.
    connect(&m_pHistory->Model(), &QAbstractItemModel::rowsInserted, this,
            &CMainFrame::CountUnseenProblem);
    // Opening the History tab counts as seeing the problems: the count returns to 0 and the tab
    // gets its plain title back.
    connect(m_pTabs, &QTabWidget::currentChanged, this, [this] {
        if (m_pTabs->currentWidget() == m_pHistory) {
            m_nUnseenProblems = 0;
            UpdateHistoryTab();
        }
    });
}

void CMainFrame::CreateNotice() {
    m_pNotice = new QFrame(this);
    m_pNotice->setObjectName(QStringLiteral("serviceNotice"));
    m_pNotice->setFrameShape(QFrame::StyledPanel);
    // A pale amber band: it stands out from the tables without alarm red.
    m_pNotice->setAutoFillBackground(true);
    QPalette palette = m_pNotice->palette();
    palette.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xce));
    palette.setColor(QPalette::WindowText, QColor(0x3a, 0x2a, 0x00));
    m_pNotice->setPalette(palette);

    m_pNoticeText = new QLabel(m_pNotice);
    m_pNoticeText->setObjectName(QStringLiteral("serviceNoticeText"));
    m_pNoticeText->setWordWrap(true);
    // The commands in it are to be copied into a terminal.
    m_pNoticeText->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    m_pOtherPort = new QPushButton(m_pNotice);
    m_pOtherPort->setObjectName(QStringLiteral("otherPortButton"));
    // The port is read at the moment of the click, so the button offers whatever ShowSetupHelp
    // stored last, without a new connection.
    connect(m_pOtherPort, &QPushButton::clicked, this,
            [this] { emit OtherPortCommand(m_nOtherPort); });

    auto* layout = new QHBoxLayout(m_pNotice);
    layout->addWidget(m_pNoticeText, 1);
    layout->addWidget(m_pOtherPort, 0, Qt::AlignBottom);
    // Stays hidden, taking no room in the layout, until ShowSetupHelp has a text to show.
    m_pNotice->hide();
}

// Runs once per insert signal and looks at row 0 alone, so it relies on rows being added one at a
// time. Failed and refused rows both count; rows that arrive while the History tab is in front do
// not, since the operator can see them.
void CMainFrame::CountUnseenProblem() {
    // New rows come in at the top.
    if (m_pHistory->Model().KindOf(0) == dispens::HistoryModel::Kind::Ended ||
        m_pTabs->currentWidget() == m_pHistory) {
        return;
    }
    ++m_nUnseenProblems;
    UpdateHistoryTab();
}

void CMainFrame::UpdateHistoryTab() {
    const int nTab = m_pTabs->indexOf(m_pHistory);
    if (m_nUnseenProblems == 0) {
        m_pTabs->setTabText(nTab, QStringLiteral("History"));
        // An invalid colour makes the tab bar use its usual text colour again.
        m_pTabs->tabBar()->setTabTextColor(nTab, QColor());
        return;
    }
    m_pTabs->setTabText(nTab,
                        m_nUnseenProblems == 1
                            ? QStringLiteral("History (1 new failure)")
                            : QStringLiteral("History (%1 new failures)").arg(m_nUnseenProblems));
    m_pTabs->tabBar()->setTabTextColor(nTab, QColor(0xb0, 0x00, 0x20));
}

// Fills the notice from the help, and an empty text hides it, so the same call also takes the
// notice away. A port of 0 means there is no other port to offer: the text then shows without the
// button.
void CMainFrame::ShowSetupHelp(const dispens::SetupFailureHelp& help) {
    m_pNoticeText->setText(help.strText);
    m_nOtherPort = help.nOtherPort;
    m_pOtherPort->setVisible(help.nOtherPort > 0);
    m_pOtherPort->setText(QStringLiteral("Serve on Port %1 for This Run").arg(help.nOtherPort));
    m_pOtherPort->setToolTip(
        QStringLiteral("Open UDP port %1 instead until the program ends; the devices must be "
                       "told to ask on that port")
            .arg(help.nOtherPort));
    m_pNotice->setVisible(!help.strText.isEmpty());
}

void CMainFrame::ShowService(std::uint16_t nPort, std::vector<platform::SocketAddress> endpoints,
                             bool bDualStack) {
    m_pReach->SetService(nPort, std::move(endpoints), bDualStack);
}

// The first size and place of a window without a saved layout: wide enough for the wider of the
// two tables, kWantedHeight high, and centred on the screen.
void CMainFrame::FitToScreen() {
    const int nWidth = std::max(WantedWidth(m_pTransfers), WantedWidth(m_pHistory->Table()));
    QSize size(nWidth, kWantedHeight);
    const QScreen* pScreen = screen();
    if (pScreen == nullptr) {
        resize(size);
        return;
    }
    const QRect available = pScreen->availableGeometry();
    // Each side is cut down by itself. On an available area of 1366 by 768 the limit is 1350 by
    // 720, so the height drops from 860 to 720 while a width of 1200 stays.
    size = size.boundedTo(available.size() - kFrameAllowance);
    resize(size);
    // The allowance is taken off before halving, so that the window is centred together with its
    // frame: 1200 wide on an area of 1920 gives (1920 - 1200 - 16) / 2 = 352 from the left.
    move(available.left() + (available.width() - size.width() - kFrameAllowance.width()) / 2,
         available.top() + (available.height() - size.height() - kFrameAllowance.height()) / 2);
    // The live transfers and the tabs share what the graph leaves.
    const int nGraph = m_pGraph->sizeHint().height();
    // Never negative, even if the graph wants more than the window's height. With a height of 860
    // and a graph of 160, 700 remain, and the split is 300, 160 and 400.
    const int nRest = std::max(0, size.height() - nGraph);
    m_pSplitter->setSizes({nRest * 3 / 7, nGraph, nRest * 4 / 7});
}

// The keys must match those in RestoreLayout. It reads the live widgets, so it has to run before
// the window is destroyed.
void CMainFrame::SaveLayout(QSettings& profile) const {
    profile.setValue(kWindowSection + QStringLiteral("Geometry"), saveGeometry());
    profile.setValue(kWindowSection + QStringLiteral("Splitter"), m_pSplitter->saveState());
    profile.setValue(kWindowSection + QStringLiteral("Tab"), m_pTabs->currentIndex());
    profile.setValue(kWindowSection + QStringLiteral("FailuresOnly"),
                     m_pHistory->FailuresOnlyBox()->isChecked());
    SaveColumns(profile, QStringLiteral("TransfersColumns"), m_pTransfers);
    SaveColumns(profile, QStringLiteral("HistoryColumns"), m_pHistory->Table());
}

bool CMainFrame::RestoreLayout(const QSettings& profile) {
    // A missing geometry reads as an empty array, which restoreGeometry refuses. Nothing else is
    // restored then, and the caller fits the window to the screen.
    if (!restoreGeometry(
            profile.value(kWindowSection + QStringLiteral("Geometry")).toByteArray())) {
        return false;
    }
    m_pSplitter->restoreState(
        profile.value(kWindowSection + QStringLiteral("Splitter")).toByteArray());
    // A missing value reads as 0, the History tab. An index the window has no tab for, such as 2
    // with two tabs, is passed over.
    const int nTab = profile.value(kWindowSection + QStringLiteral("Tab")).toInt();
    if (nTab >= 0 && nTab < m_pTabs->count()) {
        m_pTabs->setCurrentIndex(nTab);
    }
    // Checking the box emits toggled, which sets the filter in the history view; a missing value
    // leaves all rows showing.
    m_pHistory->FailuresOnlyBox()->setChecked(
        profile.value(kWindowSection + QStringLiteral("FailuresOnly")).toBool());
    RestoreColumns(profile, QStringLiteral("TransfersColumns"), m_pTransfers);
    RestoreColumns(profile, QStringLiteral("HistoryColumns"), m_pHistory->Table());
    // Reports the geometry alone: columns that RestoreColumns skipped do not make it false.
    return true;
}

CDispensView* CMainFrame::GetActiveView() const {
    // This is the log's view, even while the History tab is in front.
    return m_pView;
}

dispens::TransfersView* CMainFrame::GetTransfersView() const {
    return m_pTransfers;
}

dispens::HistoryView* CMainFrame::GetHistoryView() const {
    return m_pHistory;
}

dispens::ThroughputGraph* CMainFrame::GetThroughputGraph() const {
    return m_pGraph;
}

void CMainFrame::ShowRootDirectory(const QString& root) {
    if (m_wndRootDir) {
        m_wndRootDir->setText(QLatin1Char(' ') + root);
    }
}

void CMainFrame::AddLogText(const QString& text) {
    if (CDispensView* view = GetActiveView()) {
        view->AppendText(text);
    }
}

// Empties the log view; the status bar's text and the history are not touched.
void CMainFrame::OnClearStatusText() {
    if (CDispensView* view = GetActiveView()) {
        view->ClearText();
    }
}

void CMainFrame::SetIdleText(const QString& text) {
    m_pIdleText->setText(text);
    // The tooltip repeats the text, so it can be read in full where the pane is too narrow for it.
    m_pIdleText->setToolTip(text);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The document decides. If it refuses, the event is ignored, the window stays open and nothing
    // is saved.
    if (m_pDoc->CanCloseFrame(this)) {
        SaveLayout(*dispens::OpenProfile());
        event->accept();
    } else {
        event->ignore();
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // This holds for every object that has the window as its filter, so another widget given it
    // would lose its tooltip too.
    if (event->type() == QEvent::ToolTip) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
