#include "kestrin/platform/DatagramSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/udp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include "Loop.h"

namespace platform {
namespace {

// The local address and interface of a datagram, from recvmsg's control data.
Arrival ArrivalOf(msghdr& message) {
    Arrival arrival;
    for (cmsghdr* pHeader = CMSG_FIRSTHDR(&message); pHeader != nullptr;
         pHeader = CMSG_NXTHDR(&message, pHeader)) {
        if (pHeader->cmsg_level == IPPROTO_IP && pHeader->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(pHeader), sizeof info);
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_addr = info.ipi_addr;
            arrival.local = v4;
            arrival.nInterface = static_cast<unsigned>(info.ipi_ifindex);
        } else if (pHeader->cmsg_level == IPPROTO_IPV6 && pHeader->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(pHeader), sizeof info);
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = info.ipi6_addr;
            if (IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr)) {
                v6.sin6_scope_id = info.ipi6_ifindex;
            }
            arrival.local = SocketAddress(v6).Unmapped();
            arrival.nInterface = info.ipi6_ifindex;
        }
    }
    return arrival;
}

// Room for a reply's source address and a segment size in one message.
struct alignas(cmsghdr) SendControl {
    char bytes[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(std::uint16_t))];
};

// Room for the arrival address of a received datagram, in either family.
struct alignas(cmsghdr) ReceiveControl {
    char bytes[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
};

// Writes the source address a reply goes from at pControl; returns the
// control bytes it takes.
std::size_t PutSource(char* pControl, int nFamily, const Arrival& from) {
    auto* pHeader = reinterpret_cast<cmsghdr*>(pControl);
    if (nFamily == AF_INET6) {
        in6_pktinfo info{};
        info.ipi6_addr = from.local.Mapped().V6().sin6_addr;
        // Only a link-local source needs its interface named; any other
        // leaves the route to the kernel.
        if (IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr)) {
            info.ipi6_ifindex = static_cast<int>(from.nInterface);
        }
        pHeader->cmsg_level = IPPROTO_IPV6;
        pHeader->cmsg_type = IPV6_PKTINFO;
        pHeader->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(pHeader), &info, sizeof info);
        return CMSG_SPACE(sizeof info);
    }
    in_pktinfo info{};
    info.ipi_spec_dst = from.local.Unmapped().V4().sin_addr;
    pHeader->cmsg_level = IPPROTO_IP;
    pHeader->cmsg_type = IP_PKTINFO;
    pHeader->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(pHeader), &info, sizeof info);
    return CMSG_SPACE(sizeof info);
}

// Asks the kernel to cut the message's data into datagrams of nSize bytes.
std::size_t PutSegmentSize(char* pControl, std::uint16_t nSize) {
    auto* pHeader = reinterpret_cast<cmsghdr*>(pControl);
    pHeader->cmsg_level = SOL_UDP;
    pHeader->cmsg_type = UDP_SEGMENT;
    pHeader->cmsg_len = CMSG_LEN(sizeof nSize);
    std::memcpy(CMSG_DATA(pHeader), &nSize, sizeof nSize);
    return CMSG_SPACE(sizeof nSize);
}

// The kernel cuts at most this many datagrams out of one send, and one
// send's data must fit the largest IP datagram with its headers.
constexpr std::size_t kMaxSegments = 64;
constexpr std::size_t kMaxSegmentedBytes = 65000;
// Messages of one sendmmsg; a larger batch takes several.
constexpr std::size_t kMaxMessages = 64;
// Datagrams of one recvmmsg.
constexpr std::size_t kMaxReceived = 64;

BatchMode s_eBatchLimit = BatchMode::Segmented;
std::uint64_t s_nSendCalls = 0;

const char* BatchModeText(BatchMode eMode) {
    switch (eMode) {
        case BatchMode::Segmented:
            return "in one sendmmsg of UDP segmentation offload sends";
        case BatchMode::Multiple:
            return "in one sendmmsg";
        case BatchMode::Single:
            break;
    }
    return "one datagram per system call";
}

