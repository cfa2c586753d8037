#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "kestrin/Export.h"

namespace platform {

// A non-blocking IPv4 UDP socket whose readiness to read is announced on the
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

    // Serves an IPv4 UDP socket that is already bound (one a service manager
    // handed over), without binding anything. The socket is this object's
    // from then on, also when it is refused: -ENOTSOCK for a descriptor that
    // is no socket, -EPROTOTYPE for a socket that is not UDP, -EAFNOSUPPORT
    // for one that is not IPv4, -EDESTADDRREQ for one not bound to a port.
    int Adopt(int fd);

    // Asks for a receive buffer of this many bytes: beyond the system's cap
    // when the process has CAP_NET_ADMIN, else up to that cap.
    int SetReceiveBufferSize(int nBytes);

    // One datagram into the buffer. Returns its length, or a negative errno:
    // -EAGAIN when none is waiting, -EMSGSIZE when it did not fit whole (it is
    // consumed and lost).
    int ReceiveFrom(void* pBuffer, std::size_t nSize, sockaddr_in* pFrom);

    // Returns the bytes sent or a negative errno.
    int SendTo(const void* pData, std::size_t nSize, const sockaddr_in& to);

    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The bound port in host order, 0 when closed.
    std::uint16_t GetLocalPort() const;
    // The bound address and port; all zero when closed.
    sockaddr_in GetLocalAddress() const;

    // The MTU of the route to this address, or a negative errno.
    static int PathMtu(const sockaddr_in& to);

  protected:
    // A datagram is waiting; nErrorCode is nonzero if the socket failed.
    virtual void OnReceive(int nErrorCode);

  private:
    struct Watch;
    // Watches the bound socket on the loop; closes it on failure.
    int Attach(int fd);
    static void Dispatch(DatagramSocket* pSocket, int nErrorCode);

    int m_fd = -1;
    // Owned until Close hands it to the loop, which frees it once closed.
    Watch* m_pWatch = nullptr;
};

}  // namespace platform
