/*
 * Runs the desktop program around one engine broker: start-up, the window's commands, and saving
 * at exit. InitInstance has to come first, then Run, then ExitInstance, which returns the code Run
 * kept. Settings flow from the profile into m_stored, are laid over the defaults, take the command
 * line on top and reach the broker through SetPolicy and SetNetworkPolicy. A change the open port
 * cannot take up replaces the whole broker in RestartService, so a pointer or reference into the
 * broker must not be kept across that call.
 */
#include "DispensApp.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <sstream>

#include "AboutDlg.h"
#include "DispensDoc.h"
#include "EventLoopPump.h"
#include "HistoryView.h"
#include "MainFrame.h"
#include "Profile.h"
#include "RootDirDlg.h"
#include "SettingsDlg.h"
#include "SetupFailureText.h"
#include "host/HostSettings.h"

namespace {

// The one application object, set by the constructor and cleared by the destructor; the static
// accessors give null outside that span.
CDispensApp* g_pApp = nullptr;

// Joined with a slash when read and written, giving the profile key "TftpRootDir/Dir".
const QString kRootSection = QStringLiteral("TftpRootDir");
const QString kRootKey = QStringLiteral("Dir");

// What the engine reads only when it opens the service port.
bool SameListener(const kestrin::NetworkPolicy& a, const kestrin::NetworkPolicy& b) {
    // A field missing from this comparison would change in the broker without the port being
    // opened again.
    return a.vecAddresses == b.vecAddresses && a.bDualStack == b.bDualStack &&
           a.bReplyFromArrival == b.bReplyFromArrival && a.bSinglePort == b.bSinglePort;
}

}  // namespace

CDispensApp::CDispensApp(int nServicePort, QObject* parent)
    : QObject(parent),
      m_pBroker(std::make_unique<CDispensBroker>()),
      m_nServicePort(nServicePort),
      m_stored(dispens::DefaultServingSettings()) {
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
    // Cleared only after the window is gone, so code run by the window's destruction can still
    // reach the application.
    g_pApp = nullptr;
}

CDispensApp* CDispensApp::Instance() {
    return g_pApp;
}

CMainFrame* CDispensApp::MainWnd() const {
    return m_pMainWnd;
}

// Null both before the application exists and while it has no window, so callers must test the
// result.
CMainFrame* CDispensApp::GetMainFrame() {
    return g_pApp ? g_pApp->MainWnd() : nullptr;
}

// Fails only when the event loop pump does not run. A port that cannot be opened still counts as
// started, and the window shows why; the window is therefore made before the service is set up.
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
    LoadServingSettings();

    // No request can arrive before the root is in place: the engine only
    // hears of them from the event loop, which runs after start-up.
    m_pBroker->SetServicePort(m_nServicePort);
    SetUpService();

    LoadRootDirectory();
    return true;
}

int CDispensApp::Run() {
    m_nExitCode = QApplication::exec();
    return m_nExitCode;
}

