/*
 * Builds the main window and routes what happens in it. The commands are made first and then
 * shared by menus and toolbar; a splitter holds the running transfers, the history, the graph and
 * the log. Each refresh of the transfers view drives both the graph and the status bar's totals,
 * while log text comes in through AddLogText. Closing by menu or by window button ends in
 * closeEvent, where the document decides.
 */
#include "MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

#include "DispensDoc.h"
#include "DispensView.h"
#include "FramePacer.h"
#include "HistoryView.h"
#include "LockKeyPanes.h"
#include "ThroughputGraph.h"
#include "TransfersView.h"
#include "Units.h"

namespace {

// A command as the menu and toolbar show it: its prompt goes to the status
// bar while the item is under the mouse, its tooltip (if any) to the button.
QAction* MakeCommand(QObject* parent, const QString& text, const char* name, const QString& prompt,
                     const QString& tooltip = {}) {
    auto* action = new QAction(text, parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setStatusTip(prompt);
    // Left unset, the tooltip is derived by Qt from the item's text.
    if (!tooltip.isEmpty()) {
        action->setToolTip(tooltip);
    }
    return action;
}

}  // namespace

// The window deletes itself once closed and takes over the document, so both must be created with
// new and neither deleted by the caller while the window lives. pDoc must not be null.
CMainFrame::CMainFrame(CDispensDoc* pDoc) : m_pDoc(pDoc) {
    setObjectName(QStringLiteral("mainFrame"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_pDoc->setParent(this);
    // Held by the window, which it paces for as long as it lives.
    new dispens::FramePacer(this);
    OnCreate();
}

// The order matters: menus, toolbar and status bar use the actions, and the root directory box is
// placed in the toolbar, so each must exist before the step that needs it.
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
    resize(720, 480);
}

void CMainFrame::CreateActions() {
    m_pExitAction = MakeCommand(this, QStringLiteral("E&xit"), "actionExit",
                                QStringLiteral("Quit the application; prompts to save documents"),
                                QStringLiteral("Exit"));
    // Goes through close() rather than quitting directly, so closeEvent is asked here as well.
    connect(m_pExitAction, &QAction::triggered, this, &QWidget::close);

    m_pStatusBarAction = MakeCommand(this, QStringLiteral("&Status Bar"), "actionStatusBar",
                                     QStringLiteral("Show or hide the status bar"),
                                     QStringLiteral("Toggle StatusBar"));
    m_pStatusBarAction->setCheckable(true);
    // Checked to match a bar that starts out visible. The toggled signal is connected only later,
    // in CreateStatusBar, so this call does not touch the bar.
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
    // A main window offers a context menu for hiding its toolbars. Hiding this entry and blocking
    // the menu on the bar itself keep the toolbar, and the root directory in it, in sight.
    m_wndToolBar->toggleViewAction()->setVisible(false);
    m_wndToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_wndToolBar->addAction(m_pRootDirAction);
    m_wndToolBar->addAction(m_pAboutAction);
    m_wndToolBar->addSeparator();
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);

    // The root-directory command has a prompt but no tooltip; Qt would fall
    // back to the item's text, so its button swallows tooltip requests.
    if (QWidget* button = m_wndToolBar->widgetForAction(m_pRootDirAction)) {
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
    m_pTransfersPane = new QLabel(m_wndStatusBar);
    m_pTransfersPane->setObjectName(QStringLiteral("transfersPane"));
    m_pTransfersPane->setToolTip(QStringLiteral("Transfers running now, and their total rate"));
    // Permanent widgets sit at the right and stay visible while a prompt covers the idle text. The
    // lock-key panes are added after this one and so stand to its right.
    m_wndStatusBar->addPermanentWidget(m_pTransfersPane);
    m_pLockKeys = new dispens::LockKeyPanes(m_wndStatusBar);

    connect(m_pStatusBarAction, &QAction::toggled, m_wndStatusBar, &QWidget::setVisible);
}

void CMainFrame::CreateRootDirBox() {
    m_wndRootDir = new QLineEdit(m_wndToolBar);
    m_wndRootDir->setObjectName(QStringLiteral("rootDirBox"));
    m_wndRootDir->setFrame(false);
    m_wndRootDir->setReadOnly(true);
    m_wndRootDir->setFixedWidth(300);
    // Focus by click only: Tab skips the box, yet the operator can click into it to select and
    // copy the path, or to scroll one that is wider than the box.
    m_wndRootDir->setFocusPolicy(Qt::ClickFocus);

    m_fontRootDir = QApplication::font();
    m_fontRootDir.setStyleHint(QFont::SansSerif);
    // A size in pixels replaces the point size taken over from the application font, so the text
    // keeps its height in the box whatever that font's size is.
    m_fontRootDir.setPixelSize(13);
    m_fontRootDir.setWeight(QFont::Normal);
    m_wndRootDir->setFont(m_fontRootDir);

    // Appended after the separator that CreateToolBar added last, which sets the box apart from
    // the buttons.
    m_wndToolBar->addWidget(m_wndRootDir);
}

void CMainFrame::CreateClientArea() {
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("clientSplitter"));
    // Running and ended transfers, the graph and the log, all in sight at
    // once: an operator loading a fleet watches them together.
    m_pTransfers = new dispens::TransfersView(splitter);
    m_pHistory = new dispens::HistoryView(splitter);
    m_pGraph = new dispens::ThroughputGraph(splitter);
    m_pView = new CDispensView(splitter);
    // The splitter already took these widgets in as its children when they were made; adding them
    // again moves each to the end in turn, which fixes the order that the indices below refer to.
    splitter->addWidget(m_pTransfers);
    splitter->addWidget(m_pHistory);
    splitter->addWidget(m_pGraph);
    splitter->addWidget(m_pView);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 2);
    // With a factor of 0 the graph keeps its height when the window grows, and the other three
    // share the extra space.
    splitter->setStretchFactor(2, 0);
    splitter->setStretchFactor(3, 3);
    setCentralWidget(splitter);