// KESTRIN_DEBUG in the environment has each socket say how it sends a
// window, on the standard error.
void LogBatchMode(int fd, BatchMode eMode) {
    static const bool s_bDebug = std::getenv("KESTRIN_DEBUG") != nullptr;
    if (s_bDebug) {
        std::fprintf(stderr, "kestrin: socket %d sends a window %s\n", fd, BatchModeText(eMode));
    }
}

// Where a sendmmsg round's messages and their parts are put together; the
// loop runs one step at a time, and a worker thread sends nothing.
struct SendScratch {
    std::array<mmsghdr, kMaxMessages> messages;
    std::array<SendControl, kMaxMessages> controls;
    std::vector<iovec> parts;
};

// Where a datagram's file bytes wait between the file and the socket: one
// pipe for the process, since the loop sends one datagram at a time, and
// empty between datagrams. A worker forked from a process that has one
// makes its own: two processes splicing through one pipe would mix their
// bytes.
class SplicePipe {
  public:
    static SplicePipe& Get() {
        static SplicePipe s_pipe;
        if (!s_pipe.m_bTried) {
            s_pipe.Open();
        }
        return s_pipe;
    }
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;

    int In() const { return m_fdWrite; }
    int Out() const { return m_fdRead; }
    std::size_t Capacity() const { return m_nCapacity; }
    // Empties the pipe of what a datagram that was not sent left in it.
    void Drain() const {
        std::array<char, 4096> bytes{};
        while (::read(m_fdRead, bytes.data(), bytes.size()) > 0) {
        }
    }

  private:
    // A 64 KiB block that starts inside a page takes 17 of the pipe's
    // pages, one more than a pipe has unless asked.
    static constexpr int kBytes = 256 * 1024;

    SplicePipe() = default;
    ~SplicePipe() { Close(); }

    void Open() {
        m_bTried = true;
        s_pInstance = this;
        static const bool s_bForgetInChild = pthread_atfork(nullptr, nullptr, [] {
                                                 SplicePipe& pipe = *s_pInstance;
                                                 pipe.Close();
                                                 pipe.m_bTried = false;
                                             }) == 0;
        std::array<int, 2> fds{};
        if (!s_bForgetInChild || ::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        m_fdRead = fds[0];
        m_fdWrite = fds[1];
        const int nAsked = ::fcntl(m_fdWrite, F_SETPIPE_SZ, kBytes);
        const int nSize = nAsked > 0 ? nAsked : ::fcntl(m_fdWrite, F_GETPIPE_SZ);
        m_nCapacity = nSize > 0 ? static_cast<std::size_t>(nSize) : 0;
    }
    void Close() {
        if (m_fdRead >= 0) {
            ::close(m_fdRead);
            ::close(m_fdWrite);
        }
        m_fdRead = -1;
        m_fdWrite = -1;
        m_nCapacity = 0;
    }

    static inline SplicePipe* s_pInstance = nullptr;
    bool m_bTried = false;
    int m_fdRead = -1;
    int m_fdWrite = -1;
    std::size_t m_nCapacity = 0;
};

}  // namespace

namespace {

// 0 if fd is a bound IPv4 or IPv6 UDP socket, its address put in bound,
// else why not.
int CheckAdoptable(int fd, SocketAddress& bound) {
    int nValue = 0;
    socklen_t nLen = sizeof nValue;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &nValue, &nLen) != 0) {
        return -errno;  // ENOTSOCK for a file or pipe, EBADF for no descriptor
    }
    if (nValue != SOCK_DGRAM) {
        return -EPROTOTYPE;
    }
    nLen = sizeof nValue;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &nValue, &nLen) != 0) {
        return -errno;
    }
    if (nValue != IPPROTO_UDP) {
        return -EPROTOTYPE;
    }
    sockaddr_storage addr{};
    nLen = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        return -errno;
    }
    if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) {
        return -EAFNOSUPPORT;
    }
    bound = SocketAddress::FromRaw(addr);
    if (bound.Port() == 0) {
        return -EDESTADDRREQ;
    }
    return 0;
}

