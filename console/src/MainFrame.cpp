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
#include "LockKeyPanes.h"
#include "TransfersView.h"

namespace {

// A command as the menu and toolbar show it: its prompt goes to the status
// bar while the item is under the mouse, its tooltip (if any) to the button.
QAction* MakeCommand(QObject* parent, const QString& text, const char* name, const QString& prompt,
                     const QString& tooltip = {}) {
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
    setAttribute(Qt::WA_DeleteOnClose);
    m_pDoc->setParent(this);
    OnCreate();
}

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
    connect(m_pExitAction, &QAction::triggered, this, &QWidget::close);

    m_pStatusBarAction = MakeCommand(this, QStringLiteral("&Status Bar"), "actionStatusBar",
                                     QStringLiteral("Show or hide the status bar"),
                                     QStringLiteral("Toggle StatusBar"));
    m_pStatusBarAction->setCheckable(true);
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
    m_pLockKeys = new dispens::LockKeyPanes(m_wndStatusBar);

    connect(m_pStatusBarAction, &QAction::toggled, m_wndStatusBar, &QWidget::setVisible);
}

void CMainFrame::CreateRootDirBox() {
    m_wndRootDir = new QLineEdit(m_wndToolBar);
    m_wndRootDir->setObjectName(QStringLiteral("rootDirBox"));
    m_wndRootDir->setFrame(false);
    m_wndRootDir->setReadOnly(true);
    m_wndRootDir->setFixedWidth(300);
    m_wndRootDir->setFocusPolicy(Qt::ClickFocus);

    m_fontRootDir = QApplication::font();
    m_fontRootDir.setStyleHint(QFont::SansSerif);
    m_fontRootDir.setPixelSize(13);
    m_fontRootDir.setWeight(QFont::Normal);
    m_wndRootDir->setFont(m_fontRootDir);

    m_wndToolBar->addWidget(m_wndRootDir);
}

void CMainFrame::CreateClientArea() {
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("clientSplitter"));
    m_pTransfers = new dispens::TransfersView(splitter);
    m_pView = new CDispensView(splitter);
    splitter->addWidget(m_pTransfers);
    splitter->addWidget(m_pView);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    setCentralWidget(splitter);
}

CDispensView* CMainFrame::GetActiveView() const {
    return m_pView;
}

dispens::TransfersView* CMainFrame::GetTransfersView() const {
    return m_pTransfers;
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

void CMainFrame::OnClearStatusText() {
    if (CDispensView* view = GetActiveView()) {
        view->ClearText();
    }
}

void CMainFrame::SetIdleText(const QString& text) {
    m_pIdleText->setText(text);
    m_pIdleText->setToolTip(text);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_pDoc->CanCloseFrame(this)) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
