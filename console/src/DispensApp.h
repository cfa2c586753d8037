#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include <kestrin/NetworkPolicy.h>
#include <kestrin/ServerPolicy.h>

#include "DispensBroker.h"

class CMainFrame;

namespace dispens {
class EventLoopPump;
}

// The application: one broker for the whole run, the main window, and the
// root directory's place in the profile. Build it after the QApplication;
// only one exists at a time.
class CDispensApp : public QObject {
    Q_OBJECT

  public:
    // nServicePort: the port the broker binds (-1: the "tftp"/"udp" service
    // entry, 0: any free port).
    explicit CDispensApp(int nServicePort = -1, QObject* parent = nullptr);
    ~CDispensApp() override;
    CDispensApp(const CDispensApp&) = delete;
    CDispensApp& operator=(const CDispensApp&) = delete;

    static CDispensApp* Instance();
    // The application's main window, if it has one.
    static CMainFrame* GetMainFrame();

    // Start-up: false when the program cannot run (a message was shown).
    bool InitInstance();
    // Runs the event loop until the main window has gone.
    int Run();
    // Writes the root back to the profile; the result is the exit code.
    int ExitInstance();

    void OnAppAbout();
    void OnServerRootDirectory();
    void OnEffectiveSettings();

    CDispensBroker& Broker() { return m_broker; }
    // The engine's pump, once InitInstance has made it.
    dispens::EventLoopPump* Pump() const { return m_pPump.get(); }
    // What the engine does beyond the base protocol; set before InitInstance.
    void SetPolicy(const kestrin::ServerPolicy& policy) { m_broker.SetPolicy(policy); }
    void SetNetworkPolicy(const kestrin::NetworkPolicy& network) {
        m_broker.SetNetworkPolicy(network);
    }
    CMainFrame* MainWnd() const;

  private:
    void OnFileNew();
    void LoadRootDirectory();
    void SaveRootDirectory();

    // Declared before the broker so that it is destroyed after it: the
    // handles the broker closes are freed by the loop's close callbacks.
    std::unique_ptr<dispens::EventLoopPump> m_pPump;
    CDispensBroker m_broker;
    QPointer<CMainFrame> m_pMainWnd;
    int m_nServicePort;
    // Until the root was loaded there is nothing of ours to write back, and
    // writing would wipe the stored root.
    bool m_bRootLoaded = false;
    int m_nExitCode = 0;
};
