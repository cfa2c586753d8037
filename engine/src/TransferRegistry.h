#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

class CKestrinBroker;
class CMonitorClient;
class CTftpFile;
class CTftpTransfer;

namespace kestrin {

namespace core {
struct Negotiation;
}

// The live transfers of one server, newest first. A transfer is listed from
// its start until it ends; the registry owns it, and a transfer that ends is
// taken out before anyone hears of its end, so a host may abort others from
// those notifications. Requests are matched to transfers by the client's
// address and port in a hash map, so each lookup costs the same however many
// transfers are live.
class TransferRegistry {
  public:
    TransferRegistry();
    ~TransferRegistry();
    TransferRegistry(const TransferRegistry&) = delete;
    TransferRegistry& operator=(const TransferRegistry&) = delete;

    // A live transfer from this very source (family, port and address) for
    // the same path, byte for byte, in the same direction.
    bool IsTransferLive(const sockaddr_in* pFrom, const std::string& strPath, bool bRead) const;
    // Starts a transfer for an accepted request; it owns the file from now
    // on. strRequested is the name as the client sent it. With a
    // negotiation it runs under the server's option policy.
    void CreateTransfer(const sockaddr_in* pFrom, std::unique_ptr<CTftpFile> pFile, bool bRead,
                        CKestrinBroker* pBroker, const std::string& strRequested,
                        const core::Negotiation* pNegotiation = nullptr);
    // Aborts the newest live transfer that uses this monitor; true if one was.
    bool AbortMonitoredTransfer(CMonitorClient* pMonitor);
    // Aborts every live transfer, newest first. Called again from the
    // notifications of these aborts, it returns at once: the first call
    // goes on with the rest.
    void AbortAllTransfers();

    // Takes an ending transfer out of every lookup and hands it to the caller.
    std::unique_ptr<CTftpTransfer> Unlink(CTftpTransfer& transfer);

    // Newest first.
    const std::list<std::unique_ptr<CTftpTransfer>>& Listed() const { return m_lstTransfers; }
    std::size_t size() const { return m_lstTransfers.size(); }
    bool empty() const { return m_lstTransfers.empty(); }

  private:
    using PeerKey = std::uint64_t;
    static PeerKey KeyOf(const sockaddr_in& addr);

    // Newest first; the first one that is not already ending.
    CTftpTransfer* FirstLive(CMonitorClient* pMonitor, bool bAnyMonitor) const;

    std::list<std::unique_ptr<CTftpTransfer>> m_lstTransfers;
    std::unordered_multimap<PeerKey, CTftpTransfer*> m_byPeer;
    bool m_bAbortingAll = false;
};

}  // namespace kestrin
