/*
 * Finds one host's link-layer address by asking the kernel, over a netlink route socket, for the
 * neighbour entries of the host's address family and filtering them here. NeighbourHardwareAddress
 * fills a Search and sends the request; libmnl then hands each entry to OnEntry, which has
 * OnAttribute sort the attributes by type and stores a match in the Search. A lookup that fails
 * before the dump begins returns an empty string, just as one without a match does.
 */
#include "platform/NeighbourTable.h"

#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace platform {
namespace {

struct SocketClose {
    void operator()(mnl_socket* pSocket) const { mnl_socket_close(pSocket); }
};

// What a dump of the table looks for, and what it found.
struct Search {
    int nFamily;
    const unsigned char* pAddress;
    std::size_t nAddress;
    int nInterface;  // an IPv6 link-local host's interface; 0: any
    std::string strFound;
};

// The array behind pData has NDA_MAX + 1 slots, so a type above NDA_MAX is skipped: storing it
// would write past the end.
int OnAttribute(const nlattr* pAttribute, void* pData) {
    const int nType = mnl_attr_get_type(pAttribute);
    if (mnl_attr_type_valid(pAttribute, NDA_MAX) < 0) {
        return MNL_CB_OK;
    }
    static_cast<const nlattr**>(pData)[nType] = pAttribute;
    return MNL_CB_OK;
}

std::string HexPairs(const unsigned char* pBytes, std::size_t nBytes) {
    std::string strText;
    for (std::size_t i = 0; i < nBytes; ++i) {
        // Room for the longest piece, "-ff" and its terminating null.
        std::array<char, 4> pair{};
        std::snprintf(pair.data(), pair.size(), i == 0 ? "%02x" : "-%02x", pBytes[i]);
        strText += pair.data();
    }
    return strText;
}

// A match returns MNL_CB_OK too, since stopping would leave the rest of the dump unread; a later
// match would overwrite an earlier one.
int OnEntry(const nlmsghdr* pHeader, void* pData) {
    auto& search = *static_cast<Search*>(pData);
    const auto* pEntry = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(pHeader));
    // An entry still being resolved, or one that failed, holds no address
    // the host answers from.
    if (pEntry->ndm_family != search.nFamily ||
        (pEntry->ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) != 0 ||
        (search.nInterface != 0 && pEntry->ndm_ifindex != search.nInterface)) {
        return MNL_CB_OK;
    }
    // Starts all null, so an attribute the entry lacks shows as a null pointer. The pointers lead
    // into the receive buffer, which is why the address is copied out as text before the next
    // read.
    std::array<const nlattr*, NDA_MAX + 1> attributes{};
    mnl_attr_parse(pHeader, sizeof *pEntry, OnAttribute, attributes.data());
    const nlattr* pDestination = attributes[NDA_DST];
    const nlattr* pLink = attributes[NDA_LLADDR];
    if (pDestination == nullptr || pLink == nullptr ||
        mnl_attr_get_payload_len(pDestination) != search.nAddress ||
        std::memcmp(mnl_attr_get_payload(pDestination), search.pAddress, search.nAddress) != 0 ||
        mnl_attr_get_payload_len(pLink) == 0) {
        return MNL_CB_OK;
    }
    search.strFound = HexPairs(static_cast<const unsigned char*>(mnl_attr_get_payload(pLink)),
                               mnl_attr_get_payload_len(pLink));
    return MNL_CB_OK;
}

}  // namespace

std::string NeighbourHardwareAddress(const SocketAddress& host) {
    // The search points at address bytes held here, so this must outlive the receive loop.
    const SocketAddress plain = host.Unmapped();
    Search search{};
    if (plain.IsIpv6()) {
        search = {AF_INET6,
                  plain.V6().sin6_addr.s6_addr,
                  16,
                  static_cast<int>(plain.V6().sin6_scope_id),
                  {}};
    } else if (plain.Family() == AF_INET) {
        search = {
            AF_INET, reinterpret_cast<const unsigned char*>(&plain.V4().sin_addr.s_addr), 4, 0, {}};
    } else {
        return {};
    }
    const std::unique_ptr<mnl_socket, SocketClose> pSocket(mnl_socket_open(NETLINK_ROUTE));
    if (!pSocket || mnl_socket_bind(pSocket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        return {};
    }
    // A dump of the family's table, read through to its end.
    std::vector<char> buffer(32768);
    nlmsghdr* pRequest = mnl_nlmsg_put_header(buffer.data());
    pRequest->nlmsg_type = RTM_GETNEIGH;
    pRequest->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // mnl_cb_run checks replies against this number and the socket's port id, and fails on a
    // mismatch.
    const auto nSequence = static_cast<unsigned>(std::time(nullptr));
    pRequest->nlmsg_seq = nSequence;
    auto* pAsk = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(pRequest, sizeof(ndmsg)));
    pAsk->ndm_family = static_cast<unsigned char>(search.nFamily);
    if (mnl_socket_sendto(pSocket.get(), pRequest, pRequest->nlmsg_len) < 0) {
        return {};
    }
    const unsigned nPortId = mnl_socket_get_portid(pSocket.get());
    for (;;) {
        const ssize_t nLen = mnl_socket_recvfrom(pSocket.get(), buffer.data(), buffer.size());
        // MNL_CB_OK, above MNL_CB_STOP, means more may follow; the end of the dump gives
        // MNL_CB_STOP and an error a negative value.
        if (nLen <= 0 || mnl_cb_run(buffer.data(), static_cast<std::size_t>(nLen), nSequence,
                                    nPortId, OnEntry, &search) <= MNL_CB_STOP) {
            break;
        }
    }
    return search.strFound;
}

}  // namespace platform
