#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "RoundTripMemory.h"
#include "WindowMemory.h"
#include "kestrin/platform/SocketAddress.h"

class CKestrinBroker;
class CMonitorClient;
class CTftpFile;
class CTftpTransfer;

namespace kestrin {

namespace core {
struct Negotiation;
}
struct TransferEndpoint;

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
    bool IsTransferLive(const platform::SocketAddress& from, const std::string& strPath,
                        bool bRead) const;
    // The live transfer of this client address and port, if there is one
    // (the newest, if several).
    CTftpTransfer* FindTransfer(const platform::SocketAddress& from) const;
    // How many live transfers this client address has, over all its ports.
    std::size_t CountFrom(const platform::SocketAddress& from) const;
    // Starts a transfer for an accepted request; it owns the file from now
    // on. strRequested is the name as the client sent it. With a
    // negotiation it runs under the server's option policy. Returns 0, or the negative errno of a
    // transfer socket that could not be opened (-EADDRINUSE: the port range is full); the file is
    // then gone.
    int CreateTransfer(const TransferEndpoint& endpoint, std::unique_ptr<CTftpFile> pFile,
                       bool bRead, CKestrinBroker* pBroker, const std::string& strRequested,
                       const core::Negotiation* pNegotiation = nullptr);
    // Aborts the newest live transfer that uses this monitor; true if one was.
    bool AbortMonitoredTransfer(CMonitorClient* pMonitor);
    // Aborts every live transfer, newest first. Called again from the
    // notifications of these aborts, it returns at once: the first call
    // goes on with the rest.
    void AbortAllTransfers();

    // Whether a stranger on a transfer's port may be answered now: a burst of
    // 20, then 10 a second, over all transfers, so that forged sources
    // cannot turn the server into a reflector.
    bool MayAnswerStranger(std::uint64_t nNowMs);

    // Takes an ending transfer out of every lookup and hands it to the caller.
    std::unique_ptr<CTftpTransfer> Unlink(CTftpTransfer& transfer);

    // What the windows of the live transfers hold and have reserved.
    core::WindowMemory& GetWindowMemory() { return m_windowMemory; }
    const core::WindowMemory& GetWindowMemory() const { return m_windowMemory; }
    // What ended transfers measured of their clients' round trips.
    RoundTripMemory& GetRoundTrips() { return m_roundTrips; }

    // Newest first.
    const std::list<std::unique_ptr<CTftpTransfer>>& Listed() const { return m_lstTransfers; }
    std::size_t size() const { return m_lstTransfers.size(); }
    bool empty() const { return m_lstTransfers.empty(); }

  private:
    struct EndpointHash {
        std::size_t operator()(const platform::SocketAddress& addr) const { return addr.Hash(); }
    };
    struct HostHash {
        std::size_t operator()(const platform::SocketAddress& addr) const {
            return addr.HostHash();
        }
    };
    struct SameHost {
        bool operator()(const platform::SocketAddress& a, const platform::SocketAddress& b) const {
            return a.SameHost(b);
        }
    };

    // Newest first; the first one that is not already ending.
    CTftpTransfer* FirstLive(CMonitorClient* pMonitor, bool bAnyMonitor) const;
    // Puts a new transfer in every lookup, all or nothing.
    void List(std::unique_ptr<CTftpTransfer> pTransfer);

    // Before the transfers, which give their windows back to it as they go.
    core::WindowMemory m_windowMemory;
    RoundTripMemory m_roundTrips;
    std::list<std::unique_ptr<CTftpTransfer>> m_lstTransfers;
    std::unordered_multimap<platform::SocketAddress, CTftpTransfer*, EndpointHash> m_byPeer;
    // Live transfers per client address, for the per-client limit.
    std::unordered_map<platform::SocketAddress, std::size_t, HostHash, SameHost> m_perHost;
    bool m_bAbortingAll = false;
    // The time by which every stranger answered so far has paid its interval.
    std::uint64_t m_nStrangersPaidUntilMs = 0;
};

}  // namespace kestrin
