#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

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

    int m_fd = -1;
    int m_nFamily = AF_UNSPEC;
    bool m_bArrivalInfo = false;
    // Owned until Close hands it to the loop, which frees it once closed.
    Watch* m_pWatch = nullptr;
};

}  // namespace platform
