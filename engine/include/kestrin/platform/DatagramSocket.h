#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "kestrin/Export.h"
#include "kestrin/platform/SocketAddress.h"

namespace platform {

// How a socket is opened beyond its address.
struct SocketOptions {
    // Other sockets of the same user that ask for it too may bind the same
    // port (SO_REUSEPORT); the kernel then spreads datagrams over them,
    // keeping each source address and port on one socket.
    bool bSharePort = false;
    // On the IPv6 wildcard: IPv4 clients too, seen as v4-mapped addresses.
    bool bDualStack = false;
    // Each datagram received tells the address it was sent to and the
    // interface it came in on (IP_PKTINFO, IPV6_RECVPKTINFO).
    bool bArrivalInfo = false;
};

// Where a datagram arrived: the local address it was sent to (its port is
// not filled in) and the interface's index.
struct Arrival {
    SocketAddress local;
    unsigned nInterface = 0;
};

// How a socket sends several datagrams to one peer: one system call each,
// all in one sendmmsg, or runs of equal datagrams as one UDP segmentation
// offload send (UDP_SEGMENT) each, all in one sendmmsg.
enum class BatchMode : std::uint8_t { Single = 0, Multiple = 1, Segmented = 2 };

// One datagram of a batch to send, in two parts the kernel joins: a
// header and what follows it (body may be empty), so that the bytes of a
// block can be sent from where they lie, a file's mapping, without being
// copied behind their header first.
struct Datagram {
    std::span<const unsigned char> head;
    std::span<const unsigned char> body;

    std::size_t Size() const { return head.size() + body.size(); }
};

// One datagram of a batch whose body the kernel takes from a file's page
// cache by reference instead of copying it: its header, then nLen bytes of
// the file from nOffset on.
struct FileDatagram {
    std::span<const unsigned char> head;
    std::uint64_t nOffset = 0;
    std::size_t nLen = 0;
};

// One datagram of a batch received: its length, or a negative errno
// (-EMSGSIZE when it did not fit whole and was lost), where it came from and
// arrived at (as ReceiveFrom tells them).
struct Received {
    int nLen = 0;
    SocketAddress from;
    Arrival arrival;
};

// A non-blocking IPv4 or IPv6 UDP socket whose readiness to read is announced on the
// engine's event loop through the virtual OnReceive. Errors are negative
// errno values. The object may be destroyed from inside its own OnReceive.
class KESTRIN_EXPORT DatagramSocket {
  public:
    DatagramSocket();
    virtual ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // Binds to the port (0: any free port) on the address (host order).
    // With bSharePort, other sockets of the same user that ask for it too may
    // bind the same port (SO_REUSEPORT); the kernel then spreads datagrams
    // over them, keeping each source address and port on one socket.
    int Create(std::uint16_t nPort, std::uint32_t nAddress = INADDR_ANY, bool bSharePort = false);
    // Binds to the address and port (0: any free port) of either family.
    int Create(const SocketAddress& local, const SocketOptions& options);

    // Serves an IPv4 or IPv6 UDP socket that is already bound (one a service
    // manager handed over), without binding anything. The socket is this
    // object's from then on, also when it is refused: -ENOTSOCK for a
    // descriptor that is no socket, -EPROTOTYPE for a socket that is not UDP,
    // -EAFNOSUPPORT for one of another family, -EDESTADDRREQ for one not
    // bound to a port. With bArrivalInfo, a socket bound to a wildcard also
    // reads each datagram's arrival address, as Create's option does.
    int Adopt(int fd, bool bArrivalInfo = false);

    // Asks for a receive buffer of this many bytes: beyond the system's cap
    // when the process has CAP_NET_ADMIN, else up to that cap.
    int SetReceiveBufferSize(int nBytes);

    // One datagram into the buffer. Returns its length, or a negative errno:
    // -EAGAIN when none is waiting, -EMSGSIZE when it did not fit whole (it is
    // consumed and lost). pArrival is filled in when the socket was opened
    // with bArrivalInfo (else it is left empty).
    int ReceiveFrom(void* pBuffer, std::size_t nSize, SocketAddress* pFrom,
                    Arrival* pArrival = nullptr);

    // Returns the bytes sent or a negative errno.
    int SendTo(const void* pData, std::size_t nSize, const SocketAddress& to);
    // Sends from the local address a datagram arrived at, on a socket bound
    // to a wildcard; an empty arrival sends as SendTo does.
    int SendFrom(const void* pData, std::size_t nSize, const SocketAddress& to,
                 const Arrival& from);

