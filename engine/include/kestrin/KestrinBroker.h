#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "kestrin/Dispenser.h"
#include "kestrin/Export.h"
#include "kestrin/NetworkPolicy.h"
#include "kestrin/ServerPolicy.h"

class CMonitorClient;
namespace kestrin {
struct TransferFacts;
}

// The host's entry to the engine. Construct it (no socket work), call Setup
// once to open the TFTP service port, give it the root directory with
// SetRoot, and run the event loop. Derive from it to observe transfers.
//
// The destructor is deliberately not virtual: a host destroys its broker
// through its own type. Destroying a ready broker aborts every live transfer;
// while it runs, only this class's (empty) OnClientDone is in force.
class KESTRIN_EXPORT CKestrinBroker {
  public:
    enum eSvcSetupStatus : int {
        eSvcNotReady = 1,
        eSvcReady = 2,
        eSvcPortInUse = 3,
        eSvcSetupFailed = 4,
    };

    enum eSvcMonitorStatus : int {
        eMonitorAdded = 1,
        eMonitorDuplicate = 2,
        eMonitorSvcNotReady = 3,
        eMonitorNoMemory = 4,
    };

    enum eClientFinishStatus : int {
        eFinishSuccess = 1,
        eFinishStateError = 2,
        eFinishSyncError = 3,
        eFinishTimeout = 4,
        eFinishAborted = 5,
        // The file could not be read or written (for instance a full disk).
        // The client was sent an ERROR packet and an upload was discarded.
        eFinishFileError = 6,
        // Under the option policy: the client ended the exchange after the
        // server's option acknowledgement, before any data. Network-boot
        // firmware asks for a file's size this way; it is not a failure.
        eFinishSizeQuery = 7,
    };

    CKestrinBroker();
    ~CKestrinBroker();
    CKestrinBroker(const CKestrinBroker&) = delete;
    CKestrinBroker& operator=(const CKestrinBroker&) = delete;

    // Opens the service port; a second call returns the state unchanged.
    eSvcSetupStatus Setup();
    eSvcSetupStatus GetStatus() const { return m_eStatus; }

    // The port Setup binds: -1 (the default) looks up the "tftp"/"udp"
    // service entry, 0 takes any free port. Call before Setup.
    void SetServicePort(int nPort) { m_Listener.SetServicePort(nPort); }
    // Lets other processes of this user serve the same port, each with a
    // broker of its own (SO_REUSEPORT): the kernel keeps every client
    // address and port on one of them. Call before Setup.
    void SetServicePortShared(bool bShared) { m_Listener.SetServicePortShared(bShared); }
    // Serves this already bound IPv4 UDP socket (one that socket activation
    // handed over) instead of binding the service port: Setup then binds
    // nothing and ignores the port settings. The broker owns the descriptor
    // from Setup on. A descriptor that is not a bound IPv4 UDP socket fails
    // Setup with GetSetupError() -ENOTSOCK, -EPROTOTYPE, -EAFNOSUPPORT or
    // -EDESTADDRREQ. Call before Setup; -1 (the default) binds as before.
    void SetServiceSocket(int fd) { m_Listener.SetServiceSocket(fd); }
    // The port bound by a successful Setup, else 0.
    std::uint16_t GetServicePort() const { return m_Listener.GetLocalPort(); }
    // Why the last Setup failed, as a negative errno (0: no failure).
    int GetSetupError() const { return m_Listener.GetSetupError(); }

    // The request listener this broker contains.
    CDispenser& GetListener() { return m_Listener; }
    const CDispenser& GetListener() const { return m_Listener; }

    // What the engine does beyond the base protocol (the default: nothing).
    // Applies to requests that arrive afterwards.
    void SetPolicy(const kestrin::ServerPolicy& policy) { m_Listener.SetPolicy(policy); }
    const kestrin::ServerPolicy& GetPolicy() const { return m_Listener.GetPolicy(); }

    // Where and to whom the engine serves (the default: every IPv4 address,
    // every client). Call before Setup.
    void SetNetworkPolicy(const kestrin::NetworkPolicy& policy) {
        m_Listener.SetNetworkPolicy(policy);
    }
    const kestrin::NetworkPolicy& GetNetworkPolicy() const { return m_Listener.GetNetworkPolicy(); }

    void SetRoot(const char* pszRoot) { m_Listener.SetServerRoot(pszRoot); }
    const char* GetRoot() const { return m_Listener.GetServerRoot(); }

    eSvcMonitorStatus AddClientMonitor(CMonitorClient* pMonitor);
    bool RemoveClientMonitor(CMonitorClient* pMonitor);
    void RemoveAllClientMonitors();
    // Aborts the newest live transfer that uses this registered monitor and,
    // with bRemove, unregisters it. Returns 1 if a transfer was aborted.
    int AbortClient(CMonitorClient* pMonitor, bool bRemove);
    // Aborts every live transfer, newest first, each reported to its monitor
    // and to OnClientDone as eFinishAborted. A host that logs transfers calls
    // it before destroying the broker, whose own aborts it would not hear.
    void AbortAllClients();
    // The transfers of this broker that are running now.
    std::size_t GetLiveTransferCount() const;
    // Bytes the windows of the live downloads under the option policy hold
    // now, and the bytes they reserved when they were negotiated: the most
    // they can hold, which the policy's nWindowMemoryMax bounds. A transfer's
    // share of both is gone before the host hears of its end.
    std::uint64_t GetWindowMemory() const;
    std::uint64_t GetWindowMemoryReserved() const;

    // A transfer is about to start; the result is the monitor it will notify
    // (the default: the first registered one that matches), or nullptr.
    virtual CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                               const char* pszFileName, unsigned long dwFileSize);
    // What the engine knows of each transfer, for hosts that record, count
    // or show them; by default nothing is done. Every transfer, with or
    // without a monitor, reports its start (before its first packet and
    // before its monitor's OnStart) and its end (after its monitor's OnStop,
    // before OnClientDone). The facts live as long as the transfer.
    virtual void OnTransferStart(const kestrin::TransferFacts& facts);
    virtual void OnTransferEnd(const kestrin::TransferFacts& facts, eClientFinishStatus eStatus);
    // A transfer has ended, after its monitor's OnStop.
    virtual void OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq,
                              const char* pszFileName, eClientFinishStatus eStatus,
                              CMonitorClient* pMonitor);

  private:
    CMonitorClient* FindMonitor(const CMonitorClient* pProbe) const;

    eSvcSetupStatus m_eStatus = eSvcNotReady;
    std::list<CMonitorClient*> m_lstMonitors;  // newest first, not owned
    CDispenser m_Listener;
};