// Asks the kernel for each datagram's arrival address, in both families on
// a dual-stack socket; a socket of one family ignores the other's option.
bool AskArrivalInfo(int fd, bool bIpv6, bool bDualStack) {
    const int nOn = 1;
    return (!bIpv6 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &nOn, sizeof nOn) == 0) &&
           ((bIpv6 && !bDualStack) ||
            ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &nOn, sizeof nOn) == 0);
}

}  // namespace

// A socket made here is libuv's datagram handle, which libuv creates
// non-blocking and close-on-exec and watches with one add and one delete.
// uv_poll would first try the descriptor with an add and a delete, set it
// non-blocking again and delete it once more on start: four system calls
// per transfer for nothing. Only an adopted descriptor is polled, as libuv's
// datagram handle would set SO_REUSEADDR on it.
struct DatagramSocket::Watch {
    std::variant<uv_poll_t, uv_udp_t> handle;
    DatagramSocket* pOwner = nullptr;

    uv_handle_t* Handle() {
        return std::visit([](auto& h) { return reinterpret_cast<uv_handle_t*>(&h); }, handle);
    }
};

DatagramSocket::DatagramSocket() = default;

DatagramSocket::~DatagramSocket() {
    Close();
}

int DatagramSocket::Create(std::uint16_t nPort, std::uint32_t nAddress, bool bSharePort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(nAddress);
    SocketOptions options;
    options.bSharePort = bSharePort;
    return Create(SocketAddress(addr), options);
}

int DatagramSocket::Create(const SocketAddress& local, const SocketOptions& options) {
    if (IsOpen()) {
        return -EISCONN;
    }
    if (Loop() == nullptr) {
        return -ENOMEM;
    }
    if (local.IsEmpty()) {
        return -EAFNOSUPPORT;
    }
    auto pWatch = std::make_unique<Watch>();
    auto& udp = pWatch->handle.emplace<uv_udp_t>();
    // Creates the socket; until it succeeds there is no handle to close.
    if (const int nResult = uv_udp_init_ex(Loop(), &udp, local.Family()); nResult != 0) {
        return nResult;
    }
    pWatch->pOwner = this;
    udp.data = pWatch.get();
    // From here the handle is libuv's to close, with the descriptor.
    m_pWatch = pWatch.release();
    uv_os_fd_t fd = -1;
    uv_fileno(m_pWatch->Handle(), &fd);
    m_fd = fd;
    const int nOn = 1;
    const int nOff = 0;
    const bool bIpv6 = local.IsIpv6();
    // Each option is asked for only when wanted: a plain socket costs the
    // system calls it always has.
    const bool bFailed =
        (options.bSharePort && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &nOn, sizeof nOn) != 0) ||
        (bIpv6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, options.bDualStack ? &nOff : &nOn,
                               sizeof nOn) != 0) ||
        (options.bArrivalInfo && !AskArrivalInfo(fd, bIpv6, options.bDualStack)) ||
        ::bind(fd, local.Raw(), local.Length()) != 0;
    if (bFailed) {
        const int nError = -errno;
        Close();
        return nError;
    }
    m_nFamily = local.Family();
    m_bArrivalInfo = options.bArrivalInfo;
    // An empty buffer from the allocation keeps libuv from reading: the
    // owner reads the datagram itself, with the flags and control data it
    // wants, once per wake-up as with a poll.
    const int nResult = uv_udp_recv_start(
        &udp, [](uv_handle_t*, std::size_t, uv_buf_t* pBuf) { *pBuf = uv_buf_init(nullptr, 0); },
        [](uv_udp_t* pHandle, ssize_t nRead, const uv_buf_t*, const sockaddr*, unsigned) {
            auto* pW = static_cast<Watch*>(pHandle->data);
            if (pW->pOwner != nullptr) {
                Dispatch(pW->pOwner, nRead == UV_ENOBUFS ? 0 : static_cast<int>(nRead));
            }
        });
    if (nResult != 0) {
        Close();
        return nResult;
    }
    return 0;
}

