// A broker that serves a socket a service manager bound, instead of binding
// the service port itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EnginePeer.h"
#include "Packets.h"
#include "Recorder.h"
#include "TempDir.h"
#include "VirtualTimeSource.h"
#include "kestrin/platform/DatagramSocket.h"
#include "kestrin/platform/EventLoop.h"
#include "kestrin/platform/UniqueFd.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

bool IsOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

// A bound IPv4 UDP socket on 127.0.0.1 and a free port, as systemd would
// hand one over: blocking, not close-on-exec.
int BoundLoopbackUdp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in addr = LoopbackAddress(0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ServiceSocket : public ::testing::Test {
  protected:
    void TearDown() override {
        m_broker.reset();
        platform::PumpEventLoop();
        EXPECT_EQ(platform::OpenHandleCount(), 0U);
        EXPECT_EQ(platform::CloseEventLoop(), 0);
    }

    VirtualTimeSource m_time;
    TempDir m_root;
    CallLog m_log;
    std::unique_ptr<RecordingBroker> m_broker = std::make_unique<RecordingBroker>(m_log);
};

TEST_F(ServiceSocket, AnAdoptedSocketServesWithoutABindOfItsOwn) {
    const int fd = BoundLoopbackUdp();
    ASSERT_GE(fd, 0);
    sockaddr_in bound{};
    socklen_t nLen = sizeof bound;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &nLen), 0);
    m_root.Write("boot.img", "adopted");

    // A port setting that would bind elsewhere is not used.
    m_broker->SetServicePort(1);
    m_broker->SetServiceSocket(fd);
    ASSERT_EQ(m_broker->Setup(), CKestrinBroker::eSvcReady) << m_broker->GetSetupError();
    m_broker->SetRoot(m_root.Path().c_str());
    EXPECT_EQ(m_broker->GetServicePort(), ntohs(bound.sin_port));
    // The loop must never block on the socket, and programs it starts must
    // not inherit the service port.
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    EnginePeer peer;
    peer.SendTo(m_broker->GetServicePort(), Rrq("boot.img"));
    const auto data = peer.Receive();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(Opcode(*data), 3);
    EXPECT_EQ(Payload(*data), "adopted");
    peer.Reply(Ack(1));
    EXPECT_TRUE(peer.NothingArrives());
    m_broker.reset();
    EXPECT_FALSE(IsOpenDescriptor(fd));  // the broker owned it
}

struct RefusedCase {
    const char* name;
    std::function<int()> make;  // the descriptor handed over
    int nError;
};

int MakeSocket(int nDomain, int nType) {
    return ::socket(nDomain, nType, 0);
}

class RefusedDescriptor : public ServiceSocket,
                          public ::testing::WithParamInterface<RefusedCase> {};

// Each is refused by Setup with its own reason, and closed: the broker owns
// what it was given even when it cannot serve it.
TEST_P(RefusedDescriptor, FailsSetupSayingWhy) {
    const int fd = GetParam().make();
    ASSERT_GE(fd, 0);
    m_broker->SetServiceSocket(fd);
    EXPECT_EQ(m_broker->Setup(), CKestrinBroker::eSvcSetupFailed);
    EXPECT_EQ(m_broker->GetSetupError(), GetParam().nError);
    EXPECT_EQ(m_broker->GetServicePort(), 0);
    EXPECT_FALSE(IsOpenDescriptor(fd));
}

