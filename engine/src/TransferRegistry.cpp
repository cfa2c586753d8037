/*
 * Keeps a server's running transfers in three structures that must agree: a list that owns them, a
 * multimap from client address and port to transfer, and a count per client host. CreateTransfer
 * initialises a transfer, enters it in all three through List and only then starts it; Unlink
 * undoes those entries and hands ownership back. The abort calls pick a transfer with FirstLive
 * and end it through its own Finish. A separate time budget limits answers to strangers.
 */
#include "TransferRegistry.h"

#include <algorithm>

#include "TftpTransfer.h"
#include "kestrin/TftpFile.h"

namespace kestrin {

// Defined here, where CTftpTransfer is a complete type: the list's unique_ptr members need that to
// destroy their transfers, and the header only declares the class.
TransferRegistry::TransferRegistry() = default;

TransferRegistry::~TransferRegistry() = default;

// One source can have several transfers, so its whole range is searched. One that is ending but
// still listed counts too.
bool TransferRegistry::IsTransferLive(const platform::SocketAddress& from,
                                      const std::string& strPath, bool bRead) const {
    const auto [itBegin, itEnd] = m_byPeer.equal_range(from);
    for (auto it = itBegin; it != itEnd; ++it) {
        const CTftpTransfer& transfer = *it->second;
        if (transfer.IsRead() == bRead && transfer.GetFile().GetName() == strPath) {
            return true;
        }
    }
    return false;
}

CTftpTransfer* TransferRegistry::FindTransfer(const platform::SocketAddress& from) const {
    const auto it = m_byPeer.find(from);
    return it != m_byPeer.end() ? it->second : nullptr;
}

std::size_t TransferRegistry::CountFrom(const platform::SocketAddress& from) const {
    const auto it = m_perHost.find(from);
    return it != m_perHost.end() ? it->second : 0;
}

int TransferRegistry::CreateTransfer(const TransferEndpoint& endpoint,
                                     std::unique_ptr<CTftpFile> pFile, bool bRead,
                                     CKestrinBroker* pBroker, const std::string& strRequested,
                                     const core::Negotiation* pNegotiation) {
    auto pTransfer = std::make_unique<CTftpTransfer>(*this);
    if (const int nError =
            pTransfer->Init(endpoint, std::move(pFile), bRead, pBroker, strRequested, pNegotiation);
        nError != 0) {
        return nError;
    }
    // The reference outlives the move of the pointer, since the object itself stays where it is.
    // Once Start is called it must not be used again: a transfer can end in its first step, for
    // example when the file cannot be read.
    CTftpTransfer& transfer = *pTransfer;
    List(std::move(pTransfer));
    transfer.Start();
    return 0;
}

void TransferRegistry::List(std::unique_ptr<CTftpTransfer> pTransfer) {
    // Every entry is made before the transfer counts as listed: an
    // allocation that fails on the way leaves the registry as it was, and
    // the transfer, not yet started, goes with the exception.
    CTftpTransfer& transfer = *pTransfer;
    const auto itHost = m_perHost.try_emplace(transfer.GetPeer(), 0).first;
    try {
        const auto itPeer = m_byPeer.emplace(transfer.GetPeer(), &transfer);
        try {
            m_lstTransfers.push_front(std::move(pTransfer));
        } catch (...) {
            m_byPeer.erase(itPeer);
            throw;
        }
    } catch (...) {
        // A count of zero means this call made the entry, as Unlink erases a host whose count
        // falls to zero.
        if (itHost->second == 0) {
            m_perHost.erase(itHost);
        }
        throw;
    }
    ++itHost->second;
    transfer.m_itRegistry = m_lstTransfers.begin();
}

std::unique_ptr<CTftpTransfer> TransferRegistry::Unlink(CTftpTransfer& transfer) {
    const auto [itBegin, itEnd] = m_byPeer.equal_range(transfer.GetPeer());
    for (auto it = itBegin; it != itEnd; ++it) {
        if (it->second == &transfer) {
            m_byPeer.erase(it);
            break;
        }
    }
    if (const auto it = m_perHost.find(transfer.GetPeer());
        it != m_perHost.end() && --it->second == 0) {
        m_perHost.erase(it);
    }
    // Ownership leaves the node before the node is erased, or the erase would destroy the
    // transfer. Its m_itRegistry is invalid from here on, so a transfer can be unlinked only once.
    std::unique_ptr<CTftpTransfer> pTransfer = std::move(*transfer.m_itRegistry);
    m_lstTransfers.erase(transfer.m_itRegistry);
    return pTransfer;
}

// Each answer pushes the paid-until time 100 ms on, and it may run at most 2000 ms ahead of now.
// From idle at 10000, twenty answers bring it to 12000; the next would need 12100 and is refused
// until 10100. A refusal costs nothing.
bool TransferRegistry::MayAnswerStranger(std::uint64_t nNowMs) {
    constexpr std::uint64_t kIntervalMs = 100;
    constexpr std::uint64_t kBurstMs = 20 * kIntervalMs;
    const std::uint64_t nPaidFrom = std::max(m_nStrangersPaidUntilMs, nNowMs);
    if (nPaidFrom + kIntervalMs > nNowMs + kBurstMs) {
        return false;
    }
    m_nStrangersPaidUntilMs = nPaidFrom + kIntervalMs;
    return true;
}

// Without bAnyMonitor, a null pMonitor matches transfers that have no monitor.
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
        // Finish can take transfers out of the list, so each round searches again from the front
        // instead of keeping an iterator.
        pTransfer->Finish(CKestrinBroker::eFinishAborted);
    }
    m_bAbortingAll = false;
}

}  // namespace kestrin