int DatagramSocket::Adopt(int fd, bool bArrivalInfo) {
    if (fd < 0) {
        return -EBADF;
    }
    if (IsOpen()) {
        ::close(fd);
        return -EISCONN;
    }
    if (Loop() == nullptr) {
        ::close(fd);
        return -ENOMEM;
    }
    SocketAddress bound;
    const int nError = CheckAdoptable(fd, bound);
    if (nError != 0) {
        ::close(fd);
        return nError;
    }
    // A socket bound to one address answers from it anyway. An IPv6 one
    // that is not IPv6-only reaches IPv4 clients by their v4-mapped
    // addresses (systemd's ListenDatagram=69 is such a dual-stack socket).
    const bool bArrival = bArrivalInfo && bound.IsWildcard();
    int nV6Only = 0;
    socklen_t nLen = sizeof nV6Only;
    if (bArrival && bound.IsIpv6() &&
        ::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nV6Only, &nLen) != 0) {
        nV6Only = 0;
    }
    // The loop must never block on it, and no program this one starts
    // should hold the service port.
    const int nFlags = ::fcntl(fd, F_GETFL);
    if (nFlags < 0 || ::fcntl(fd, F_SETFL, nFlags | O_NONBLOCK) != 0 ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
        (bArrival && !AskArrivalInfo(fd, bound.IsIpv6(), nV6Only == 0))) {
        const int nSetupError = -errno;
        ::close(fd);
        return nSetupError;
    }
    const int nResult = Attach(fd);
    if (nResult == 0) {
        m_nFamily = bound.Family();
        m_bArrivalInfo = bArrival;
    }
    return nResult;
}

int DatagramSocket::Attach(int fd) {
    auto pWatch = std::make_unique<Watch>();
    auto& poll = pWatch->handle.emplace<uv_poll_t>();
    int nResult = uv_poll_init(Loop(), &poll, fd);
    if (nResult != 0) {
        ::close(fd);
        return nResult;
    }
    pWatch->pOwner = this;
    poll.data = pWatch.get();
    m_fd = fd;
    // From here the handle is libuv's to close: Close() hands it over.
    m_pWatch = pWatch.release();
    nResult = uv_poll_start(&poll, UV_READABLE, [](uv_poll_t* pHandle, int nStatus, int) {
        auto* pW = static_cast<Watch*>(pHandle->data);
        if (pW->pOwner != nullptr) {
            Dispatch(pW->pOwner, nStatus < 0 ? nStatus : 0);
        }
    });
    if (nResult != 0) {
        Close();
        return nResult;
    }
    return 0;
}

void DatagramSocket::Dispatch(DatagramSocket* pSocket, int nErrorCode) {
    pSocket->OnReceive(nErrorCode);
}

