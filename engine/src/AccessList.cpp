#include <arpa/inet.h>

#include <cstring>

#include "kestrin/NetworkPolicy.h"

namespace kestrin {
namespace {

using Bytes = std::array<unsigned char, 16>;

bool HoldsPrefix(const Bytes& address, const Bytes& prefix, unsigned nLength) {
    const unsigned nWhole = nLength / 8;
    if (std::memcmp(address.data(), prefix.data(), nWhole) != 0) {
        return false;
    }
    // For a /20 two whole bytes are compared above and four bits remain, so the mask is 0xF0.
    // Returning early at zero also keeps a /128 from reading a seventeenth byte.
    const unsigned nRest = nLength % 8;
    if (nRest == 0) {
        return true;
    }
    const auto nMask = static_cast<unsigned char>(0xffU << (8 - nRest));
    return (address[nWhole] & nMask) == (prefix[nWhole] & nMask);
}

}  // namespace

bool AccessList::Add(Action eAction, std::string_view text) {
    Rule rule;
    rule.eAction = eAction;
    rule.strText = std::string(text);
    std::string strAddress(text);
    std::optional<unsigned> oLength;
    if (const auto nSlash = strAddress.find('/'); nSlash != std::string::npos) {
        const std::string strLength = strAddress.substr(nSlash + 1);
        strAddress.resize(nSlash);
        // Three digits at most keep std::stoul within range; a value such as 999 is turned down by
        // the family's limit below.
        if (strLength.empty() || strLength.size() > 3 ||
            strLength.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        oLength = static_cast<unsigned>(std::stoul(strLength));
    }
    if (::inet_pton(AF_INET, strAddress.c_str(), rule.address.data()) == 1) {
        rule.nFamily = AF_INET;
    } else if (::inet_pton(AF_INET6, strAddress.c_str(), rule.address.data()) == 1) {
        rule.nFamily = AF_INET6;
    } else {
        return false;
    }
    const unsigned nBits = rule.nFamily == AF_INET ? 32 : 128;
    rule.nLength = oLength.value_or(nBits);
    if (rule.nLength > nBits) {
        return false;
    }
    // 192.0.2.7/24 is most likely a typo for a host or for 192.0.2.0/24;
    // taking either guess could open the server to the wrong clients.
    Bytes masked{};
    for (unsigned nBit = 0; nBit < rule.nLength; ++nBit) {
        masked[nBit / 8] |= rule.address[nBit / 8] & (0x80U >> (nBit % 8));
    }
    if (masked != rule.address) {
        return false;
    }
    m_bAnyAllow = m_bAnyAllow || eAction != Action::Deny;
    m_vecRules.push_back(std::move(rule));
    return true;
}

// The verdict points into the stored rules, so use it before the next Add, which may move them.
AccessList::Verdict AccessList::Decide(const platform::SocketAddress& client) const {
    Verdict verdict;
    if (m_vecRules.empty()) {
        return verdict;
    }
    const platform::SocketAddress plain = client.Unmapped();
    Bytes address{};
    if (plain.Family() == AF_INET) {
        std::memcpy(address.data(), &plain.V4().sin_addr, 4);
    } else {
        std::memcpy(address.data(), &plain.V6().sin6_addr, 16);
    }
    for (const Rule& rule : m_vecRules) {
        if (rule.nFamily != plain.Family() || !HoldsPrefix(address, rule.address, rule.nLength)) {
            continue;
        }
        const bool bMoreSpecific =
            verdict.pRule == nullptr || rule.nLength > verdict.pRule->nLength;
        // Between equal lengths Deny wins in either order; otherwise the rule added first stays.
        const bool bTieDenies = verdict.pRule != nullptr &&
                                rule.nLength == verdict.pRule->nLength &&
                                rule.eAction == Action::Deny;
        if (bMoreSpecific || bTieDenies) {
            verdict.pRule = &rule;
        }
    }
    if (verdict.pRule == nullptr) {
        // With only Deny rules an unmatched client is served; a single allowing rule turns the
        // list into one of admitted clients.
        verdict.bAllowed = !m_bAnyAllow;
        return verdict;
    }
    verdict.bAllowed = verdict.pRule->eAction != Action::Deny;
    verdict.bReadOnly = verdict.pRule->eAction == Action::AllowRead;
    return verdict;
}

}  // namespace kestrin
