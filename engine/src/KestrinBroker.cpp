/*
 * Keeps the list of registered monitors and passes service control on to the listener and its
 * transfers. Setup has to succeed before a monitor can be added; each later client request is then
 * matched against the list. The list holds plain pointers and deletes none of them, so a monitor
 * must outlive its registration.
 */
#include "kestrin/KestrinBroker.h"

#include <algorithm>
#include <new>

#include "TransferRegistry.h"
#include "kestrin/MonitorClient.h"

CKestrinBroker::CKestrinBroker() = default;

CKestrinBroker::~CKestrinBroker() {
    // Virtual calls made from here reach this class's own OnClientDone, so a
    // derived host hears nothing of these aborts; the monitors do.
    if (m_eStatus == eSvcReady) {
        m_Listener.GetTransfers().AbortAllTransfers();
        RemoveAllClientMonitors();
    }
}

CKestrinBroker::eSvcSetupStatus CKestrinBroker::Setup() {
    // A second call after success leaves the running listener alone; after a failure the call
    // tries again.
    if (m_eStatus == eSvcReady) {
        return m_eStatus;
    }
    switch (m_Listener.Setup(this)) {
        case CDispenser::eSetupOpen:
            m_eStatus = eSvcReady;
            break;
        case CDispenser::eSetupPortInUse:
            m_eStatus = eSvcPortInUse;
            break;
        default:
            m_eStatus = eSvcSetupFailed;
            break;
    }
    return m_eStatus;
}

CKestrinBroker::eSvcMonitorStatus CKestrinBroker::AddClientMonitor(CMonitorClient* pMonitor) {
    if (m_eStatus != eSvcReady) {
        return eMonitorSvcNotReady;
    }
    // The listed monitors' Compare decides what counts as a duplicate, so a different object can
    // be refused too.
    if (FindMonitor(pMonitor) != nullptr) {
        return eMonitorDuplicate;
    }
    try {
        m_lstMonitors.push_front(pMonitor);
    } catch (const std::bad_alloc&) {
        return eMonitorNoMemory;
    }
    return eMonitorAdded;
}

bool CKestrinBroker::RemoveClientMonitor(CMonitorClient* pMonitor) {
    for (auto it = m_lstMonitors.begin(); it != m_lstMonitors.end(); ++it) {
        if (*it == pMonitor) {
            // The erase invalidates the iterator, so the loop must end here.
            m_lstMonitors.erase(it);
            return true;
        }
    }
    return false;
}

void CKestrinBroker::RemoveAllClientMonitors() {
    m_lstMonitors.clear();
}

int CKestrinBroker::AbortClient(CMonitorClient* pMonitor, bool bRemove) {
    // Matches by address, as removal does, unlike the Compare used when adding: an equal but
    // separate object aborts nothing and returns 0.
    if (std::find(m_lstMonitors.begin(), m_lstMonitors.end(), pMonitor) == m_lstMonitors.end()) {
        return 0;
    }
    const bool bAborted = m_Listener.GetTransfers().AbortMonitoredTransfer(pMonitor);
    // Looked up again: the abort's notifications may have changed the list.
    if (bRemove) {
        RemoveClientMonitor(pMonitor);
    }
    return bAborted ? 1 : 0;
}

void CKestrinBroker::AbortAllClients() {
    m_Listener.GetTransfers().AbortAllTransfers();
}

std::size_t CKestrinBroker::GetLiveTransferCount() const {
    return m_Listener.GetTransfers().size();
}

std::uint64_t CKestrinBroker::GetWindowMemory() const {
    return m_Listener.GetTransfers().GetWindowMemory().Held();
}

std::uint64_t CKestrinBroker::GetWindowMemoryReserved() const {
    return m_Listener.GetTransfers().GetWindowMemory().Reserved();
}

CMonitorClient* CKestrinBroker::FindMonitor(const CMonitorClient* pProbe) const {
    // New monitors go to the front, so when several match, the latest added wins.
    for (CMonitorClient* pMonitor : m_lstMonitors) {
        if (pMonitor->Compare(pProbe)) {
            return pMonitor;
        }
    }
    return nullptr;
}

CMonitorClient* CKestrinBroker::OnNewClientRequest(const char* pszClientIP, bool bAscii,
                                                   bool bReadReq, const char* pszFileName,
                                                   unsigned long /*dwFileSize*/) {
    // The probe lives only for this call; what is returned is the registered monitor that matched
    // it, or null if none did. The file size plays no part in the match.
    const CMonitorClient probe(pszClientIP, bAscii, bReadReq, pszFileName);
    return FindMonitor(&probe);
}

// The notification hooks do nothing here; a derived host overrides those it needs.
void CKestrinBroker::OnTransferStart(const kestrin::TransferFacts&) {}

void CKestrinBroker::OnTransferEnd(const kestrin::TransferFacts&, eClientFinishStatus) {}

void CKestrinBroker::OnClientDone(const char*, bool, bool, const char*, eClientFinishStatus,
                                  CMonitorClient*) {}
