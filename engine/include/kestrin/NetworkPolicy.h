#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/Export.h"
#include "kestrin/platform/SocketAddress.h"

namespace kestrin {

// Which clients may ask for what: prefixes of either family, each allowing,
// allowing only downloads, or denying. The most specific prefix that holds
// the client decides (a deny wins a tie); a client no prefix holds is
// allowed while the list has no allowing rule, and denied once it has one.
// An IPv4 prefix also holds the v4-mapped form of its addresses.
class KESTRIN_EXPORT AccessList {
  public:
    enum class Action : std::uint8_t { Deny, Allow, AllowRead };

    struct Rule {
        Action eAction = Action::Deny;
        int nFamily = 0;  // AF_INET or AF_INET6
        std::array<unsigned char, 16> address{};
        unsigned nLength = 0;  // the prefix's bits
        std::string strText;   // as given
    };

    // What the list says of one client. pRule is the rule that decided,
    // nullptr when none held the client.
    struct Verdict {
        bool bAllowed = true;
        bool bReadOnly = false;
        const Rule* pRule = nullptr;
    };

    // Adds "192.0.2.0/24", "2001:db8::/32" or a single address (a whole
    // prefix); false, with nothing added, for any other text or a prefix
    // longer than its family's address, or with host bits set.
    bool Add(Action eAction, std::string_view text);

    Verdict Decide(const platform::SocketAddress& client) const;

    bool IsEmpty() const { return m_vecRules.empty(); }
    const std::vector<Rule>& Rules() const { return m_vecRules; }

  private:
    std::vector<Rule> m_vecRules;
    bool m_bAnyAllow = false;
};

// Where and to whom the engine serves. A host sets it on the broker before
// Setup; a default-constructed policy is the engine as it always was: every
// IPv4 address, transfer ports the kernel picks, every client, no limits,
// strangers ignored.
struct NetworkPolicy {
    // The addresses the service binds (IPv4 or IPv6 text, ADDR%IFNAME for a
    // link-local one); empty: the wildcard.
    std::vector<std::string> vecAddresses;
    // Without addresses: the IPv6 wildcard with IPv4 clients as well, on
    // one socket (an IPv4 client is still logged in its plain form).
    bool bDualStack = false;
    // On a wildcard: each transfer's socket is bound to the address its
    // request was sent to, refusals leave from it, and the blksize clamp
    // looks at the route from it. Many device clients and firewalls drop a
    // reply from another address.
    bool bReplyFromArrival = false;
    // Transfer ports from this range (randomised start, ports in use passed
    // over); 0, 0: a free port the kernel picks.
    std::uint16_t nPortLow = 0;
    std::uint16_t nPortHigh = 0;
    // Every transfer on the service port, told apart by the client's
    // address and port: for a server behind NAT or in a container that
    // publishes one UDP port. Not what RFC 1350 describes.
    bool bSinglePort = false;
    AccessList access;
    // Live transfers at most, all clients together and per client address;
    // 0: no limit.
    std::size_t nMaxTransfers = 0;
    std::size_t nMaxPerClient = 0;
    // A datagram on a transfer's port from another address or port is
    // answered with ERROR 5 "Unknown transfer ID" (a few a second at most,
    // so the server cannot be made a reflector), as RFC 1350 asks; else
    // it is ignored.
    bool bAnswerStrangers = false;
};

}  // namespace kestrin
