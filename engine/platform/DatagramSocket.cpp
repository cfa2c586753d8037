#include "kestrin/platform/DatagramSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "Loop.h"

namespace platform {

namespace {

// 0 if fd is a bound IPv4 UDP socket, else why not.
int CheckAdoptable(int fd) {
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
    if (addr.ss_family != AF_INET) {
        return -EAFNOSUPPORT;
    }
    if (reinterpret_cast<const sockaddr_in&>(addr).sin_port == 0) {
        return -EDESTADDRREQ;
    }
    return 0;
}

}  // namespace

struct DatagramSocket::Watch {
    uv_poll_t handle;
    DatagramSocket* pOwner;
};

DatagramSocket::DatagramSocket() = default;

DatagramSocket::~DatagramSocket() {
    Close();
}

int DatagramSocket::Create(std::uint16_t nPort, std::uint32_t nAddress, bool bSharePort) {
    if (IsOpen()) {
        return -EISCONN;
    }
    if (Loop() == nullptr) {
        return -ENOMEM;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    const int nOn = 1;
    if (bSharePort && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &nOn, sizeof nOn) != 0) {
        const int nError = -errno;
        ::close(fd);
        return nError;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(nAddress);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int nError = -errno;
        ::close(fd);
        return nError;
    }

    return Attach(fd);
}

int DatagramSocket::Adopt(int fd) {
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
    const int nError = CheckAdoptable(fd);
    if (nError != 0) {
        ::close(fd);
        return nError;
    }
    // The loop must never block on it, and no program this one starts
    // should hold the service port.
    const int nFlags = ::fcntl(fd, F_GETFL);
    if (nFlags < 0 || ::fcntl(fd, F_SETFL, nFlags | O_NONBLOCK) != 0 ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        const int nFcntlError = -errno;
        ::close(fd);
        return nFcntlError;
    }
    return Attach(fd);
}

int DatagramSocket::Attach(int fd) {
    auto pWatch = std::make_unique<Watch>();
    int nResult = uv_poll_init(Loop(), &pWatch->handle, fd);
    if (nResult != 0) {
        ::close(fd);
        return nResult;
    }
    pWatch->pOwner = this;
    pWatch->handle.data = pWatch.get();
    m_fd = fd;
    // From here the handle is libuv's to close: Close() hands it over.
    m_pWatch = pWatch.release();
    nResult =
        uv_poll_start(&m_pWatch->handle, UV_READABLE, [](uv_poll_t* pHandle, int nStatus, int) {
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

int DatagramSocket::ReceiveFrom(void* pBuffer, std::size_t nSize, sockaddr_in* pFrom) {
    if (!IsOpen()) {
        return -EBADF;
    }
    sockaddr_in from{};
    socklen_t nFromLen = sizeof from;
    // MSG_TRUNC makes the kernel report the datagram's real length, so a
    // datagram longer than the buffer is told apart from one that fits.
    const ssize_t n =
        ::recvfrom(m_fd, pBuffer, nSize, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &nFromLen);
    if (n < 0) {
        return -errno;
    }
    if (static_cast<std::size_t>(n) > nSize) {
        return -EMSGSIZE;
    }
    if (pFrom != nullptr) {
        *pFrom = from;
    }
    return static_cast<int>(n);
}

int DatagramSocket::SendTo(const void* pData, std::size_t nSize, const sockaddr_in& to) {
    if (!IsOpen()) {
        return -EBADF;
    }
    const ssize_t n =
        ::sendto(m_fd, pData, nSize, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? -errno : static_cast<int>(n);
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
    if (m_pWatch != nullptr) {
        // uv_close takes the descriptor out of the loop at once, so closing it
        // right after is safe; the handle's memory goes once libuv is done.
        m_pWatch->pOwner = nullptr;
        uv_close(reinterpret_cast<uv_handle_t*>(&m_pWatch->handle),
                 [](uv_handle_t* pHandle) { delete static_cast<Watch*>(pHandle->data); });
        m_pWatch = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

std::uint16_t DatagramSocket::GetLocalPort() const {
    return ntohs(GetLocalAddress().sin_port);
}

sockaddr_in DatagramSocket::GetLocalAddress() const {
    sockaddr_in addr{};
    socklen_t nLen = sizeof addr;
    if (!IsOpen() || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        return {};
    }
    return addr;
}

int DatagramSocket::PathMtu(const sockaddr_in& to) {
    // Only a connected socket knows its route; connecting a datagram socket
    // sends nothing.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    int nMtu = 0;
    socklen_t nLen = sizeof nMtu;
    int nResult = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        ::getsockopt(fd, IPPROTO_IP, IP_MTU, &nMtu, &nLen) != 0) {
        nResult = -errno;
    }
    ::close(fd);
    return nResult != 0 ? nResult : nMtu;
}

void DatagramSocket::OnReceive(int) {}

}  // namespace platform
