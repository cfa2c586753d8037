#include "kestrin/Dispenser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "NegotiatedTransfer.h"
#include "NetasciiSizes.h"
#include "RequestParser.h"
#include "TftpPacket.h"
#include "TftpTransfer.h"
#include "TransferRegistry.h"
#include "kestrin/KestrinBroker.h"
#include "kestrin/TftpFile.h"
#include "kestrin/platform/RootDir.h"
#include "kestrin/platform/ServicePort.h"
#include "platform/NeighbourTable.h"
#include "platform/TimeSource.h"

namespace {

// The protocol core names the error codes without the listener's header;
// both spell the same numbers.
static_assert(static_cast<int>(CDispenser::eErrNotDefined) == kestrin::kErrNotDefined);
static_assert(static_cast<int>(CDispenser::eErrFileNotFound) == kestrin::kErrFileNotFound);
static_assert(static_cast<int>(CDispenser::eErrAccessViolation) == kestrin::kErrAccessViolation);
static_assert(static_cast<int>(CDispenser::eErrDiskFull) == kestrin::kErrDiskFull);
static_assert(static_cast<int>(CDispenser::eErrIllegalOperation) == kestrin::kErrIllegalOperation);
static_assert(static_cast<int>(CDispenser::eErrFileExists) == kestrin::kErrFileExists);

// A burst of a thousand requests (devices booting together) fits.
constexpr int kServiceReceiveBuffer = 4 << 20;

// In single-port mode the service socket receives the transfers' blocks too,
// negotiated ones of up to 65464 bytes.
constexpr std::size_t kSinglePortDatagram = 65536;
// A wake-up of a service socket reads up to this many datagrams in one
// system call, each into its own slice of the buffer: 32 requests, or 4
// datagrams in single-port mode.
constexpr std::size_t kReceiveBatch = 32;
unsigned char s_serviceBuffers[4 * kSinglePortDatagram];
static_assert(sizeof s_serviceBuffers >= kReceiveBatch * kestrin::kMaxDatagram);

bool IsRequest(const unsigned char* pDatagram, int nLen) {
    return nLen >= 2 && pDatagram[0] == 0 &&
           (pDatagram[1] == kestrin::kOpRrq || pDatagram[1] == kestrin::kOpWrq);
}

// What a failed file set-up's errno says about the request.
kestrin::ServerPolicy::Refusal RefusalOf(int nError, bool bRead) {
    using enum kestrin::ServerPolicy::Refusal;
    switch (-nError) {
        case EXDEV:  // a step above the root, or a link to an absolute path
        case ELOOP:  // a magic link, or links without end
            return OutsideRoot;
        case EISDIR:
        case ENOTDIR:
            return NotRegularFile;
        case EBUSY:
            return InUse;
        case EEXIST:
            return Exists;
        case ENOENT:
        case EACCES:
            return NotFound;
        default:
            return bRead ? NotFound : CannotCreate;
    }
}

}  // namespace

// A service socket for each address after the first.
class CDispenser::ServiceSocket final : public platform::DatagramSocket {
  public:
    ServiceSocket(CDispenser& owner, const platform::SocketAddress& bound)
        : m_owner(owner), m_bound(bound) {}

  protected:
    void OnReceive(int nErrorCode) override {
        if (nErrorCode == 0) {
            m_owner.Receive(*this, m_bound);
        }
    }

  private:
    CDispenser& m_owner;
    platform::SocketAddress m_bound;
};

// A request that waits for its file's netascii size; it holds the file open
// and claimed, as its transfer will.
struct CDispenser::Waiting {
    Origin origin;
    kestrin::core::Request request;
    std::unique_ptr<CTftpFile> pFile;
};

struct CDispenser::WaitingRequests {
    struct PeerHash {
        std::size_t operator()(const platform::SocketAddress& addr) const { return addr.Hash(); }
    };
    // By the client's address and port, as the live transfers are.
    std::unordered_multimap<platform::SocketAddress, Waiting, PeerHash> byPeer;
};

CDispenser::CDispenser()
    : m_pRoot(std::make_unique<platform::RootDir>()),
      m_pTransfers(std::make_unique<kestrin::TransferRegistry>()),
      m_pWaiting(std::make_unique<WaitingRequests>()),
      m_pSizes(std::make_unique<kestrin::NetasciiSizes>(
          [this](const platform::File::Opened& identity, std::uint64_t nSize) {
              OnNetasciiCounted(identity, nSize);
          })) {}

