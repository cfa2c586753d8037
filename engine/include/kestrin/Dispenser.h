#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrin/Export.h"
#include "kestrin/NetworkPolicy.h"
#include "kestrin/ServerPolicy.h"
#include "kestrin/TransferMode.h"
#include "kestrin/platform/DatagramSocket.h"
#include "kestrin/platform/File.h"

class CKestrinBroker;
class CTftpFile;

namespace platform {
class RootDir;
}

namespace kestrin {
class NetasciiSizes;
class TransferRegistry;
namespace core {
struct Negotiation;
struct Refusal;
struct Request;
struct RequestedOptions;
}  // namespace core
}  // namespace kestrin

// The socket on the TFTP service port: checks read and write requests, builds
// the file's path under the root, opens the file and hands each accepted
// request to a transfer of its own, which it keeps among its live transfers
// until the transfer ends. Requests it cannot serve are answered with an
// ERROR packet.
class KESTRIN_EXPORT CDispenser : public platform::DatagramSocket {
  public:
    // The transfer modes, which the file takes too: CDispenser::eModeOctet
    // is kestrin::eModeOctet.
    using eTftpMode = kestrin::eTftpMode;
    using enum kestrin::eTftpMode;

    enum eTftpError : int {
        eErrNotDefined = 0,
        eErrFileNotFound = 1,
        eErrAccessViolation = 2,
        eErrDiskFull = 3,
        eErrIllegalOperation = 4,
        eErrFileExists = 6,
    };

    enum eSetupStatus : int {
        eSetupOpen = 1,
        eSetupPortInUse = 2,
        eSetupFailed = 3,
    };

    CDispenser();
    ~CDispenser() override;

    eSetupStatus Setup(CKestrinBroker* pBroker);

    void SetServicePort(int nPort) { m_nServicePort = nPort; }
    void SetServicePortShared(bool bShared) { m_bSharePort = bShared; }
    // Serves this bound UDP socket instead of binding one (-1: bind as
    // before). Setup takes it over; the port settings then do not apply.
    void SetServiceSocket(int fd) { m_fdService = fd; }
    int GetSetupError() const { return m_nSetupError; }

    void SetPolicy(const kestrin::ServerPolicy& policy) { m_Policy = policy; }
    const kestrin::ServerPolicy& GetPolicy() const { return m_Policy; }
    // Where and to whom to serve; the addresses, dual stack and arrival
    // addresses take effect at Setup, the rest for requests that arrive
    // afterwards.
    void SetNetworkPolicy(const kestrin::NetworkPolicy& policy) { m_Network = policy; }
    const kestrin::NetworkPolicy& GetNetworkPolicy() const { return m_Network; }
    // Every address and port the service listens on, once Setup succeeded.
    std::vector<platform::SocketAddress> GetEndpoints() const;
    // How many requests were refused for this reason since Setup.
    std::uint64_t GetRefusalCount(kestrin::ServerPolicy::Refusal eWhy) const {
        return m_refusals.at(static_cast<std::size_t>(eWhy));
    }

    // Takes the root and opens it: requests from now on are served beneath
    // the directory it names at this moment. Running transfers keep the
    // files they have open.
    void SetServerRoot(const char* pszRoot);
    void GetServerRoot(std::string& strRoot) const { strRoot = m_strServerRoot; }
    const char* GetServerRoot() const { return m_strServerRoot.c_str(); }

    // The path a request for strName opens: the root, a "/" unless the root
    // ends with one, then the name with every backslash read as a "/" and
    // no "/" doubled.
    static std::string BuildPath(const std::string& strRoot, const std::string& strName);
    // True if a component of the name, split at "/" and "\", is "..".
    static bool LeavesRoot(const std::string& strName);

    // This listener's live transfers.
    kestrin::TransferRegistry& GetTransfers() { return *m_pTransfers; }
    const kestrin::TransferRegistry& GetTransfers() const { return *m_pTransfers; }
    // The netascii sizes counted for tsize, and their counts running.
    kestrin::NetasciiSizes& GetNetasciiSizes() { return *m_pSizes; }
    // Requests accepted that wait for their file's netascii size before
    // their transfer starts.
    std::size_t GetWaitingCount() const;

  protected:
    void OnReceive(int nErrorCode) override;

  private:
    class ServiceSocket;
    // Where a datagram came from and arrived at, and the socket to answer on.
    struct Origin {
        platform::SocketAddress from;  // plain: an IPv4 client as IPv4
        platform::Arrival local;       // empty when not known
        platform::DatagramSocket* pSocket;
    };

    // Where a request's name leads: the name beneath the folder it is
    // served from, that folder when it is the client's own, and the path the
    // transfer is known by (its log, the duplicate test).
    struct ServedName {
        std::string strName;
        std::string strPath;
        std::unique_ptr<platform::RootDir> pFolder;  // nullptr: the root
    };