int CDispensApp::ExitInstance() {
    // Only what was loaded is written back: a start-up that stopped at the pump leaves the profile
    // as it was.
    if (m_bRootLoaded || m_bSettingsLoaded) {
        const auto profile = dispens::OpenProfile();
        if (m_bRootLoaded) {
            profile->setValue(kRootSection + QLatin1Char('/') + kRootKey,
                              QFile::decodeName(m_pBroker->GetRoot()));
        }
        // m_stored is saved, not the broker's policies, so command-line words stay out of the
        // profile unless the serving settings dialog is accepted with them in it.
        if (m_bSettingsLoaded) {
            dispens::SaveServingSettings(*profile, m_stored);
        }
        profile->sync();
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
    connect(m_pMainWnd, &CMainFrame::ServingSettingsCommand, this, &CDispensApp::OnServingSettings);
    connect(m_pMainWnd, &CMainFrame::OtherPortCommand, this, &CDispensApp::RestartService);
    m_pMainWnd->show();
}

// Three layers, the later one winning: the program's defaults, the profile, the command line.
// m_stored keeps the profile's layer alone.
void CDispensApp::LoadServingSettings() {
    m_stored = dispens::LoadServingSettings(*dispens::OpenProfile());
    m_bSettingsLoaded = true;

    using kestrin::host::HostProgram;
    kestrin::host::Settings settings = kestrin::host::DefaultSettings(HostProgram::Dispens);
    m_stored.ApplyTo(settings.policy, settings.network);
    if (!m_vecArgs.empty()) {
        // main() parsed these words already and stopped at any it could not
        // take: this pass only lays them over the profile's settings.
        std::vector<const char*> argv;
        // The pointers lead into the strings of m_vecArgs, which must stay unchanged until the
        // parse is over.
        argv.reserve(m_vecArgs.size());
        for (const std::string& strArg : m_vecArgs) {
            argv.push_back(strArg.c_str());
        }
        std::ostringstream out;
        std::ostringstream err;
        kestrin::host::ParseCommandLine(HostProgram::Dispens, DISPENS_VERSION,
                                        static_cast<int>(argv.size()), argv.data(), settings, out,
                                        err);
    }
    SetPolicy(settings.policy);
    SetNetworkPolicy(settings.network);
}

// The outcome is read back from the broker's status and error, not from Setup's return value. An
// empty failure text means success and shows as "Ready".
void CDispensApp::SetUpService() {
    m_pBroker->Setup();
    m_pPump->Rearm();
    if (!m_pMainWnd) {
        return;
    }
    const QString failure = dispens::SetupFailureText(*m_pBroker, m_nServicePort);
    m_pMainWnd->SetIdleText(failure.isEmpty() ? QStringLiteral("Ready") : failure);
    m_pMainWnd->ShowSetupHelp(
        dispens::SetupHelp(m_pBroker->GetStatus(), m_pBroker->GetSetupError(), m_nServicePort,
                           QCoreApplication::applicationFilePath(), m_nFallbackPort));
    ShowService();
}

void CDispensApp::ShowService() {
    if (!m_pMainWnd) {
        return;
    }
    // The listener is asked for its endpoints only while the service is ready; otherwise the
    // window gets an empty list.
    const bool bServing = m_pBroker->GetStatus() == CKestrinBroker::eSvcReady;
    m_pMainWnd->ShowService(
        m_pBroker->GetServicePort(),
        bServing ? m_pBroker->GetListener().GetEndpoints() : std::vector<platform::SocketAddress>(),
        m_pBroker->GetNetworkPolicy().bDualStack);
}

// Policies and root are copied out first because the old broker is destroyed before the new one is
// made.
void CDispensApp::RestartService(int nPort) {
    m_nServicePort = nPort;
    const kestrin::ServerPolicy policy = m_pBroker->GetPolicy();
    const kestrin::NetworkPolicy network = m_pBroker->GetNetworkPolicy();
    const std::string strRoot = m_pBroker->GetRoot();
    // Aborted here, they are logged and kept in the history; the broker's
    // destruction would end them unseen.
    m_pBroker->AbortAllClients();
    // The old sockets close before the new ones are bound to the same port.
    m_pBroker.reset();
    m_pBroker = std::make_unique<CDispensBroker>();
    // Set directly, not through our own SetPolicy: the copied policy already carries the refusal
    // sink, which points to this object and not to the old broker.
    m_pBroker->SetPolicy(policy);
    m_pBroker->SetNetworkPolicy(network);
    m_pBroker->SetServicePort(nPort);
    if (m_bRootLoaded) {
        m_pBroker->SetRoot(strRoot.c_str());
    }
    SetUpService();
}

// Puts our sink in front of the host's. If our own sink were taken for the host's, each refusal
// would call itself without end.
void CDispensApp::SetPolicy(const kestrin::ServerPolicy& policy) {
    kestrin::ServerPolicy ours = policy;
    // The broker's own policy handed back holds this sink already; the host's
    // sink stays the one it set.
    if (ours.onRefusal.target<RefusalSink>() == nullptr) {
        m_hostRefusal = ours.onRefusal;
    }
    ours.onRefusal = RefusalSink{this};
    m_pBroker->SetPolicy(ours);
}

void CDispensApp::SetNetworkPolicy(const kestrin::NetworkPolicy& network) {
    const bool bServing = m_pBroker->GetStatus() == CKestrinBroker::eSvcReady;
    // Compared before the new policy is stored, as afterwards both sides would be equal.
    // RestartService then carries the new policy over from the old broker.
    const bool bReopen = bServing && !SameListener(m_pBroker->GetNetworkPolicy(), network);
    m_pBroker->SetNetworkPolicy(network);
    if (bReopen) {
        // The port bound, not the one asked: 0 would take another one.
        RestartService(m_pBroker->GetServicePort());
    }
}

// The settings are laid over copies of the current policies, so whatever they do not cover keeps
// its value.
void CDispensApp::ApplyServingSettings(const dispens::ServingSettings& settings) {
    m_stored = settings;
    kestrin::ServerPolicy policy = m_pBroker->GetPolicy();
    kestrin::NetworkPolicy network = m_pBroker->GetNetworkPolicy();
    settings.ApplyTo(policy, network);
    SetPolicy(policy);
    SetNetworkPolicy(network);
}

void CDispensApp::RefusalSink::operator()(kestrin::ServerPolicy::Refusal eWhy,
                                          const char* pszClientIP, bool bRead,
                                          const char* pszName) const {
    // The host's sink may be empty. It is called first and does not depend on there being a
    // window.
    if (pApp->m_hostRefusal) {
        pApp->m_hostRefusal(eWhy, pszClientIP, bRead, pszName);
    }
    CMainFrame* pFrame = pApp->MainWnd();
    if (dispens::HistoryView* pHistory = pFrame ? pFrame->GetHistoryView() : nullptr) {
        pHistory->Model().AddRefusal(eWhy, QString::fromLatin1(pszClientIP), bRead,
                                     QString::fromLocal8Bit(pszName), QDateTime::currentDateTime());
    }
}

void CDispensApp::LoadRootDirectory() {
    QString root =
        dispens::OpenProfile()->value(kRootSection + QLatin1Char('/') + kRootKey).toString();
    // With nothing stored, the current directory serves as root, and ExitInstance then saves it
    // like a chosen one.
    if (root.isEmpty()) {
        root = QDir::currentPath();
    }
    m_pBroker->SetRoot(QFile::encodeName(root).constData());
    m_bRootLoaded = true;
    if (m_pMainWnd) {
        m_pMainWnd->ShowRootDirectory(root);
    }
}

void CDispensApp::OnAppAbout() {
    // Held by the window, so the box cannot outlive it.
    QPointer<CAboutDlg> pDlg = new CAboutDlg(m_pMainWnd);
    pDlg->exec();
    // If the window went while the box was open, the pointer is null by now and this deletes
    // nothing.
    delete pDlg;
}

void CDispensApp::OnEffectiveSettings() {
    QPointer<CSettingsDlg> pDlg = new CSettingsDlg(*m_pBroker, m_nServicePort, m_pMainWnd);
    pDlg->exec();
    delete pDlg;
}

// The dialog starts from the values in force, command line included, so accepting it makes them
// the stored ones.
void CDispensApp::OnServingSettings() {
    QPointer<CServingSettingsDlg> pDlg = new CServingSettingsDlg(
        dispens::ServingSettings::Of(m_pBroker->GetPolicy(), m_pBroker->GetNetworkPolicy()),
        m_pMainWnd);
    const int nResult = pDlg->exec();
    // The dialog was destroyed with its window during exec, so its settings can no longer be read.
    if (!pDlg) {
        return;
    }
    if (nResult == QDialog::Accepted) {
        ApplyServingSettings(pDlg->Settings());
    }
    delete pDlg;
}

void CDispensApp::OnServerRootDirectory() {
    QPointer<CRootDirDlg> pDlg = new CRootDirDlg(m_pMainWnd);
    pDlg->m_strRootDir = QFile::decodeName(m_pBroker->GetRoot());
    const int nResult = pDlg->exec();
    if (!pDlg) {
        return;
    }
    if (nResult == QDialog::Accepted) {
        // A new root needs no restart: the port stays open, and ExitInstance saves the root by
        // asking the broker for it.
        m_pBroker->SetRoot(QFile::encodeName(pDlg->m_strRootDir).constData());
        if (m_pMainWnd) {
            m_pMainWnd->ShowRootDirectory(pDlg->m_strRootDir);
        }
    }
    delete pDlg;
}