CDispenser::~CDispenser() = default;

CDispenser::eSetupStatus CDispenser::Setup(CKestrinBroker* pBroker) {
    if (m_fdService >= 0) {
        // A service manager bound it and sized its buffer as its unit says;
        // the engine's own buffer request could only lower that.
        m_nSetupError = Adopt(std::exchange(m_fdService, -1), m_Network.bReplyFromArrival);
        if (m_nSetupError != 0) {
            return eSetupFailed;
        }
        m_pBroker = pBroker;
        return eSetupOpen;
    }
    int nPort = m_nServicePort;
    if (nPort < 0) {
        nPort = platform::TftpServicePort();
        if (nPort < 0) {
            m_nSetupError = nPort;
            return eSetupFailed;
        }
    }
    if (nPort > 65535) {
        m_nSetupError = -EINVAL;
        return eSetupFailed;
    }
    m_nSetupError = OpenServiceSockets(static_cast<std::uint16_t>(nPort));
    if (m_nSetupError != 0) {
        m_vecMoreSockets.clear();
        Close();
        return m_nSetupError == -EADDRINUSE ? eSetupPortInUse : eSetupFailed;
    }
    m_pBroker = pBroker;
    return eSetupOpen;
}

int CDispenser::OpenServiceSockets(std::uint16_t nPort) {
    std::vector<platform::SocketAddress> vecAddresses;
    for (const std::string& strAddress : m_Network.vecAddresses) {
        const auto oAddress = platform::SocketAddress::Parse(strAddress, nPort);
        if (!oAddress) {
            return -EADDRNOTAVAIL;
        }
        vecAddresses.push_back(*oAddress);
    }
    if (vecAddresses.empty()) {
        vecAddresses.push_back(
            platform::SocketAddress::Any(m_Network.bDualStack ? AF_INET6 : AF_INET, nPort));
    }
    for (platform::SocketAddress& address : vecAddresses) {
        platform::SocketOptions options;
        options.bSharePort = m_bSharePort;
        options.bDualStack = m_Network.bDualStack && address.IsWildcard();
        // A socket bound to one address answers from it anyway.
        options.bArrivalInfo = m_Network.bReplyFromArrival && address.IsWildcard();
        platform::DatagramSocket* pSocket = this;
        if (&address != &vecAddresses.front()) {
            // Port 0 took a free port for the first address; the others share it.
            address.SetPort(GetLocalPort());
            m_vecMoreSockets.push_back(std::make_unique<ServiceSocket>(*this, address));
            pSocket = m_vecMoreSockets.back().get();
        } else {
            m_addrBound = address;
        }
        if (const int nError = pSocket->Create(address, options); nError != 0) {
            return nError;
        }
        // Requests from many clients at once wait here while the loop serves
        // the transfers; the default buffer holds only about a hundred.
        pSocket->SetReceiveBufferSize(kServiceReceiveBuffer);
    }
    return 0;
}

std::vector<platform::SocketAddress> CDispenser::GetEndpoints() const {
    std::vector<platform::SocketAddress> vecEndpoints;
    if (IsOpen()) {
        vecEndpoints.push_back(GetLocalAddress());
    }
    for (const auto& pSocket : m_vecMoreSockets) {
        vecEndpoints.push_back(pSocket->GetLocalAddress());
    }
    return vecEndpoints;
}

void CDispenser::SetServerRoot(const char* pszRoot) {
    m_strServerRoot = pszRoot ? pszRoot : "";
    // A root that cannot be opened now serves nothing until it can.
    *m_pRoot = platform::RootDir();
    m_pRoot->Open(m_strServerRoot);
}

std::string CDispenser::BuildPath(const std::string& strRoot, const std::string& strName) {
    return kestrin::core::BuildPath(strRoot, strName);
}

bool CDispenser::LeavesRoot(const std::string& strName) {
    return kestrin::core::LeavesRoot(strName);
}

void CDispenser::OnReceive(int nErrorCode) {
    if (nErrorCode == 0) {
        Receive(*this, m_addrBound);
    }
}