INSTANTIATE_TEST_SUITE_P(
    ServiceSocket, RefusedDescriptor,
    ::testing::Values(
        RefusedCase{"a_file", [] { return ::open("/dev/null", O_RDONLY); }, -ENOTSOCK},
        RefusedCase{"a_pipe",
                    [] {
                        int fds[2];
                        if (::pipe(fds) != 0) {
                            return -1;
                        }
                        ::close(fds[1]);
                        return fds[0];
                    },
                    -ENOTSOCK},
        RefusedCase{"a_tcp_socket", [] { return MakeSocket(AF_INET, SOCK_STREAM); }, -EPROTOTYPE},
        RefusedCase{"a_unix_datagram_socket", [] { return MakeSocket(AF_UNIX, SOCK_DGRAM); },
                    -EPROTOTYPE},
        RefusedCase{"an_unbound_ipv6_udp_socket", [] { return MakeSocket(AF_INET6, SOCK_DGRAM); },
                    -EDESTADDRREQ},
        RefusedCase{"an_unbound_udp_socket", [] { return MakeSocket(AF_INET, SOCK_DGRAM); },
                    -EDESTADDRREQ}),
    CaseName());

}  // namespace

namespace {

// The socket's descriptor is closed once, with its handle: a descriptor
// that reuses the number afterwards is someone else's and stays open.
TEST(DatagramSocketClose, LeavesADescriptorThatReusesTheNumberOpen) {
    for (const bool bAdopted : {false, true}) {
        SCOPED_TRACE(bAdopted ? "adopted" : "created");
        {
            platform::DatagramSocket socket;
            ASSERT_EQ(
                bAdopted ? socket.Adopt(BoundLoopbackUdp()) : socket.Create(0, INADDR_LOOPBACK), 0);
            socket.Close();
            const int fdOther = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fdOther, 0);
            socket.Close();
            EXPECT_TRUE(IsOpenDescriptor(fdOther));
            ::close(fdOther);
        }
        platform::PumpEventLoop();
        EXPECT_EQ(platform::OpenHandleCount(), 0U);
    }
    EXPECT_EQ(platform::CloseEventLoop(), 0);
}

}  // namespace

namespace {

// Keeps a test's choice of batch mode to the test.
struct BatchModeLimit {
    explicit BatchModeLimit(platform::BatchMode eMost) {
        platform::DatagramSocket::LimitBatchMode(eMost);
    }
    ~BatchModeLimit() { platform::DatagramSocket::LimitBatchMode(platform::BatchMode::Segmented); }
    BatchModeLimit(const BatchModeLimit&) = delete;
    BatchModeLimit& operator=(const BatchModeLimit&) = delete;
};

// Datagram i of a batch: its number in the first two bytes, then a byte
// that tells it from its neighbours.
std::vector<unsigned char> Numbered(std::size_t i, std::size_t nSize) {
    std::vector<unsigned char> packet(nSize, static_cast<unsigned char>('a' + i % 26));
    packet[0] = static_cast<unsigned char>(i >> 8);
    packet[1] = static_cast<unsigned char>(i);
    return packet;
}

// One datagram from a non-blocking socket, waiting up to nWaitMs for it.
std::vector<unsigned char> ReceiveOne(int fd, int nWaitMs = 1000) {
    std::vector<unsigned char> buffer(65536);
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, nWaitMs) != 1) {
        return {};
    }
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

std::vector<std::size_t> Sizes(std::size_t nCount, std::size_t nSize, std::size_t nLast = 0) {
    std::vector<std::size_t> sizes(nCount, nSize);
    if (nLast != 0) {
        sizes.push_back(nLast);
    }
    return sizes;
}

struct BatchCase {
    const char* name;
    platform::BatchMode eMode;
    std::vector<std::size_t> sizes;
    // Sent from the arrival address on a wildcard socket, as single-port
    // mode sends.
    bool bFromArrival;
    std::uint64_t nCalls;  // system calls the batch takes
};

// Sockets of the test's own on the engine's loop, which must close cleanly.
class OwnSockets : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::PumpEventLoop();
        EXPECT_EQ(platform::OpenHandleCount(), 0U);
        EXPECT_EQ(platform::CloseEventLoop(), 0);
    }
};

