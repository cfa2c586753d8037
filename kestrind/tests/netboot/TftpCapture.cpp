#include "TftpCapture.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "Packets.h"

namespace kestrin::test {

namespace {

constexpr std::uint16_t kServicePort = 69;

}  // namespace

TftpCapture::TftpCapture(const std::string& strInterface) {
    const unsigned nIndex = ::if_nametoindex(strInterface.c_str());
    // Every protocol: the kernel shows a packet socket the datagrams an
    // interface sends only when it asks for all of them.
    m_nFd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (nIndex == 0 || m_nFd < 0) {
        m_strError = "cannot capture on " + strInterface +
                     " (a packet socket needs root): " + std::strerror(errno);
        return;
    }
    // A large buffer, so that a busy machine does not make the capture miss
    // a block of a fast transfer.
    const int nBuffer = 32 << 20;
    ::setsockopt(m_nFd, SOL_SOCKET, SO_RCVBUFFORCE, &nBuffer, sizeof nBuffer);
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(nIndex);
    if (::bind(m_nFd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        m_strError = "cannot bind the capture to " + strInterface + ": " + std::strerror(errno);
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

TftpCapture::~TftpCapture() {
    Stop();
    if (m_nFd >= 0) {
        ::close(m_nFd);
    }
}

void TftpCapture::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    m_bStop = true;
    m_thread.join();
    tpacket_stats stats{};
    socklen_t nLen = sizeof stats;
    if (::getsockopt(m_nFd, SOL_PACKET, PACKET_STATISTICS, &stats, &nLen) == 0) {
        m_nDropped = stats.tp_drops;
    }
}

std::vector<WireTransfer> TftpCapture::Transfers() const {
    const std::lock_guard lock(m_mutex);
    return m_transfers;
}

void TftpCapture::Run() {
    std::vector<unsigned char> buffer(65536);
    // Told to stop, it still reads what the kernel holds: the capture may
    // lag behind a fast transfer.
    while (true) {
        pollfd polled{m_nFd, POLLIN, 0};
        if (::poll(&polled, 1, 50) <= 0) {
            if (m_bStop) {
                return;
            }
            continue;
        }
        sockaddr_ll from{};
        socklen_t nFromLen = sizeof from;
        const ssize_t n = ::recvfrom(m_nFd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (n > 0 && from.sll_protocol == htons(ETH_P_IP)) {
            Take(buffer.data(), static_cast<std::size_t>(n));
        }
    }
}

void TftpCapture::Take(const unsigned char* pIp, std::size_t nLen) {
    // IPv4 with UDP, whole: DATA is never to be fragmented, so a fragment
    // is left out and shows as a block missing from the content.
    if (nLen < 20 || (pIp[0] >> 4) != 4 || pIp[9] != IPPROTO_UDP) {
        return;
    }
    const std::size_t nIpHeader = static_cast<std::size_t>(pIp[0] & 0x0f) * 4;
    const std::size_t nIpTotal = Get16(pIp + 2);
    if ((Get16(pIp + 6) & 0x3fff) != 0 || nIpTotal > nLen || nIpHeader + 8 > nIpTotal) {
        return;
    }
    const unsigned char* pUdp = pIp + nIpHeader;
    const std::uint16_t nFrom = Get16(pUdp);
    const std::uint16_t nTo = Get16(pUdp + 2);
    const unsigned char* pTftp = pUdp + 8;
    const std::size_t nTftp = nIpTotal - nIpHeader - 8;
    if (nTftp < 2) {
        return;
    }
    const std::uint16_t nOpcode = Get16(pTftp);
    const std::string_view rest(reinterpret_cast<const char*>(pTftp + 2), nTftp - 2);

    const std::lock_guard lock(m_mutex);
    if ((nOpcode == kOpRrq || nOpcode == kOpWrq) && nTo == kServicePort) {
        const std::vector<std::string> fields = ZeroFields(rest);
        if (fields.size() < 2 || m_byClientPort.contains(nFrom)) {
            return;  // a broken request, or a repeated one
        }
        WireTransfer transfer;
        transfer.strFile = fields[0];
        transfer.bRead = nOpcode == kOpRrq;
        transfer.asked = OptionMap(fields, 2);
        m_byClientPort[nFrom] = m_transfers.size();
        m_transfers.push_back(std::move(transfer));
        m_lastBlock[nFrom] = 0;
        return;
    }
    // Everything else belongs to the transfer of the client port it goes
    // to or comes from.
    const bool bToClient = m_byClientPort.contains(nTo);
    const std::uint16_t nClient = bToClient ? nTo : nFrom;
    const auto it = m_byClientPort.find(nClient);
    if (it == m_byClientPort.end()) {
        return;
    }
    WireTransfer& transfer = m_transfers[it->second];
    if (nOpcode == kOpError && rest.size() >= 2) {
        transfer.oError = Get16(pTftp + 2);
    } else if (nOpcode == kOpOack && bToClient) {
        transfer.granted = OptionMap(ZeroFields(rest));
    } else if (nOpcode == kOpData && bToClient && rest.size() >= 2) {
        std::uint16_t& nLast = m_lastBlock[nClient];
        const std::uint16_t nBlock = Get16(pTftp + 2);
        if (nBlock != static_cast<std::uint16_t>(nLast + 1)) {
            return;  // sent again
        }
        nLast = nBlock;
        ++transfer.nBlocks;
        transfer.nWraps += nBlock == 0 ? 1 : 0;
        transfer.nLargestBlock = std::max(transfer.nLargestBlock, rest.size() - 2);
        transfer.content.append(rest.substr(2));
    }
}

}  // namespace kestrin::test