void CDispenser::Receive(platform::DatagramSocket& socket, const platform::SocketAddress& bound) {
    // What waits is read at once, up to a batch: a burst of requests (a room
    // of devices booting) costs one system call and one wake-up per batch
    // instead of one of each per request.
    const std::size_t nEach = m_Network.bSinglePort ? kSinglePortDatagram : kestrin::kMaxDatagram;
    std::array<platform::Received, kReceiveBatch> received;
    const std::size_t nRoom = std::min(kReceiveBatch, sizeof s_serviceBuffers / nEach);
    const int nGot = socket.ReceiveBatch({received.data(), nRoom}, s_serviceBuffers, nEach);
    // A host may end this listener, or set it up anew, from what one
    // datagram makes it hear; the rest of the batch is then dropped.
    const std::weak_ptr<const bool> life = m_pLife;
    const auto stillServed = [&] {
        if (life.expired()) {
            return false;  // nothing of this object may be touched
        }
        const bool bOurs =
            &socket == static_cast<platform::DatagramSocket*>(this) ||
            std::any_of(m_vecMoreSockets.begin(), m_vecMoreSockets.end(),
                        [&](const auto& pSocket) { return pSocket.get() == &socket; });
        return bOurs && socket.IsOpen();
    };
    for (int i = 0; i < nGot; ++i) {
        if (i > 0 && !stillServed()) {
            return;
        }
        const platform::Received& entry = received[static_cast<std::size_t>(i)];
        if (entry.nLen >= 1) {
            OnServiceDatagram(socket, bound, entry,
                              s_serviceBuffers + static_cast<std::size_t>(i) * nEach);
        }
    }
}

void CDispenser::OnServiceDatagram(platform::DatagramSocket& socket,
                                   const platform::SocketAddress& bound,
                                   const platform::Received& entry, const unsigned char* buffer) {
    const int nLen = entry.nLen;
    Origin origin{entry.from.Unmapped(), entry.arrival, &socket};
    if (origin.local.local.IsEmpty() && !bound.IsWildcard()) {
        origin.local.local = bound;
        origin.local.local.SetPort(0);
    }
    if (m_Network.bSinglePort && !IsRequest(buffer, nLen)) {
        // Every transfer shares this port: a datagram that is no request
        // belongs to the client's transfer, or is a stranger's.
        if (CTftpTransfer* pTransfer = m_pTransfers->FindTransfer(origin.from)) {
            pTransfer->OnDatagram(origin.from, buffer, nLen);
            return;
        }
    }
    try {
        Answer(origin, buffer, static_cast<std::size_t>(nLen));
    } catch (const std::bad_alloc&) {
        // Whatever this request had made went with the exception; the
        // server goes on serving the others.
        RefuseForLackOfMemory(origin, buffer, static_cast<std::size_t>(nLen));
    }
}

void CDispenser::Answer(const Origin& origin, const unsigned char* pDatagram, std::size_t nLen) {
    const kestrin::core::RequestVerdict verdict = kestrin::core::ParseRequest(pDatagram, nLen);
    if (const auto* pRequest = std::get_if<kestrin::core::Request>(&verdict)) {
        ServeRequest(origin, *pRequest);
        return;
    }
    const auto* pRefusal = std::get_if<kestrin::core::Refusal>(&verdict);
    // A client the access list refuses learns nothing from a bad datagram.
    if (pRefusal != nullptr && m_Network.access.Decide(origin.from).bAllowed) {
        Refuse(origin, *pRefusal);
    }
}

void CDispenser::RefuseForLackOfMemory(const Origin& origin, const unsigned char* pDatagram,
                                       std::size_t nLen) {
    if (!IsRequest(pDatagram, static_cast<int>(nLen))) {
        return;
    }
    // The answer needs no memory; the report may, and is lost if it fails.
    SendServerError(origin, eErrNotDefined, "Server out of memory, try again later");
    const auto* pszName = reinterpret_cast<const char*>(pDatagram) + 2;
    const bool bNamed = std::memchr(pszName, 0, nLen - 2) != nullptr;
    try {
        ReportRefusal(origin, kestrin::ServerPolicy::Refusal::OutOfMemory,
                      pDatagram[1] == kestrin::kOpRrq, bNamed ? pszName : "");
    } catch (const std::bad_alloc&) {
        // The client has its answer; only the host's note of it is lost.
    }
}

