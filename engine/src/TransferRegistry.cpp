#include "TransferRegistry.h"

#include <cstring>

#include "TftpTransfer.h"
#include "kestrin/TftpFile.h"

std::list<std::unique_ptr<CTftpTransfer>>& LiveTransfers() {
    static std::list<std::unique_ptr<CTftpTransfer>> g_lstTransfers;
    return g_lstTransfers;
}

bool IsTransferLive(const sockaddr_in* pFrom, const std::string& strPath, bool bRead) {
    for (const auto& pTransfer : LiveTransfers()) {
        const sockaddr_in& peer = pTransfer->GetPeer();
        // Field by field: the sockaddr's padding bytes are not the client's.
        if (peer.sin_family == pFrom->sin_family && peer.sin_port == pFrom->sin_port &&
            peer.sin_addr.s_addr == pFrom->sin_addr.s_addr && pTransfer->IsRead() == bRead &&
            pTransfer->GetFile().GetName() == strPath) {
            return true;
        }
    }
    return false;
}

void CreateTransfer(const sockaddr_in* pFrom, std::unique_ptr<CTftpFile> pFile, bool bRead,
                    CKestrinBroker* pBroker) {
    auto pTransfer = std::make_unique<CTftpTransfer>();
    if (!pTransfer->Init(pFrom, std::move(pFile), bRead, pBroker)) {
        return;  // the client's own time-out ends its attempt
    }
    auto& transfers = LiveTransfers();
    transfers.push_front(std::move(pTransfer));
    transfers.front()->m_itRegistry = transfers.begin();
    transfers.front()->Start();
}

bool AbortMonitoredTransfer(CMonitorClient* pMonitor) {
    for (const auto& pTransfer : LiveTransfers()) {
        if (pTransfer->GetMonitor() == pMonitor) {
            pTransfer->Finish(CKestrinBroker::eFinishAborted);
            return true;
        }
    }
    return false;
}

void AbortAllTransfers() {
    auto& transfers = LiveTransfers();
    while (!transfers.empty()) {
        transfers.front()->Finish(CKestrinBroker::eFinishAborted);
    }
}

void TransferTimerProc(unsigned nIdEvent) {
    for (const auto& pTransfer : LiveTransfers()) {
        if (pTransfer->GetTimerId() == nIdEvent) {
            pTransfer->HandleEvent(CTftpTransfer::EventKind::Timeout, nullptr, 0);
            return;
        }
    }
}
