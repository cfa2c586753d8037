#include "DispensApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>

#include "AboutDlg.h"
#include "DispensDoc.h"
#include "EventLoopPump.h"
#include "MainFrame.h"
#include "Profile.h"
#include "RootDirDlg.h"
#include "SettingsDlg.h"
#include "SetupFailureText.h"

namespace {

CDispensApp* g_pApp = nullptr;

const QString kRootSection = QStringLiteral("TftpRootDir");
const QString kRootKey = QStringLiteral("Dir");

}  // namespace

CDispensApp::CDispensApp(int nServicePort, QObject* parent)
    : QObject(parent), m_nServicePort(nServicePort) {
    // The icons are linked in from a static library, which Qt does not
    // register by itself.
    Q_INIT_RESOURCE(dispens);
    setObjectName(QStringLiteral("dispensApp"));
    Q_ASSERT(g_pApp == nullptr);
    g_pApp = this;
}

CDispensApp::~CDispensApp() {
    // The window goes before the broker: the broker's destruction aborts the
    // transfers still running, and nobody is left to log them.
    delete m_pMainWnd;
    g_pApp = nullptr;
}

CDispensApp* CDispensApp::Instance() {
    return g_pApp;
}

CMainFrame* CDispensApp::MainWnd() const {
    return m_pMainWnd;
}

CMainFrame* CDispensApp::GetMainFrame() {
    return g_pApp ? g_pApp->MainWnd() : nullptr;
}

bool CDispensApp::InitInstance() {
    m_pPump = std::make_unique<dispens::EventLoopPump>();
    if (!m_pPump->IsRunning()) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("dispens"),
                        QStringLiteral("Windows sockets initialization failed."), QMessageBox::Ok);
        box.setObjectName(QStringLiteral("startupFailureBox"));
        box.exec();
        return false;
    }

    OnFileNew();

    // No request can arrive before the root is in place: the engine only
    // hears of them from the event loop, which runs after start-up.
    m_broker.SetServicePort(m_nServicePort);
    m_broker.Setup();
    m_pPump->Rearm();
    if (m_pMainWnd) {
        const QString failure = dispens::SetupFailureText(m_broker, m_nServicePort);
        if (!failure.isEmpty()) {
            m_pMainWnd->SetIdleText(failure);
        }
    }

    LoadRootDirectory();
    return true;
}

int CDispensApp::Run() {
    m_nExitCode = QApplication::exec();
    return m_nExitCode;
}

int CDispensApp::ExitInstance() {
    if (m_bRootLoaded) {
        SaveRootDirectory();
    }
    return m_nExitCode;
}

void CDispensApp::OnFileNew() {
    auto* pDoc = new CDispensDoc;
    if (!pDoc->OnNewDocument()) {
        delete pDoc;
        return;
    }
    m_pMainWnd = new CMainFrame(pDoc);
    connect(m_pMainWnd, &CMainFrame::ServerRootDirectoryCommand, this,
            &CDispensApp::OnServerRootDirectory);
    connect(m_pMainWnd, &CMainFrame::AppAboutCommand, this, &CDispensApp::OnAppAbout);
    connect(m_pMainWnd, &CMainFrame::EffectiveSettingsCommand, this,
            &CDispensApp::OnEffectiveSettings);
    m_pMainWnd->show();
}

void CDispensApp::LoadRootDirectory() {
    QString root =
        dispens::OpenProfile()->value(kRootSection + QLatin1Char('/') + kRootKey).toString();
    if (root.isEmpty()) {
        root = QDir::currentPath();
    }
    m_broker.SetRoot(QFile::encodeName(root).constData());
    m_bRootLoaded = true;
    if (m_pMainWnd) {
        m_pMainWnd->ShowRootDirectory(root);
    }
}

void CDispensApp::SaveRootDirectory() {
    auto profile = dispens::OpenProfile();
    profile->setValue(kRootSection + QLatin1Char('/') + kRootKey,
                      QFile::decodeName(m_broker.GetRoot()));
    profile->sync();
}

void CDispensApp::OnAppAbout() {
    // Held by the window, so the box cannot outlive it.
    QPointer<CAboutDlg> pDlg = new CAboutDlg(m_pMainWnd);
    pDlg->exec();
    delete pDlg;
}

void CDispensApp::OnEffectiveSettings() {
    QPointer<CSettingsDlg> pDlg = new CSettingsDlg(m_broker, m_nServicePort, m_pMainWnd);
    pDlg->exec();
    delete pDlg;
}

void CDispensApp::OnServerRootDirectory() {
    QPointer<CRootDirDlg> pDlg = new CRootDirDlg(m_pMainWnd);
    pDlg->m_strRootDir = QFile::decodeName(m_broker.GetRoot());
    const int nResult = pDlg->exec();
    if (!pDlg) {
        return;
    }
    if (nResult == QDialog::Accepted) {
        m_broker.SetRoot(QFile::encodeName(pDlg->m_strRootDir).constData());
        if (m_pMainWnd) {
            m_pMainWnd->ShowRootDirectory(pDlg->m_strRootDir);
        }
    }
    delete pDlg;
}