bool CDispenser::WithinLimits(const Origin& origin, const kestrin::core::Request& request) {
    using enum kestrin::ServerPolicy::Refusal;
    // Beyond the limits every further request would hold a socket and a
    // file; refused, the client may try again later. A request that waits
    // for its file's size holds the file, and its transfer is as good as
    // started.
    if (m_Network.nMaxTransfers != 0 &&
        m_pTransfers->size() + m_pWaiting->byPeer.size() >= m_Network.nMaxTransfers) {
        ReportRefusal(origin, TooManyTransfers, request);
        SendServerError(origin, eErrNotDefined, "Server busy, try again later");
        return false;
    }
    if (m_Network.nMaxPerClient != 0 &&
        m_pTransfers->CountFrom(origin.from) + CountWaitingFrom(origin.from) >=
            m_Network.nMaxPerClient) {
        ReportRefusal(origin, TooManyFromClient, request);
        SendServerError(origin, eErrNotDefined, "Too many transfers from this client");
        return false;
    }
    return true;
}

void CDispenser::ServeRequest(const Origin& origin, const kestrin::core::Request& request) {
    const bool bRead = request.bRead;
    // A refused client never reaches the file system.
    const kestrin::AccessList::Verdict access = m_Network.access.Decide(origin.from);
    if (!access.bAllowed || (access.bReadOnly && !bRead)) {
        ReportRefusal(origin, kestrin::ServerPolicy::Refusal::AccessDenied, request);
        SendServerError(origin, eErrAccessViolation, "Access violation");
        return;
    }
    if (!bRead && m_Policy.eWrites == kestrin::ServerPolicy::WriteMode::Off) {
        ReportRefusal(origin, kestrin::ServerPolicy::Refusal::WritesOff, request);
        SendServerError(origin, eErrAccessViolation, "Access violation");
        return;
    }
    const std::optional<ServedName> served = ResolveName(origin, request);
    if (!served) {
        return;
    }
    const std::string& strPath = served->strPath;
    if (m_pTransfers->IsTransferLive(origin.from, strPath, bRead) ||
        IsWaiting(origin.from, strPath, bRead)) {
        return;  // the client repeated its request; its transfer answers it
    }
    if (m_Network.bSinglePort) {
        // One address and port has room for one transfer: a client that asks
        // anew has given up the one it had.
        if (CTftpTransfer* pOld = m_pTransfers->FindTransfer(origin.from)) {
            pOld->Finish(CKestrinBroker::eFinishStateError);
        }
        m_pWaiting->byPeer.erase(origin.from);
    }
    if (!WithinLimits(origin, request)) {
        return;
    }

    auto pFile = std::make_unique<CTftpFile>();
    switch (SetupFile(*pFile, origin, request, *served)) {
        case CTftpFile::eFileOK:
            break;
        case CTftpFile::eFileNotFound:
        case CTftpFile::eFileCannotCreate:
            Refuse(origin, kestrin::core::CannotOpen(bRead));
            return;
        case CTftpFile::eFileExists:
            SendServerError(origin, eErrFileExists, "File already exists");
            return;
        default:
            Refuse(origin, kestrin::core::FileOperationError());
            return;
    }
    if (m_Policy.bOptions && bRead && request.bNetascii && request.options.tsize) {
        // The size a netascii download sends takes reading the whole file:
        // unless it is known, the request waits for its count, off the loop.
        const std::optional<std::uint64_t> oSize = m_pSizes->SizeOf(*pFile);
        if (!oSize) {
            m_pWaiting->byPeer.emplace(origin.from, Waiting{origin, request, std::move(pFile)});
            return;
        }
        StartTransfer(origin, request, std::move(pFile), *oSize);
        return;
    }
    const std::uint64_t nSize = bRead && request.options.tsize ? pFile->GetSize() : 0;
    StartTransfer(origin, request, std::move(pFile), nSize);
}

