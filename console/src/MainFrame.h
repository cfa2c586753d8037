#pragma once

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class CDispensDoc;
class CDispensView;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QStatusBar;
class QToolBar;

namespace dispens {
class HistoryView;
class LockKeyPanes;
class ThroughputGraph;
class TransfersView;
}  // namespace dispens

// The console's one window: menu, toolbar with the root-directory box, the
// live transfers, the ended ones, the throughput graph and the log, one
// above the other, and the status bar with the live count and total rate.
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

    CDispensView* GetActiveView() const;
    dispens::TransfersView* GetTransfersView() const;
    dispens::HistoryView* GetHistoryView() const;
    dispens::ThroughputGraph* GetThroughputGraph() const;

    // No menu for hiding the toolbar: it stays in place.
    QMenu* createPopupMenu() override { return nullptr; }

  signals:
    void ServerRootDirectoryCommand();
    void AppAboutCommand();
    void EffectiveSettingsCommand();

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

    QAction* m_pExitAction = nullptr;
    QAction* m_pStatusBarAction = nullptr;
    QAction* m_pClearAction = nullptr;
    QAction* m_pRootDirAction = nullptr;
    QAction* m_pAboutAction = nullptr;
    QAction* m_pSettingsAction = nullptr;
};