    connect(m_pTransfers, &dispens::TransfersView::Refreshed, this,
            [this](std::int64_t nNowMs, const dispens::TransfersModel::Totals& totals) {
                // Every refresh adds a sample, even one with no new bytes, so that idle time shows
                // in the graph as well. It must stay outside the text comparison below.
                m_pGraph->AddSample(nNowMs, totals.nNewBytes);
                const QString text = QStringLiteral("%1 live, %2")
                                         .arg(totals.nLive)
                                         .arg(dispens::FormatRate(totals.dBytesPerSecond));
                // The pane is only touched when its text changes.
                if (m_pTransfersPane->text() != text) {
                    m_pTransfersPane->setText(text);
                }
            });
}

CDispensView* CMainFrame::GetActiveView() const {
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
        // The space keeps the path off the edge of the frameless box; the box's text is therefore
        // not the bare path and should not be read back as one.
        m_wndRootDir->setText(QLatin1Char(' ') + root);
    }
}

void CMainFrame::AddLogText(const QString& text) {
    if (CDispensView* view = GetActiveView()) {
        view->AppendText(text);
    }
}

// Empties the log view, despite its name: the status bar, the history and the running transfers
// are left as they are.
void CMainFrame::OnClearStatusText() {
    if (CDispensView* view = GetActiveView()) {
        view->ClearText();
    }
}

// Changes only the label, so a prompt showing at the moment stays until it is cleared. The tooltip
// repeats the text for when the label is too narrow to show it all.
void CMainFrame::SetIdleText(const QString& text) {
    m_pIdleText->setText(text);
    m_pIdleText->setToolTip(text);
}

// Accepting lets the window be deleted along with its document and panes, so pointers to any of
// them must not be kept past this point unless they are guarded, like the application's QPointer
// to the window.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_pDoc->CanCloseFrame(this)) {
        event->accept();
    } else {
        event->ignore();
    }
}

// Does not look at which object is watched: any widget this filter is installed on loses its
// tooltip. At present that is just the root directory button; all other events pass on unchanged.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