int DatagramSocket::ReceiveFrom(void* pBuffer, std::size_t nSize, SocketAddress* pFrom,
                                Arrival* pArrival) {
    if (!IsOpen()) {
        return -EBADF;
    }
    sockaddr_storage from{};
    ssize_t n = 0;
    if (!m_bArrivalInfo) {
        socklen_t nFromLen = sizeof from;
        // MSG_TRUNC makes the kernel report the datagram's real length, so a
        // datagram longer than the buffer is told apart from one that fits.
        n = ::recvfrom(m_fd, pBuffer, nSize, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                       &nFromLen);
    } else {
        // The same one call, with room for the arrival address beside the data.
        iovec data{pBuffer, nSize};
        alignas(
            cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        n = ::recvmsg(m_fd, &message, MSG_TRUNC);
        if (n >= 0 && pArrival != nullptr) {
            *pArrival = ArrivalOf(message);
        }
    }
    if (n < 0) {
        return -errno;
    }
    if (static_cast<std::size_t>(n) > nSize) {
        return -EMSGSIZE;
    }
    if (pFrom != nullptr) {
        *pFrom = SocketAddress::FromRaw(from);
    }
    return static_cast<int>(n);
}

int DatagramSocket::SendTo(const void* pData, std::size_t nSize, const SocketAddress& to) {
    if (!IsOpen()) {
        return -EBADF;
    }
    // A dual-stack socket reaches an IPv4 client by its v4-mapped address.
    const SocketAddress peer = m_nFamily == AF_INET6 ? to.Mapped() : to;
    ++s_nSendCalls;
    const ssize_t n = ::sendto(m_fd, pData, nSize, 0, peer.Raw(), peer.Length());
    return n < 0 ? -errno : static_cast<int>(n);
}

int DatagramSocket::SendFrom(const void* pData, std::size_t nSize, const SocketAddress& to,
                             const Arrival& from) {
    if (!IsOpen()) {
        return -EBADF;
    }
    if (from.local.IsEmpty()) {
        return SendTo(pData, nSize, to);
    }
    const SocketAddress peer = m_nFamily == AF_INET6 ? to.Mapped() : to;
    return SendOne({{static_cast<const unsigned char*>(pData), nSize}, {}}, peer, &from);
}

void DatagramSocket::LimitBatchMode(BatchMode eMost) {
    s_eBatchLimit = eMost;
}

std::uint64_t DatagramSocket::SendCallCount() {
    return s_nSendCalls;
}

void DatagramSocket::ChooseBatchMode() {
    if (m_bBatchModeChosen) {
        return;
    }
    m_bBatchModeChosen = true;
    BatchMode eMode = s_eBatchLimit;
    // A kernel that knows UDP_SEGMENT answers for it; the path may still
    // refuse a segment size, which the first send tells.
    int nSegment = 0;
    socklen_t nLen = sizeof nSegment;
    if (eMode == BatchMode::Segmented &&
        ::getsockopt(m_fd, SOL_UDP, UDP_SEGMENT, &nSegment, &nLen) != 0) {
        eMode = BatchMode::Multiple;
    }
    m_eBatchMode = eMode;
    LogBatchMode(m_fd, eMode);
}

int DatagramSocket::SendBatch(std::span<const std::span<const unsigned char>> packets,
                              const SocketAddress& to, const Arrival* pFrom) {
    std::vector<Datagram> datagrams;
    datagrams.reserve(packets.size());
    for (const std::span<const unsigned char> packet : packets) {
        datagrams.push_back({packet, {}});
    }
    return SendBatch(datagrams, to, pFrom);
}

int DatagramSocket::SendBatch(std::span<const Datagram> datagrams, const SocketAddress& to,
                              const Arrival* pFrom) {
    if (!IsOpen()) {
        return -EBADF;
    }
    if (datagrams.empty()) {
        return 0;
    }
    ChooseBatchMode();
    const SocketAddress peer = m_nFamily == AF_INET6 ? to.Mapped() : to;
    const Arrival* pSource = pFrom != nullptr && !pFrom->local.IsEmpty() ? pFrom : nullptr;
    int nSent = 0;
    int nFirstError = 0;
    std::size_t nAt = 0;
    // Every round takes at least one datagram, or lowers the mode, which
    // happens at most twice.
    while (nAt < datagrams.size()) {
        if (m_eBatchMode == BatchMode::Single) {
            const int n = SendOne(datagrams[nAt++], peer, pSource);
            if (n >= 0) {
                ++nSent;
            } else if (nFirstError == 0) {
                nFirstError = n;
            }
            continue;
        }
        const int nRound = SendGroups(datagrams.subspan(nAt), peer, pSource);
        if (nRound == 0) {
            continue;  // the mode was lowered: the same datagrams go again
        }
        // A negative round lost its first datagram, as a single send would.
        const std::size_t nTaken = nRound > 0 ? static_cast<std::size_t>(nRound) : 1;
        if (nRound > 0) {
            nSent += nRound;
        } else if (nFirstError == 0) {
            nFirstError = nRound;
        }
        nAt += nTaken;
    }
    return nSent > 0 || nFirstError == 0 ? nSent : nFirstError;
}

std::size_t DatagramSocket::FileDatagramMax() {
    // A block's first and last pages may each be partly its own.
    const auto nPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t nCapacity = SplicePipe::Get().Capacity();
    return nCapacity > 2 * nPage ? nCapacity - 2 * nPage : 0;
}

int DatagramSocket::SendFileBatch(int fdFile, std::span<const FileDatagram> datagrams,
                                  const SocketAddress& to, const Arrival* pFrom) {
    if (!IsOpen()) {
        return -EBADF;
    }
    const SocketAddress peer = m_nFamily == AF_INET6 ? to.Mapped() : to;
    const Arrival* pSource = pFrom != nullptr && !pFrom->local.IsEmpty() ? pFrom : nullptr;
    int nSent = 0;
    int nFirstError = 0;
    for (const FileDatagram& datagram : datagrams) {
        const int n = SendFileDatagram(fdFile, datagram, peer, pSource);
        if (n == -ENODATA) {
            return n;
        }
        if (n >= 0) {
            ++nSent;
        } else if (nFirstError == 0) {
            nFirstError = n;
        }
    }
    return nSent > 0 || nFirstError == 0 ? nSent : nFirstError;
}

int DatagramSocket::SendFileDatagram(int fdFile, const FileDatagram& datagram,
                                     const SocketAddress& peer, const Arrival* pSource) {
    if (datagram.nLen == 0) {
        return SendOne({datagram.head, {}}, peer, pSource);
    }
    const SplicePipe& pipe = SplicePipe::Get();
    if (datagram.nLen > FileDatagramMax()) {
        return -EMSGSIZE;
    }
    // The file's bytes go into the pipe first, so that a file cut short is
    // found before anything of the datagram is sent.
    auto nOffset = static_cast<loff_t>(datagram.nOffset);
    std::size_t nIn = 0;
    while (nIn < datagram.nLen) {
        const ssize_t n = ::splice(fdFile, &nOffset, pipe.In(), nullptr, datagram.nLen - nIn,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int nError = n == 0 ? -ENODATA : -errno;
            pipe.Drain();
            return nError;
        }
        nIn += static_cast<std::size_t>(n);
    }
    // The header starts the datagram and holds it open (MSG_MORE); the
    // splice of exactly its bytes completes and sends it. A send that fails
    // drops what it held.
    if (const int nError = SendOne({datagram.head, {}}, peer, pSource, MSG_MORE); nError < 0) {
        pipe.Drain();
        return nError;
    }
    ++s_nSendCalls;
    const ssize_t nOut = ::splice(pipe.Out(), nullptr, m_fd, nullptr, datagram.nLen,
                                  SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (nOut != static_cast<ssize_t>(datagram.nLen)) {
        const int nError = nOut < 0 ? -errno : -EIO;
        DropCorked();
        pipe.Drain();
        return nError;
    }
    return static_cast<int>(datagram.head.size() + datagram.nLen);
}

void DatagramSocket::DropCorked() {
    // A send too large for any datagram fails in the kernel as it is added
    // to what the socket holds, and the kernel then drops all of it: a
    // header never goes out alone, as a block that would end the file.
    // With nothing held the send fails by itself, for want of an address.
    static const std::array<unsigned char, 65535> s_tooLarge{};
    std::array<iovec, 1> part{{{const_cast<unsigned char*>(s_tooLarge.data()), s_tooLarge.size()}}};
    msghdr message{};
    message.msg_iov = part.data();
    message.msg_iovlen = part.size();
    ::sendmsg(m_fd, &message, MSG_MORE);
}

int DatagramSocket::SendOne(const Datagram& datagram, const SocketAddress& peer,
                            const Arrival* pSource, int nFlags) {
    std::array<iovec, 2> parts{
        {{const_cast<unsigned char*>(datagram.head.data()), datagram.head.size()},
         {const_cast<unsigned char*>(datagram.body.data()), datagram.body.size()}}};
    SendControl control{};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(peer.Raw());
    message.msg_namelen = peer.Length();
    message.msg_iov = parts.data();
    message.msg_iovlen = datagram.body.empty() ? 1 : 2;
    if (pSource != nullptr) {
        message.msg_control = control.bytes;
        message.msg_controllen = PutSource(control.bytes, m_nFamily, *pSource);
    }
    ++s_nSendCalls;
    const ssize_t n = ::sendmsg(m_fd, &message, nFlags);
    return n < 0 ? -errno : static_cast<int>(n);
}

int DatagramSocket::SendGroups(std::span<const Datagram> datagrams, const SocketAddress& peer,
                               const Arrival* pSource) {
    static SendScratch s_scratch;
    SendScratch& scratch = s_scratch;
    const bool bSegmented = m_eBatchMode == BatchMode::Segmented;
    // Each message takes a run of datagrams: under segmentation offload, as
    // many as the kernel cuts in one (all of one size but a shorter last);
    // else one. Each datagram is one or two of the message's parts.
    scratch.parts.resize(2 * std::min(datagrams.size(), kMaxMessages * kMaxSegments));
    std::array<std::size_t, kMaxMessages> runs{};
    std::size_t nMessages = 0;
    std::size_t nAt = 0;
    std::size_t nParts = 0;
    while (nAt < datagrams.size() && nMessages < kMaxMessages) {
        const std::size_t nSegment = datagrams[nAt].Size();
        std::size_t nRun = 1;
        std::size_t nBytes = nSegment;
        while (bSegmented && nAt + nRun < datagrams.size() && nRun < kMaxSegments &&
               datagrams[nAt + nRun - 1].Size() == nSegment &&
               datagrams[nAt + nRun].Size() <= nSegment && nSegment > 0 &&
               nBytes + datagrams[nAt + nRun].Size() <= kMaxSegmentedBytes) {
            nBytes += datagrams[nAt + nRun].Size();
            ++nRun;
        }
        const std::size_t nFirstPart = nParts;
        for (std::size_t i = 0; i < nRun; ++i) {
            const Datagram& datagram = datagrams[nAt + i];
            scratch.parts[nParts++] = {const_cast<unsigned char*>(datagram.head.data()),
                                       datagram.head.size()};
            if (!datagram.body.empty()) {
                scratch.parts[nParts++] = {const_cast<unsigned char*>(datagram.body.data()),
                                           datagram.body.size()};
            }
        }
        mmsghdr& entry = scratch.messages[nMessages];
        entry = {};
        msghdr& message = entry.msg_hdr;
        message.msg_name = const_cast<sockaddr*>(peer.Raw());
        message.msg_namelen = peer.Length();
        message.msg_iov = &scratch.parts[nFirstPart];
        message.msg_iovlen = nParts - nFirstPart;
        char* pControl = scratch.controls[nMessages].bytes;
        std::size_t nControl = 0;
        if (pSource != nullptr) {
            nControl += PutSource(pControl, m_nFamily, *pSource);
        }
        if (nRun > 1) {
            nControl += PutSegmentSize(pControl + nControl, static_cast<std::uint16_t>(nSegment));
        }
        message.msg_control = nControl > 0 ? pControl : nullptr;
        message.msg_controllen = nControl;
        runs[nMessages++] = nRun;
        nAt += nRun;
    }
    ++s_nSendCalls;
    const int nDone =
        ::sendmmsg(m_fd, scratch.messages.data(), static_cast<unsigned>(nMessages), 0);
    if (nDone >= 0) {
        std::size_t nSent = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(nDone); ++i) {
            nSent += runs[i];
        }
        return static_cast<int>(nSent);
    }
    const int nError = errno;
    if (nError == ENOSYS) {
        m_eBatchMode = BatchMode::Single;
        LogBatchMode(m_fd, m_eBatchMode);
        return 0;
    }
    // A path or device that cannot cut datagrams refuses the segment size:
    // this socket sends one message per datagram from now on.
    if (bSegmented && runs[0] > 1 &&
        (nError == EINVAL || nError == EIO || nError == EOPNOTSUPP || nError == ENOPROTOOPT)) {
        m_eBatchMode = BatchMode::Multiple;
        LogBatchMode(m_fd, m_eBatchMode);
        return 0;
    }
    return -nError;
}

int DatagramSocket::ReceiveBatch(std::span<Received> received, unsigned char* pBuffers,
                                 std::size_t nEach) {
    if (!IsOpen()) {
        return -EBADF;
    }
    const std::size_t nWant = std::min(received.size(), kMaxReceived);
    std::array<mmsghdr, kMaxReceived> messages{};
    std::array<iovec, kMaxReceived> parts{};
    std::array<sockaddr_storage, kMaxReceived> senders{};
    std::array<ReceiveControl, kMaxReceived> controls{};
    for (std::size_t i = 0; i < nWant; ++i) {
        parts[i] = {pBuffers + i * nEach, nEach};
        msghdr& message = messages[i].msg_hdr;
        message.msg_name = &senders[i];
        message.msg_namelen = sizeof senders[i];
        message.msg_iov = &parts[i];
        message.msg_iovlen = 1;
        if (m_bArrivalInfo) {
            message.msg_control = controls[i].bytes;
            message.msg_controllen = sizeof controls[i].bytes;
        }
    }
    // MSG_TRUNC: each length is the datagram's own, as ReceiveFrom's.
    const int nGot = ::recvmmsg(m_fd, messages.data(), static_cast<unsigned>(nWant),
                                MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (nGot < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(nGot); ++i) {
        Received& entry = received[i];
        const std::size_t nLen = messages[i].msg_len;
        entry.nLen = nLen > nEach ? -EMSGSIZE : static_cast<int>(nLen);
        entry.from = SocketAddress::FromRaw(senders[i]);
        entry.arrival = m_bArrivalInfo ? ArrivalOf(messages[i].msg_hdr) : Arrival{};
    }
    return nGot;
}

int DatagramSocket::SetReceiveBufferSize(int nBytes) {
    if (!IsOpen()) {
        return -EBADF;
    }
    // A privileged server may go beyond net.core.rmem_max; anyone else gets
    // what the administrator allows.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &nBytes, sizeof nBytes) == 0) {
        return 0;
    }
    return ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof nBytes) == 0 ? 0 : -errno;
}

