#pragma once

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <vector>

#include <kestrin/platform/SocketAddress.h>

class CDispensDoc;
class CDispensView;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSettings;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QToolBar;

namespace dispens {
class HistoryView;
class LockKeyPanes;
class ReachPane;
class ThroughputGraph;
class TransfersView;
struct SetupFailureHelp;
}  // namespace dispens

// The console's one window: menu, toolbar with the root-directory box, and
// a splitter with the live transfers on top, the throughput graph under
// them and, below, the history and the log as two tabs; the status bar with
// where the service is reached, the live count and total rate. When the
// service port cannot be opened, a notice above the tables says why and
// what helps. The window first opens at a size that shows every column of
// the tables where the screen has room; its geometry, the splitter, the tab
// and the columns come back from the profile after that.
class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    explicit CMainFrame(CDispensDoc* pDoc);

    // Shows the root in the toolbar box after one blank.
    void ShowRootDirectory(const QString& root);
    // Appends to the log if the frame still has its view, else drops the
    // text.
    void AddLogText(const QString& text);
    void OnClearStatusText();

    // What the message pane shows while no command prompt is up.
    void SetIdleText(const QString& text);
    // The notice of why the service port could not be opened; an empty
    // help's text hides it.
    void ShowSetupHelp(const dispens::SetupFailureHelp& help);
    // Where the service listens, for the status bar; no endpoints: it does
    // not.
    void ShowService(std::uint16_t nPort, std::vector<platform::SocketAddress> endpoints,
                     bool bDualStack);

    // The size the window opens at without a stored one: every column of
    // the tables with room for the file names, within the screen's free
    // area.
    void FitToScreen();
    // The window's geometry, splitter, tab and columns, in the profile's
    // [Window] section.
    void SaveLayout(QSettings& profile) const;
    // False, with nothing changed, when the profile has no geometry.
    bool RestoreLayout(const QSettings& profile);

    CDispensView* GetActiveView() const;
    dispens::TransfersView* GetTransfersView() const;
    dispens::HistoryView* GetHistoryView() const;
    dispens::ThroughputGraph* GetThroughputGraph() const;
    dispens::ReachPane* GetReachPane() const { return m_pReach; }

    // No menu for hiding the toolbar: it stays in place.
    QMenu* createPopupMenu() override { return nullptr; }

  signals:
    void ServerRootDirectoryCommand();
    void AppAboutCommand();
    void EffectiveSettingsCommand();
    void ServingSettingsCommand();
    // Serve on this port for this run: the notice's offer.
    void OtherPortCommand(int nPort);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnCreate();
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateRootDirBox();
    void CreateClientArea();
    void CreateNotice();
    // The history's tab names failures and refusals that arrived while the
    // log was in front.
    void CountUnseenProblem();
    void UpdateHistoryTab();

    CDispensDoc* m_pDoc;
    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    QLineEdit* m_wndRootDir = nullptr;
    QFont m_fontRootDir;

    QLabel* m_pIdleText = nullptr;
    dispens::LockKeyPanes* m_pLockKeys = nullptr;
    QPointer<CDispensView> m_pView;
    QPointer<dispens::TransfersView> m_pTransfers;
    QPointer<dispens::HistoryView> m_pHistory;
    dispens::ThroughputGraph* m_pGraph = nullptr;
    QLabel* m_pTransfersPane = nullptr;
    dispens::ReachPane* m_pReach = nullptr;
    QSplitter* m_pSplitter = nullptr;
    QTabWidget* m_pTabs = nullptr;
    int m_nUnseenProblems = 0;
    QFrame* m_pNotice = nullptr;
    QLabel* m_pNoticeText = nullptr;
    QPushButton* m_pOtherPort = nullptr;
    int m_nOtherPort = 0;

    QAction* m_pExitAction = nullptr;
    QAction* m_pStatusBarAction = nullptr;
    QAction* m_pClearAction = nullptr;
    QAction* m_pRootDirAction = nullptr;
    QAction* m_pAboutAction = nullptr;
    QAction* m_pSettingsAction = nullptr;
    QAction* m_pServingAction = nullptr;
};