    // Sends the datagrams to the peer, in their order, in as few system calls
    // as the socket's batch mode allows; with pFrom, from that arrival
    // address as SendFrom does. A datagram the kernel refuses is lost as a
    // single send's would be, and the others still go. Returns how many
    // datagrams were handed to the kernel, or the negative errno of the
    // first failure when none was.
    int SendBatch(std::span<const Datagram> datagrams, const SocketAddress& to,
                  const Arrival* pFrom = nullptr);
    // The same for datagrams each in one piece.
    int SendBatch(std::span<const std::span<const unsigned char>> packets, const SocketAddress& to,
                  const Arrival* pFrom = nullptr);
    // Sends the datagrams to the peer, in their order, each as its header
    // followed by its bytes of the file open as fdFile, which pass from the
    // page cache to the datagram by reference (splice), never copied: for
    // large blocks, whose copy costs more than the three system calls each
    // takes. With pFrom, from that arrival address as SendFrom does. A
    // datagram the kernel refuses is lost whole, as SendBatch's would be,
    // and the others still go; none ever leaves short. A file that ends
    // before a datagram's bytes stops the batch with -ENODATA, nothing of
    // that datagram sent. Returns how many datagrams were sent, or the
    // negative errno of the first failure when none was.
    int SendFileBatch(int fdFile, std::span<const FileDatagram> datagrams, const SocketAddress& to,
                      const Arrival* pFrom = nullptr);
    // The most bytes of a file SendFileBatch takes for one datagram; 0 when
    // the process cannot splice (no pipe could be made).
    static std::size_t FileDatagramMax();
    // The mode SendBatch uses, chosen at its first call (Single before).
    BatchMode GetBatchMode() const { return m_eBatchMode; }
    // For tests: sockets choose no mode above this one from now on.
    static void LimitBatchMode(BatchMode eMost);
    // The system calls every socket of the process made to send so far:
    // what tests and benchmarks count a window's sends by.
    static std::uint64_t SendCallCount();

    // Reads the datagrams waiting, up to one per entry of received, in one
    // recvmmsg: entry i's data goes to pBuffers + i * nEach. Returns how many
    // entries were filled, 0 when none was waiting, or a negative errno.
    int ReceiveBatch(std::span<Received> received, unsigned char* pBuffers, std::size_t nEach);

    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The bound port in host order, 0 when closed.
    std::uint16_t GetLocalPort() const;
    // The bound address and port; empty when closed.
    SocketAddress GetLocalAddress() const;

    // The MTU of the route to this address (from this local address, when
    // given), or a negative errno.
    static int PathMtu(const SocketAddress& to, const SocketAddress* pFrom = nullptr);

  protected:
    // A datagram is waiting; nErrorCode is nonzero if the socket failed.
    virtual void OnReceive(int nErrorCode);

  private:
    struct Watch;
    // Polls an adopted socket on the loop; closes it on failure.
    int Attach(int fd);
    static void Dispatch(DatagramSocket* pSocket, int nErrorCode);
    // Picks the batch mode at the first batch: a socket that never sends
    // one costs no system call for it.
    void ChooseBatchMode();
    // One sendmmsg round of SendBatch.
    int SendGroups(std::span<const Datagram> datagrams, const SocketAddress& peer,
                   const Arrival* pFrom);
    // One datagram of SendFileBatch: its length, or a negative errno.
    int SendFileDatagram(int fdFile, const FileDatagram& datagram, const SocketAddress& peer,
                         const Arrival* pFrom);
    // Drops what a failed SendFileDatagram left corked on the socket.
    void DropCorked();
    // One datagram in one system call, to the peer as the socket's family
    // addresses it, from pFrom's address when given; nFlags as sendmsg's.
    int SendOne(const Datagram& datagram, const SocketAddress& peer, const Arrival* pFrom,
                int nFlags = 0);

    int m_fd = -1;
    int m_nFamily = AF_UNSPEC;
    bool m_bArrivalInfo = false;
    bool m_bBatchModeChosen = false;
    BatchMode m_eBatchMode = BatchMode::Single;
    // Owned until Close hands it to the loop, which frees it once closed.
    Watch* m_pWatch = nullptr;
};

}  // namespace platform