// Gives the receiver room for a batch of large datagrams; returns its
// address.
platform::SocketAddress Widened(const LoopbackSocket& receiver) {
    const int nBuffer = 4 << 20;
    if (::setsockopt(receiver.Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &nBuffer, sizeof nBuffer) != 0) {
        ::setsockopt(receiver.Fd(), SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
    }
    sockaddr_storage self{};
    socklen_t nLen = sizeof self;
    ::getsockname(receiver.Fd(), reinterpret_cast<sockaddr*>(&self), &nLen);
    return platform::SocketAddress::FromRaw(self);
}

// Opens a sender bound to the loopback address, or, bFromArrival, to the
// wildcard, sending from the loopback address as single-port mode sends
// from a request's arrival address (put in from).
int OpenSender(platform::DatagramSocket& socket, bool bFromArrival, platform::Arrival& from) {
    if (!bFromArrival) {
        return socket.Create(0, INADDR_LOOPBACK);
    }
    platform::SocketOptions options;
    options.bArrivalInfo = true;
    from.local = platform::SocketAddress(LoopbackAddress(0));
    return socket.Create(platform::SocketAddress::Any(AF_INET, 0), options);
}

class BatchedSend : public OwnSockets, public ::testing::WithParamInterface<BatchCase> {};

// Every datagram of a batch arrives whole and in order, in as many system
// calls as the mode takes.
TEST_P(BatchedSend, EveryDatagramArrivesWholeAndInOrder) {
    const BatchCase& row = GetParam();
    const BatchModeLimit limit(row.eMode);
    LoopbackSocket receiver;
    ASSERT_TRUE(receiver.IsOpen());
    const platform::SocketAddress to = Widened(receiver);
    {
        platform::DatagramSocket socket;
        platform::Arrival from;
        ASSERT_EQ(OpenSender(socket, row.bFromArrival, from), 0);
        std::vector<std::vector<unsigned char>> packets;
        std::vector<std::span<const unsigned char>> batch;
        // The same datagrams, each as a header and what follows it.
        std::vector<platform::Datagram> split;
        packets.reserve(row.sizes.size());
        for (std::size_t i = 0; i < row.sizes.size(); ++i) {
            packets.push_back(Numbered(i, row.sizes[i]));
        }
        for (const std::span<const unsigned char> packet : packets) {
            batch.push_back(packet);
            const std::size_t nHead = std::min<std::size_t>(packet.size(), 4);
            split.push_back({packet.first(nHead), packet.subspan(nHead)});
        }
        for (const bool bSplit : {false, true}) {
            SCOPED_TRACE(bSplit ? "in two parts" : "in one piece");
            const platform::Arrival* pFrom = row.bFromArrival ? &from : nullptr;
            const std::uint64_t nBefore = platform::DatagramSocket::SendCallCount();
            EXPECT_EQ(
                bSplit ? socket.SendBatch(split, to, pFrom) : socket.SendBatch(batch, to, pFrom),
                static_cast<int>(packets.size()));
            if (socket.GetBatchMode() != row.eMode) {
                GTEST_SKIP() << "this kernel sends no UDP segmentation offload";
            }
            EXPECT_EQ(platform::DatagramSocket::SendCallCount() - nBefore, row.nCalls);
            for (std::size_t i = 0; i < packets.size(); ++i) {
                ASSERT_EQ(ReceiveOne(receiver.Fd()), packets[i]) << "datagram " << i;
            }
            // Loopback delivers as it sends: anything more would be there now.
            EXPECT_TRUE(ReceiveOne(receiver.Fd(), 0).empty());
        }
    }
}

// How a sender of spliced datagrams is opened, and to which family's
// loopback receiver it sends.
struct FileSenderCase {
    const char* name;
    IpFamily eReceiverFamily;
    std::function<int(platform::DatagramSocket&, platform::Arrival&)> open;
};

void PrintTo(const FileSenderCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class FileDatagrams : public OwnSockets, public ::testing::WithParamInterface<FileSenderCase> {};

// Datagrams whose bodies the kernel splices from a file arrive whole and in
// order, each behind its own header, wherever the body starts in its pages,
// in either family and from an arrival address. One whose bytes the file no
// longer has stops the batch with nothing of it sent, and what the socket
// sends next arrives as it was sent, nothing of the stopped datagram before
// it.
TEST_P(FileDatagrams, ArriveWholeAndAFileThatEndsStopsThem) {
    const FileSenderCase& row = GetParam();
    if (platform::DatagramSocket::FileDatagramMax() < 65464) {
        GTEST_SKIP() << "this process cannot splice 64 KiB blocks";
    }
    const LoopbackSocket receiver(row.eReceiverFamily);
    if (!receiver.IsOpen()) {
        GTEST_SKIP() << "no loopback address of this family";
    }
    const platform::SocketAddress to = Widened(receiver);
    TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 300000; ++i) {
        content += std::to_string(i) + ",";
    }
    content.resize(300000);
    const platform::UniqueFd file(::open(dir.Write("blocks", content).c_str(), O_RDONLY));
    ASSERT_TRUE(file);
    platform::DatagramSocket socket;
    platform::Arrival from;
    ASSERT_EQ(row.open(socket, from), 0);
    const platform::Arrival* pFrom = from.local.IsEmpty() ? nullptr : &from;
    const std::vector<std::vector<unsigned char>> heads{
        {0, 3, 0, 1}, {0, 3, 0, 2}, {0, 3, 0, 3}, {0, 3, 0, 4}};
    const std::vector<platform::FileDatagram> datagrams{
        {heads[0], 0, 65464},      // from the start of a page
        {heads[1], 65464, 65464},  // from inside one, into a page past 16
        {heads[2], 4096, 16384},
        {heads[3], 300000, 0}};  // an empty last block: the header alone
    EXPECT_EQ(socket.SendFileBatch(file.Get(), datagrams, to, pFrom), 4);
    for (const platform::FileDatagram& datagram : datagrams) {
        std::vector<unsigned char> expected(datagram.head.begin(), datagram.head.end());
        expected.insert(expected.end(), content.begin() + static_cast<long>(datagram.nOffset),
                        content.begin() + static_cast<long>(datagram.nOffset + datagram.nLen));
        ASSERT_EQ(ReceiveOne(receiver.Fd()), expected);
    }
    const std::vector<platform::FileDatagram> pastTheEnd{{heads[0], 290000, 20000},
                                                         {heads[1], 0, 100}};
    EXPECT_EQ(socket.SendFileBatch(file.Get(), pastTheEnd, to, pFrom), -ENODATA);
    const std::vector<unsigned char> next = Numbered(7, 1000);
    const std::vector<std::span<const unsigned char>> batch{next};
    EXPECT_EQ(socket.SendBatch(batch, to, pFrom), 1);
    EXPECT_EQ(ReceiveOne(receiver.Fd()), next);
    EXPECT_TRUE(ReceiveOne(receiver.Fd(), 0).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Senders, FileDatagrams,
    ::testing::Values(FileSenderCase{"Ipv4", IpFamily::V4,
                                     [](platform::DatagramSocket& socket, platform::Arrival& from) {
                                         return OpenSender(socket, false, from);
                                     }},
                      FileSenderCase{"Ipv4FromTheArrivalAddress", IpFamily::V4,
                                     [](platform::DatagramSocket& socket, platform::Arrival& from) {
                                         return OpenSender(socket, true, from);
                                     }},
                      FileSenderCase{"Ipv6", IpFamily::V6,
                                     [](platform::DatagramSocket& socket, platform::Arrival&) {
                                         return socket.Create(
                                             platform::SocketAddress(Loopback6Address(0)), {});
                                     }},
                      // The default of kestrind: an IPv4 client through its v4-mapped address.
                      FileSenderCase{"DualStackToIpv4", IpFamily::V4,
                                     [](platform::DatagramSocket& socket, platform::Arrival&) {
                                         platform::SocketOptions options;
                                         options.bDualStack = true;
                                         return socket.Create(
                                             platform::SocketAddress::Any(AF_INET6, 0), options);
                                     }}),
    CaseName());

using platform::BatchMode;

INSTANTIATE_TEST_SUITE_P(
    Modes, BatchedSend,
    ::testing::Values(
        BatchCase{"SegmentedWindow", BatchMode::Segmented, Sizes(16, 1472), false, 1},
        BatchCase{"SegmentedWithShortLast", BatchMode::Segmented, Sizes(15, 1472, 100), false, 1},
        BatchCase{"SegmentedUneven", BatchMode::Segmented, {1472, 800, 1472, 1472, 4}, false, 1},
        BatchCase{"SegmentedPastTheSegmentCount", BatchMode::Segmented, Sizes(70, 900), false, 1},
        BatchCase{"SegmentedLargeBlocks", BatchMode::Segmented, Sizes(2, 65468, 10), false, 1},
        BatchCase{"SegmentedFromArrival", BatchMode::Segmented, Sizes(16, 1472, 7), true, 1},
        BatchCase{"MultipleWindow", BatchMode::Multiple, Sizes(16, 1472, 7), false, 1},
        BatchCase{"MultiplePastOneCall", BatchMode::Multiple, Sizes(70, 100), false, 2},
        BatchCase{"MultipleFromArrival", BatchMode::Multiple, Sizes(8, 516), true, 1},
        BatchCase{"SingleWindow", BatchMode::Single, Sizes(16, 1472, 7), false, 17},
        BatchCase{"SingleFromArrival", BatchMode::Single, Sizes(4, 516), true, 4}),
    CaseName());

struct ReceiveCase {
    const char* name;
    std::size_t nBurst;    // datagrams sent before the first read
    std::size_t nSize;     // bytes each
    std::size_t nEach;     // room for each
    std::size_t nEntries;  // entries handed to ReceiveBatch
    bool bArrivalInfo;
};

class BatchedReceive : public OwnSockets, public ::testing::WithParamInterface<ReceiveCase> {};

// Every datagram of a burst is read with its sender, in order, the first
// read taking as many as it has entries for.
TEST_P(BatchedReceive, ReadsEveryDatagramOfABurst) {
    const ReceiveCase& row = GetParam();
    LoopbackSocket sender;
    ASSERT_TRUE(sender.IsOpen());
    sockaddr_in source{};
    socklen_t nLen = sizeof source;
    ASSERT_EQ(::getsockname(sender.Fd(), reinterpret_cast<sockaddr*>(&source), &nLen), 0);
    {
        platform::DatagramSocket socket;
        platform::SocketOptions options;
        options.bArrivalInfo = row.bArrivalInfo;
        ASSERT_EQ(socket.Create(row.bArrivalInfo ? platform::SocketAddress::Any(AF_INET, 0)
                                                 : platform::SocketAddress(LoopbackAddress(0)),
                                options),
                  0);
        ASSERT_EQ(socket.SetReceiveBufferSize(4 << 20), 0);
        const sockaddr_in to = LoopbackAddress(socket.GetLocalPort());
        for (std::size_t i = 0; i < row.nBurst; ++i) {
            const std::vector<unsigned char> packet = Numbered(i, row.nSize);
            ASSERT_EQ(::sendto(sender.Fd(), packet.data(), packet.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(packet.size()));
        }
        std::vector<platform::Received> received(row.nEntries);
        std::vector<unsigned char> buffers(row.nEntries * row.nEach);
        std::size_t nRead = 0;
        for (std::size_t nCall = 0; nRead < row.nBurst && nCall <= row.nBurst; ++nCall) {
            const int nGot = socket.ReceiveBatch(received, buffers.data(), row.nEach);
            ASSERT_GT(nGot, 0);
            if (nCall == 0) {
                EXPECT_EQ(static_cast<std::size_t>(nGot), std::min(row.nBurst, row.nEntries));
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(nGot); ++i, ++nRead) {
                const platform::Received& entry = received[i];
                EXPECT_EQ(entry.from, platform::SocketAddress(source));
                EXPECT_EQ(entry.arrival.local.IsEmpty(), !row.bArrivalInfo);
                if (row.nSize > row.nEach) {
                    EXPECT_EQ(entry.nLen, -EMSGSIZE);
                    continue;
                }
                ASSERT_EQ(entry.nLen, static_cast<int>(row.nSize));
                const unsigned char* pData = buffers.data() + i * row.nEach;
                EXPECT_EQ(std::vector<unsigned char>(pData, pData + row.nSize),
                          Numbered(nRead, row.nSize))
                    << "datagram " << nRead;
            }
        }
        EXPECT_EQ(nRead, row.nBurst);
        EXPECT_EQ(socket.ReceiveBatch(received, buffers.data(), row.nEach), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, BatchedReceive,
    ::testing::Values(ReceiveCase{"One", 1, 30, 1024, 32, false},
                      ReceiveCase{"AFewRequests", 5, 30, 1024, 32, false},
                      ReceiveCase{"AsManyAsEntries", 32, 516, 1024, 32, false},
                      ReceiveCase{"MoreThanEntries", 70, 516, 1024, 32, false},
                      ReceiveCase{"WithArrivalAddresses", 40, 30, 1024, 32, true},
                      ReceiveCase{"LargeBlocks", 6, 65468, 65536, 4, false},
                      ReceiveCase{"TooLongForTheRoom", 3, 2000, 1024, 32, false}),
    CaseName());

// The service socket reads a burst of requests in batches: one pass of the
// loop starts as many transfers as a batch holds, and every client gets its
// first block.
struct RequestBurstCase {
    const char* name;
    std::size_t nClients;
    bool bSinglePort;
    std::size_t nAfterOnePass;  // transfers live after one pass of the loop
};

class RequestBurst : public ServiceSocket,
                     public ::testing::WithParamInterface<RequestBurstCase> {};

TEST_P(RequestBurst, EveryRequestIsServed) {
    const RequestBurstCase& row = GetParam();
    m_root.Write("f", "burst");
    m_broker->SetServicePort(0);
    kestrin::NetworkPolicy network;
    network.bSinglePort = row.bSinglePort;
    m_broker->SetNetworkPolicy(network);
    ASSERT_EQ(m_broker->Setup(), CKestrinBroker::eSvcReady) << m_broker->GetSetupError();
    m_broker->SetRoot(m_root.Path().c_str());
    std::vector<std::unique_ptr<EnginePeer>> peers;
    for (std::size_t i = 0; i < row.nClients; ++i) {
        peers.push_back(std::make_unique<EnginePeer>());
        ASSERT_TRUE(peers.back()->SendTo(m_broker->GetServicePort(), Rrq("f")));
    }
    platform::PumpEventLoop();
    EXPECT_EQ(m_broker->GetLiveTransferCount(), row.nAfterOnePass);
    for (auto& pPeer : peers) {
        const auto data = pPeer->Receive();
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(Payload(*data), "burst");
        pPeer->Reply(Ack(1));
    }
    for (int nPass = 0; nPass < 20 && m_broker->GetLiveTransferCount() > 0; ++nPass) {
        platform::PumpEventLoop();
    }
    EXPECT_EQ(m_broker->GetLiveTransferCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RequestBurst,
                         ::testing::Values(RequestBurstCase{"One", 1, false, 1},
                                           RequestBurstCase{"Two", 2, false, 2},
                                           RequestBurstCase{"ABatch", 32, false, 32},
                                           RequestBurstCase{"MoreThanABatch", 100, false, 32},
                                           RequestBurstCase{"SinglePort", 10, true, 4}),
                         CaseName());

}  // namespace