void CDispenser::StartTransfer(const Origin& origin, const kestrin::core::Request& request,
                               std::unique_ptr<CTftpFile> pFile, std::uint64_t nReadSize) {
    const bool bRead = request.bRead;
    kestrin::TransferEndpoint endpoint;
    endpoint.peer = origin.from;
    endpoint.local = origin.local;
    endpoint.pServiceSocket = m_Network.bSinglePort ? origin.pSocket : nullptr;
    endpoint.nPortLow = m_Network.nPortLow;
    endpoint.nPortHigh = m_Network.nPortHigh;
    endpoint.bAnswerStrangers = m_Network.bAnswerStrangers;
    int nResult = 0;
    if (m_Policy.bOptions) {
        kestrin::core::Negotiation negotiation =
            Negotiate(origin, kestrin::core::LeaveOut(request.options, m_Policy.vecRefusedOptions),
                      bRead, nReadSize);
        // An upload whose announced size cannot be stored is refused
        // before any data; destroying the file removes its temporary.
        if (!bRead && negotiation.granted.tsize && !pFile->CanHold(*negotiation.granted.tsize)) {
            ReportRefusal(origin, kestrin::ServerPolicy::Refusal::TooLarge, request);
            SendServerError(origin, eErrDiskFull, "Disk full or allocation exceeded");
            return;
        }
        if (!FitWindow(origin, request, *pFile, negotiation)) {
            return;
        }
        nResult = m_pTransfers->CreateTransfer(endpoint, std::move(pFile), bRead, m_pBroker,
                                               request.strName, &negotiation);
    } else {
        nResult = m_pTransfers->CreateTransfer(endpoint, std::move(pFile), bRead, m_pBroker,
                                               request.strName);
    }
    // Any other failure leaves the client to its own time-out, as it always did.
    if (nResult == -EADDRINUSE && m_Network.nPortLow != 0) {
        ReportRefusal(origin, kestrin::ServerPolicy::Refusal::PortsBusy, request);
        SendServerError(origin, eErrNotDefined, "Server busy, try again");
    }
}

std::size_t CDispenser::GetWaitingCount() const {
    return m_pWaiting->byPeer.size();
}

bool CDispenser::IsWaiting(const platform::SocketAddress& from, const std::string& strPath,
                           bool bRead) const {
    const auto [itBegin, itEnd] = m_pWaiting->byPeer.equal_range(from);
    return std::any_of(itBegin, itEnd, [&](const auto& entry) {
        return entry.second.request.bRead == bRead && entry.second.pFile->GetName() == strPath;
    });
}

std::size_t CDispenser::CountWaitingFrom(const platform::SocketAddress& from) const {
    return static_cast<std::size_t>(
        std::count_if(m_pWaiting->byPeer.begin(), m_pWaiting->byPeer.end(),
                      [&](const auto& entry) { return entry.first.SameHost(from); }));
}

void CDispenser::OnNetasciiCounted(const platform::File::Opened& identity, std::uint64_t nSize) {
    // Taken out first: starting a transfer tells the host, which may do
    // anything meanwhile but reach these requests.
    std::vector<Waiting> vecReady;
    for (auto it = m_pWaiting->byPeer.begin(); it != m_pWaiting->byPeer.end();) {
        if (it->second.pFile->GetOpened() == identity) {
            vecReady.push_back(std::move(it->second));
            it = m_pWaiting->byPeer.erase(it);
        } else {
            ++it;
        }
    }
    for (Waiting& waiting : vecReady) {
        StartTransfer(waiting.origin, waiting.request, std::move(waiting.pFile), nSize);
    }
}