    int OpenServiceSockets(std::uint16_t nPort);
    // The datagrams waiting on one of the service sockets.
    void Receive(platform::DatagramSocket& socket, const platform::SocketAddress& bound);
    // One datagram of those, in buffer.
    void OnServiceDatagram(platform::DatagramSocket& socket, const platform::SocketAddress& bound,
                           const platform::Received& entry, const unsigned char* buffer);
    // A datagram for no transfer: a request is served or refused.
    void Answer(const Origin& origin, const unsigned char* pDatagram, std::size_t nLen);
    // Tells a request that could not be served for lack of memory so.
    void RefuseForLackOfMemory(const Origin& origin, const unsigned char* pDatagram,
                               std::size_t nLen);
    void ServeRequest(const Origin& origin, const kestrin::core::Request& request);
    // False, with the refusal sent and reported, when the request is past
    // the limits of live transfers.
    bool WithinLimits(const Origin& origin, const kestrin::core::Request& request);
    void SendServerError(const Origin& to, eTftpError eCode, const char* pszMsg);
    void Refuse(const Origin& to, const kestrin::core::Refusal& refusal);
    // Hands an accepted request with its open file to a transfer; nReadSize
    // is what a download's tsize answers.
    void StartTransfer(const Origin& origin, const kestrin::core::Request& request,
                       std::unique_ptr<CTftpFile> pFile, std::uint64_t nReadSize);
    // What a transfer under the option policy runs with; nReadSize is what
    // a download sends.
    kestrin::core::Negotiation Negotiate(const Origin& origin,
                                         const kestrin::core::RequestedOptions& asked, bool bRead,
                                         std::uint64_t nReadSize) const;
    // Counts a download's window in the live transfers' window memory and,
    // under a budget, makes the window as large as fits; false, with the
    // refusal sent and reported, when not even one block fits.
    bool FitWindow(const Origin& origin, const kestrin::core::Request& request,
                   const CTftpFile& file, kestrin::core::Negotiation& negotiation);
    // Whether this source's request for the path waits for its file's size.
    bool IsWaiting(const platform::SocketAddress& from, const std::string& strPath,
                   bool bRead) const;
    // How many requests of this client address, over all its ports, wait.
    std::size_t CountWaitingFrom(const platform::SocketAddress& from) const;
    // The count of a file has ended: the requests waiting for it start.
    void OnNetasciiCounted(const platform::File::Opened& identity, std::uint64_t nSize);
    // The name a request's name leads to under the policy's rewriting,
    // client folders and letter case, an absolute name under the root read
    // beneath it; nothing, with the refusal sent and reported, for a name
    // that is refused.
    std::optional<ServedName> ResolveName(const Origin& origin,
                                          const kestrin::core::Request& request);
    // The name of the client's own folder under the policy; empty for none.
    std::string ClientFolder(const platform::SocketAddress& client) const;
    // Opens the request's file, where its name leads, under the policy; the
    // result is CTftpFile::eSetupStatus.
    int SetupFile(CTftpFile& file, const Origin& origin, const kestrin::core::Request& request,
                  const ServedName& served);
    // Tells the policy's refusal sink, if it has one, why a request was refused.
    void ReportRefusal(const Origin& origin, kestrin::ServerPolicy::Refusal eWhy,
                       const kestrin::core::Request& request);
    void ReportRefusal(const Origin& origin, kestrin::ServerPolicy::Refusal eWhy, bool bRead,
                       const char* pszName);

    std::string m_strServerRoot;
    // m_strServerRoot as an open directory; opened again at a request while
    // it cannot be opened, so a root made after it was set is served.
    std::unique_ptr<platform::RootDir> m_pRoot;
    CKestrinBroker* m_pBroker = nullptr;
    int m_nServicePort = -1;
    bool m_bSharePort = false;
    int m_fdService = -1;
    int m_nSetupError = 0;
    kestrin::ServerPolicy m_Policy;
    kestrin::NetworkPolicy m_Network;
    // The address this socket is bound to; further addresses have sockets
    // of their own.
    platform::SocketAddress m_addrBound;
    std::vector<std::unique_ptr<ServiceSocket>> m_vecMoreSockets;
    std::array<std::uint64_t,
               static_cast<std::size_t>(kestrin::ServerPolicy::Refusal::RemapRefused) + 1>
        m_refusals{};
    std::unique_ptr<kestrin::TransferRegistry> m_pTransfers;
    struct Waiting;
    struct WaitingRequests;
    std::unique_ptr<WaitingRequests> m_pWaiting;
    std::unique_ptr<kestrin::NetasciiSizes> m_pSizes;
    // Goes with this object: a batch of datagrams being handed out stops
    // when a host ended the listener from one of them.
    std::shared_ptr<const bool> m_pLife = std::make_shared<const bool>(true);
};
