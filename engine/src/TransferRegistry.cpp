/*
 * Keeps each live transfer in two structures that must agree: an owning list, newest first, and a
 * hash multimap from the client's address to a raw pointer. CreateTransfer fills both before it
 * starts the transfer, and Unlink empties both before it hands ownership out. The abort calls pick
 * a transfer from the list and ask it to finish; the list may change under them, so
 * AbortAllTransfers searches it afresh for each one.
 */
#include "TransferRegistry.h"

#include "TftpTransfer.h"
#include "kestrin/TftpFile.h"

namespace kestrin {

TransferRegistry::TransferRegistry() = default;

TransferRegistry::~TransferRegistry() = default;

// Packs family, port and address into bits 48 to 63, 32 to 47 and 0 to 31, so no two sources share
// a key. Port and address stay in network byte order, which is enough for equality.
TransferRegistry::PeerKey TransferRegistry::KeyOf(const sockaddr_in& addr) {
    return (static_cast<PeerKey>(addr.sin_family) << 48) |
           (static_cast<PeerKey>(addr.sin_port) << 32) | addr.sin_addr.s_addr;
}

bool TransferRegistry::IsTransferLive(const sockaddr_in* pFrom, const std::string& strPath,
                                      bool bRead) const {
    const auto [itBegin, itEnd] = m_byPeer.equal_range(KeyOf(*pFrom));
    for (auto it = itBegin; it != itEnd; ++it) {
        const CTftpTransfer& transfer = *it->second;
        if (transfer.IsRead() == bRead && transfer.GetFile().GetName() == strPath) {
            return true;
        }
    }
    return false;
}

void TransferRegistry::CreateTransfer(const sockaddr_in* pFrom, std::unique_ptr<CTftpFile> pFile,
                                      bool bRead, CKestrinBroker* pBroker,
                                      const std::string& strRequested,
                                      const core::Negotiation* pNegotiation) {
    auto pTransfer = std::make_unique<CTftpTransfer>(*this);
    if (!pTransfer->Init(pFrom, std::move(pFile), bRead, pBroker, strRequested, pNegotiation)) {
        return;  // the client's own time-out ends its attempt
    }
    // Taken before the move below, which leaves pTransfer null.
    CTftpTransfer& transfer = *pTransfer;
    m_lstTransfers.push_front(std::move(pTransfer));
    transfer.m_itRegistry = m_lstTransfers.begin();
    m_byPeer.emplace(KeyOf(transfer.GetPeer()), &transfer);
    // Comes last, since a monitor may abort the transfer from OnStart, and Unlink then needs both
    // the map entry and m_itRegistry.
    transfer.Start();
}

std::unique_ptr<CTftpTransfer> TransferRegistry::Unlink(CTftpTransfer& transfer) {
    const auto [itBegin, itEnd] = m_byPeer.equal_range(KeyOf(transfer.GetPeer()));
    for (auto it = itBegin; it != itEnd; ++it) {
        // One client may have several transfers under the same key, so the pointer decides.
        if (it->second == &transfer) {
            m_byPeer.erase(it);
            break;
        }
    }
    std::unique_ptr<CTftpTransfer> pTransfer = std::move(*transfer.m_itRegistry);
    m_lstTransfers.erase(transfer.m_itRegistry);
    return pTransfer;
}

CTftpTransfer* TransferRegistry::FirstLive(CMonitorClient* pMonitor, bool bAnyMonitor) const {
    for (const auto& pTransfer : m_lstTransfers) {
        if (!pTransfer->IsEnding() && (bAnyMonitor || pTransfer->GetMonitor() == pMonitor)) {
            return pTransfer.get();
        }
    }
    return nullptr;
}

bool TransferRegistry::AbortMonitoredTransfer(CMonitorClient* pMonitor) {
    CTftpTransfer* pTransfer = FirstLive(pMonitor, false);
    if (pTransfer == nullptr) {
        return false;
    }
    pTransfer->Finish(CKestrinBroker::eFinishAborted);
    return true;
}

void TransferRegistry::AbortAllTransfers() {
    if (m_bAbortingAll) {
        return;
    }
    m_bAbortingAll = true;
    // A transfer whose own callback asked for this ends once that callback
    // returns; it stays listed meanwhile, marked as ending, and is passed over.
    while (CTftpTransfer* pTransfer = FirstLive(nullptr, true)) {
        pTransfer->Finish(CKestrinBroker::eFinishAborted);
    }
    m_bAbortingAll = false;
}

}  // namespace kestrin