kestrin::core::Negotiation CDispenser::Negotiate(const Origin& origin,
                                                 const kestrin::core::RequestedOptions& asked,
                                                 bool bRead, std::uint64_t nReadSize) const {
    kestrin::core::Negotiation negotiation;
    negotiation.nRtoMinMs = m_Policy.nRtoMinMs;
    negotiation.nRtoMaxMs = m_Policy.nRtoMaxMs;
    negotiation.nRtoLinkFloorMs = m_Policy.nRtoLinkFloorMs;
    negotiation.bResendLostOnly = m_Policy.bResendLostOnly;
    negotiation.bSendFromMapping = m_Policy.bSendFromMapping;
    negotiation.nUnansweredSendsMax = m_Policy.nUnansweredSendsMax;
    negotiation.nUnansweredGiveUpMs = m_Policy.nUnansweredGiveUpMs;
    kestrin::RoundTripMemory& roundTrips = m_pTransfers->GetRoundTrips();
    roundTrips.SetMaxAge(std::uint64_t{m_Policy.nRoundTripMemoryS} * 1000U);
    negotiation.oRoundTrip = roundTrips.Recall(origin.from, platform::Time().NowMs());
    // The service port is known to anyone: a forged request and a blind ACK
    // there would otherwise bring a whole window to the forged address.
    negotiation.bOpenWindowByAcks = m_Network.bSinglePort;
    if (!asked.Any()) {
        return negotiation;
    }
    kestrin::core::OptionLimits limits{m_Policy.nBlksizeMax, m_Policy.nWindowsizeMax};
    if (asked.blksize) {
        // No DATA may be fragmented on its way: the block fits the path.
        // The route from the arrival address, when known, is the one the
        // replies take.
        const platform::SocketAddress& local = origin.local.local;
        const int nMtu =
            platform::DatagramSocket::PathMtu(origin.from, local.IsEmpty() ? nullptr : &local);
        if (nMtu > 0) {
            limits.nBlksizeMax = std::min(limits.nBlksizeMax,
                                          kestrin::core::BlksizeForMtu(nMtu, origin.from.IsIpv6()));
        }
    }
    negotiation.granted = kestrin::core::Negotiate(asked, limits, bRead, nReadSize);
    return negotiation;
}

bool CDispenser::FitWindow(const Origin& origin, const kestrin::core::Request& request,
                           const CTftpFile& file, kestrin::core::Negotiation& negotiation) {
    kestrin::core::WindowMemory& memory = m_pTransfers->GetWindowMemory();
    memory.SetBudget(m_Policy.nWindowMemoryMax);
    negotiation.pWindowMemory = &memory;
    if (!request.bRead || m_Policy.nWindowMemoryMax == 0) {
        return true;  // an upload holds no window
    }
    const kestrin::core::GrantedOptions& granted = negotiation.granted;
    const auto nBlockSize =
        static_cast<std::uint16_t>(granted.blksize.value_or(kestrin::kBlockSize));
    const std::uint64_t nWanted = kestrin::core::NegotiatedTransfer::WindowSlots(
        request.bNetascii, file.GetSize(), nBlockSize,
        static_cast<std::uint16_t>(granted.windowsize.value_or(1)));
    const std::uint64_t nRoom =
        memory.SlotsWithinBudget(nWanted, kestrin::kHeaderSize + std::uint64_t{nBlockSize});
    if (nRoom == 0) {
        ReportRefusal(origin, kestrin::ServerPolicy::Refusal::MemoryBudget, request);
        SendServerError(origin, eErrNotDefined, "Server busy, try again later");
        return false;
    }
    // Fewer slots than wanted: the client asked for a window of more than one.
    if (nRoom < nWanted) {
        negotiation.granted.windowsize = nRoom;
    }
    return true;
}

