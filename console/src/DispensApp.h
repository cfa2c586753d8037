#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kestrin/NetworkPolicy.h>
#include <kestrin/ServerPolicy.h>

#include "DispensBroker.h"
#include "ServingSettings.h"

class CMainFrame;

namespace dispens {
class EventLoopPump;
}

// The application: the broker that serves, the main window, and what the
// profile keeps of them (the root directory and the serving settings). Build
// it after the QApplication; only one exists at a time.
class CDispensApp : public QObject {
    Q_OBJECT

  public:
    // The port the window offers to serve on for a run when the service port
    // cannot be opened.
    static constexpr int kFallbackPort = 6969;

    // nServicePort: the port the broker binds (-1: the "tftp"/"udp" service
    // entry, 0: any free port).
    explicit CDispensApp(int nServicePort = -1, QObject* parent = nullptr);
    ~CDispensApp() override;
    CDispensApp(const CDispensApp&) = delete;
    CDispensApp& operator=(const CDispensApp&) = delete;

    static CDispensApp* Instance();
    // The application's main window, if it has one.
    static CMainFrame* GetMainFrame();

    // The words the program was started with, argv[0] first, which
    // InitInstance lays over the profile's serving settings as kestrind lays
    // them over its configuration file: a flag given wins, for this run
    // only. Set before InitInstance; the words were checked already.
    void SetCommandLine(std::vector<std::string> args) { m_vecArgs = std::move(args); }

    // Start-up: false when the program cannot run (a message was shown).
    bool InitInstance();
    // Runs the event loop until the main window has gone.
    int Run();
    // Writes the root and the serving settings back to the profile; the
    // result is the exit code.
    int ExitInstance();

    void OnAppAbout();
    void OnServerRootDirectory();
    void OnEffectiveSettings();
    void OnServingSettings();

    CDispensBroker& Broker() { return *m_pBroker; }
    // The engine's pump, once InitInstance has made it.
    dispens::EventLoopPump* Pump() const { return m_pPump.get(); }
    // What the engine does beyond the base protocol, for the requests that
    // arrive from now on (InitInstance sets the profile's and the command
    // line's). The policy's own onRefusal is kept and still told of every
    // refusal; the history is told after it.
    void SetPolicy(const kestrin::ServerPolicy& policy);
    // Where and to whom the engine serves. Once serving, a change of what
    // the service port's sockets are opened with (addresses, dual stack,
    // arrival addresses, one port for every transfer) opens them anew.
    void SetNetworkPolicy(const kestrin::NetworkPolicy& network);

    // The switches of the settings dialog: in force for the next requests
    // (opening the service port anew where the engine needs that), and
    // written to the profile at exit.
    void ApplyServingSettings(const dispens::ServingSettings& settings);
    // What the profile will keep: as read at start, or as last applied.
    const dispens::ServingSettings& StoredServingSettings() const { return m_stored; }

    // Opens the service port anew on nPort for this run, with the root and
    // policies in force; the transfers that run are aborted first, each
    // logged as such.
    void RestartService(int nPort);
    // The port the window offers when the service port cannot be opened.
    void SetFallbackPort(int nPort) { m_nFallbackPort = nPort; }

    CMainFrame* MainWnd() const;

  private:
    // The sink the engine tells of refusals: the host's own sink first, if
    // one was set, then the history.
    struct RefusalSink {
        CDispensApp* pApp;
        void operator()(kestrin::ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                        const char* pszName) const;
    };
    using RefusalCallback =
        std::function<void(kestrin::ServerPolicy::Refusal, const char*, bool, const char*)>;

    void OnFileNew();
    void LoadServingSettings();
    void LoadRootDirectory();
    void SetUpService();
    // Tells the window whether and where the service listens.
    void ShowService();

    // Declared before the broker so that it is destroyed after it: the
    // handles the broker closes are freed by the loop's close callbacks.
    std::unique_ptr<dispens::EventLoopPump> m_pPump;
    std::unique_ptr<CDispensBroker> m_pBroker;
    QPointer<CMainFrame> m_pMainWnd;
    int m_nServicePort;
    int m_nFallbackPort = kFallbackPort;
    std::vector<std::string> m_vecArgs;
    dispens::ServingSettings m_stored;
    RefusalCallback m_hostRefusal;
    // Until the root was loaded there is nothing of ours to write back, and
    // writing would wipe the stored root; the same for the settings.
    bool m_bRootLoaded = false;
    bool m_bSettingsLoaded = false;
    int m_nExitCode = 0;
};