void DatagramSocket::Close() {
    bool bClosedByLoop = false;
    if (m_pWatch != nullptr) {
        // uv_close takes the descriptor out of the loop at once (and closes
        // a datagram handle's), so closing a polled one right after is safe;
        // the handle's memory goes once libuv is done.
        m_pWatch->pOwner = nullptr;
        bClosedByLoop = std::holds_alternative<uv_udp_t>(m_pWatch->handle);
        uv_close(m_pWatch->Handle(),
                 [](uv_handle_t* pHandle) { delete static_cast<Watch*>(pHandle->data); });
        m_pWatch = nullptr;
    }
    if (m_fd >= 0 && !bClosedByLoop) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_nFamily = AF_UNSPEC;
    m_bArrivalInfo = false;
    m_bBatchModeChosen = false;
    m_eBatchMode = BatchMode::Single;
}

std::uint16_t DatagramSocket::GetLocalPort() const {
    return GetLocalAddress().Port();
}

SocketAddress DatagramSocket::GetLocalAddress() const {
    if (!IsOpen()) {
        return {};
    }
    sockaddr_storage addr{};
    socklen_t nLen = sizeof addr;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        return {};
    }
    return SocketAddress::FromRaw(addr);
}

int DatagramSocket::PathMtu(const SocketAddress& to, const SocketAddress* pFrom) {
    // Only a connected socket knows its route; connecting a datagram socket
    // sends nothing. Bound to the local address first, it finds the route
    // that address's replies take.
    const int fd = ::socket(to.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    int nMtu = 0;
    socklen_t nLen = sizeof nMtu;
    int nResult = 0;
    SocketAddress local;
    if (pFrom != nullptr && pFrom->Family() == to.Family()) {
        local = *pFrom;
        local.SetPort(0);
    }
    const bool bIpv6 = to.IsIpv6();
    // A local address that cannot be bound (a broadcast one, say) leaves the
    // route to the kernel's choice, as without one.
    if (!local.IsEmpty()) {
        [[maybe_unused]] const int nBound = ::bind(fd, local.Raw(), local.Length());
    }
    if (::connect(fd, to.Raw(), to.Length()) != 0 ||
        ::getsockopt(fd, bIpv6 ? IPPROTO_IPV6 : IPPROTO_IP, bIpv6 ? IPV6_MTU : IP_MTU, &nMtu,
                     &nLen) != 0) {
        nResult = -errno;
    }
    ::close(fd);
    return nResult != 0 ? nResult : nMtu;
}

void DatagramSocket::OnReceive(int) {}

}  // namespace platform