std::optional<CDispenser::ServedName> CDispenser::ResolveName(
    const Origin& origin, const kestrin::core::Request& request) {
    using enum kestrin::ServerPolicy::Refusal;
    std::string strName = request.strName;
    // The rules see the name as the client sent it, as tftpd-hpa's do; what
    // they make of it is held in the root like any other name.
    if (m_Policy.pRemap) {
        std::optional<std::string> rewritten =
            m_Policy.pRemap->Apply(strName, request.bRead, origin.from);
        if (!rewritten) {
            ReportRefusal(origin, RemapRefused, request);
            SendServerError(origin, eErrAccessViolation, "Access violation");
            return std::nullopt;
        }
        if (kestrin::core::LeavesRoot(*rewritten)) {
            ReportRefusal(origin, OutsideRoot, request);
            Refuse(origin, kestrin::core::CannotOpen(request.bRead));
            return std::nullopt;
        }
        strName = std::move(*rewritten);
    }
    std::replace(strName.begin(), strName.end(), '\\', '/');
    strName = kestrin::core::NameUnderRoot(m_strServerRoot, strName);
    ServedName served;
    if (m_Policy.eRootPerClient == kestrin::ServerPolicy::RootPerClient::Off &&
        !m_Policy.bIgnoreCase) {
        served.strPath = BuildPath(m_strServerRoot, strName);
        served.strName = std::move(strName);
        return served;
    }
    if (!m_pRoot->IsOpen()) {
        m_pRoot->Open(m_strServerRoot);
    }
    std::string strFolder = ClientFolder(origin.from);
    if (!strFolder.empty()) {
        served.pFolder = std::make_unique<platform::RootDir>();
        if (served.pFolder->OpenFolder(*m_pRoot, strFolder) != 0) {
            served.pFolder.reset();  // no folder of its own: the root serves it
            strFolder.clear();
        }
    }
    if (m_Policy.bIgnoreCase) {
        const platform::RootDir& folder = served.pFolder ? *served.pFolder : *m_pRoot;
        platform::RootDir::CaseReading reading = folder.ReadIgnoringCase(strName);
        if (!reading.ambiguous.empty()) {
            if (m_Policy.onAmbiguousName) {
                for (std::string& strEntry : reading.ambiguous) {
                    if (!strFolder.empty()) {
                        // Piece by piece: GCC 12 at -O3 takes an insert at
                        // the front for an overlapping copy.
                        std::string strPath;
                        strPath.reserve(strFolder.size() + 1 + strEntry.size());
                        strPath.append(strFolder).append(1, '/').append(strEntry);
                        strEntry = std::move(strPath);
                    }
                }
                m_Policy.onAmbiguousName(origin.from.Text().c_str(), request.strName.c_str(),
                                         reading.ambiguous);
            }
            ReportRefusal(origin, AmbiguousName, request);
            Refuse(origin, kestrin::core::CannotOpen(request.bRead));
            return std::nullopt;
        }
        strName = std::move(reading.strName);
    }
    served.strPath =
        BuildPath(m_strServerRoot, strFolder.empty() ? strName : strFolder + "/" + strName);
    served.strName = std::move(strName);
    return served;
}

std::string CDispenser::ClientFolder(const platform::SocketAddress& client) const {
    using enum kestrin::ServerPolicy::RootPerClient;
    switch (m_Policy.eRootPerClient) {
        case Address: {
            // As the address is written, without a link-local one's interface.
            const std::string strText = client.Text();
            return strText.substr(0, strText.find('%'));
        }
        case HardwareAddress:
            return platform::NeighbourHardwareAddress(client);
        case Off:
            break;
    }
    return {};
}

int CDispenser::SetupFile(CTftpFile& file, const Origin& origin,
                          const kestrin::core::Request& request, const ServedName& served) {
    if (!m_pRoot->IsOpen()) {
        m_pRoot->Open(m_strServerRoot);
    }
    // Names are resolved beneath the root's descriptor (or the client's
    // folder's) by the kernel: a link, or a directory swapped for one while
    // the request runs, cannot lead out of it.
    const platform::RootDir& folder = served.pFolder ? *served.pFolder : *m_pRoot;
    const CTftpFile::eSetupStatus eStatus =
        file.Setup(folder, served.strName, served.strPath, request.bRead,
                   request.bNetascii ? eModeNetascii : eModeOctet, m_Policy);
    if (eStatus != CTftpFile::eFileOK) {
        ReportRefusal(origin, RefusalOf(file.GetSetupError(), request.bRead), request);
    }
    return eStatus;
}

void CDispenser::ReportRefusal(const Origin& origin, kestrin::ServerPolicy::Refusal eWhy,
                               const kestrin::core::Request& request) {
    ReportRefusal(origin, eWhy, request.bRead, request.strName.c_str());
}

void CDispenser::ReportRefusal(const Origin& origin, kestrin::ServerPolicy::Refusal eWhy,
                               bool bRead, const char* pszName) {
    ++m_refusals.at(static_cast<std::size_t>(eWhy));
    if (!m_Policy.onRefusal) {
        return;
    }
    m_Policy.onRefusal(eWhy, origin.from.Text().c_str(), bRead, pszName);
}

void CDispenser::Refuse(const Origin& to, const kestrin::core::Refusal& refusal) {
    SendServerError(to, static_cast<eTftpError>(refusal.nCode), refusal.pszMessage);
}

void CDispenser::SendServerError(const Origin& to, eTftpError eCode, const char* pszMsg) {
    unsigned char packet[kestrin::kErrorPacketBuffer];
    const std::size_t nLen =
        kestrin::BuildErrorPacket(packet, sizeof packet, static_cast<std::uint16_t>(eCode), pszMsg);
    to.pSocket->SendFrom(packet, nLen, to.from, to.local);
}
