/*
 * Turns the name and value pairs that trail a TFTP request into the options a transfer runs with,
 * and writes those out as the OACK. Raw bytes become optional numbers, these are checked against
 * the limits, and whatever is still set is appended as text. A malformed or unacceptable option
 * ends up empty instead of failing the request. No state outlives a call.
 */
#include "Options.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "TftpPacket.h"

namespace kestrin::core {
namespace {

// A decimal number of at most 20 digits, else nothing.
std::optional<std::uint64_t> DecimalValue(const char* pszValue) {
    const std::size_t nLen = std::strlen(pszValue);
    // The largest 19-digit number, 9999999999999999999, still fits 64 bits, so the sum below
    // cannot overflow.
    if (nLen == 0 || nLen > 19) {
        return std::nullopt;
    }
    std::uint64_t nValue = 0;
    for (std::size_t i = 0; i < nLen; ++i) {
        if (pszValue[i] < '0' || pszValue[i] > '9') {
            return std::nullopt;
        }
        nValue = nValue * 10 + static_cast<std::uint64_t>(pszValue[i] - '0');
    }
    return nValue;
}

// A malformed value arrives empty and leaves the slot open: "abc" then "512" yields 512, while
// "1024" then "512" yields 1024.
void Keep(std::optional<std::uint64_t>& slot, std::optional<std::uint64_t> value) {
    if (!slot) {
        slot = value;
    }
}

constexpr std::uint64_t kMaxTimeout = 255;
constexpr std::uint64_t kMaxWindowsize = 65535;
// IPv4 (IPv6) and UDP headers, then TFTP's own four bytes.
constexpr int kHeadersOnPath = 20 + 8 + static_cast<int>(kHeaderSize);
constexpr int kHeadersOnIpv6Path = 40 + 8 + static_cast<int>(kHeaderSize);

std::size_t Append(unsigned char* pBuffer, std::size_t nAt, std::size_t nBuffer,
                   const char* pszName, std::uint64_t nValue) {
    char szValue[24];
    std::snprintf(szValue, sizeof szValue, "%llu", static_cast<unsigned long long>(nValue));
    const std::size_t nName = std::strlen(pszName) + 1;
    const std::size_t nText = std::strlen(szValue) + 1;
    // A pair goes in whole or not at all, so the packet never ends in text without its zero byte.
    if (nAt + nName + nText > nBuffer) {
        return nAt;
    }
    std::memcpy(pBuffer + nAt, pszName, nName);
    std::memcpy(pBuffer + nAt + nName, szValue, nText);
    return nAt + nName + nText;
}

}  // namespace

RequestedOptions ParseOptions(const char* pBegin, const char* pEnd) {
    RequestedOptions asked;
    const char* p = pBegin;
    // Both zero bytes are found before either text is used as a C string, which keeps strlen and
    // strcasecmp inside the datagram. Pairs read before a cut-off one are kept, and an unknown
    // name is skipped with its value.
    while (p < pEnd) {
        const char* pNameEnd = std::find(p, pEnd, '\0');
        if (pNameEnd == pEnd) {
            break;  // a name without its zero byte ends the options
        }
        const char* pValue = pNameEnd + 1;
        const char* pValueEnd = std::find(pValue, pEnd, '\0');
        if (pValueEnd == pEnd) {
            break;  // so does a value without one
        }
        const std::optional<std::uint64_t> value = DecimalValue(pValue);
        if (strcasecmp(p, "blksize") == 0) {
            Keep(asked.blksize, value);
        } else if (strcasecmp(p, "timeout") == 0) {
            Keep(asked.timeout, value);
        } else if (strcasecmp(p, "tsize") == 0) {
            Keep(asked.tsize, value);
        } else if (strcasecmp(p, "windowsize") == 0) {
            Keep(asked.windowsize, value);
        }
        p = pValueEnd + 1;
    }
    return asked;
}

GrantedOptions Negotiate(const RequestedOptions& asked, const OptionLimits& limits, bool bRead,
                         std::uint64_t nFileSize) {
    GrantedOptions granted;
    if (asked.blksize && *asked.blksize >= kMinBlksize) {
        // Too large a request is lowered, not refused: 65000 under a limit of 1468 grants 1468. A
        // limit below 8 still grants 8.
        const std::uint64_t nLimit = std::min<std::uint64_t>(limits.nBlksizeMax, kMaxBlksize);
        granted.blksize = static_cast<std::uint16_t>(
            std::max<std::uint64_t>(kMinBlksize, std::min(*asked.blksize, nLimit)));
    }
    // The timeout is echoed exactly or left out: 300 is not lowered to 255.
    if (asked.timeout && *asked.timeout >= 1 && *asked.timeout <= kMaxTimeout) {
        granted.timeout = static_cast<std::uint16_t>(*asked.timeout);
    }
    // A download's client asks with 0 and learns the size; an upload's
    // announces it and hears it back. The size of an empty download is not
    // answered: curl takes a tsize of 0 for an error and gives up.
    if (asked.tsize && (!bRead || nFileSize > 0)) {
        granted.tsize = bRead ? nFileSize : *asked.tsize;
    }
    // A limit of 0 turns the option off. A granted 0 would make NegotiatedTransfer divide by zero
    // when it picks a window slot.
    if (asked.windowsize && *asked.windowsize >= 1 && *asked.windowsize <= kMaxWindowsize &&
        limits.nWindowsizeMax >= 1) {
        granted.windowsize = static_cast<std::uint16_t>(
            std::min<std::uint64_t>(*asked.windowsize, limits.nWindowsizeMax));
    }
    return granted;
}

// An MTU of 1500 gives 1500 - 32 = 1468 over IPv4 and 1500 - 52 = 1448 over IPv6. One too small
// for the headers gives 8.
std::uint16_t BlksizeForMtu(int nMtu, bool bIpv6) {
    const int nFits = nMtu - (bIpv6 ? kHeadersOnIpv6Path : kHeadersOnPath);
    if (nFits < kMinBlksize) {
        return kMinBlksize;
    }
    return static_cast<std::uint16_t>(std::min<int>(nFits, kMaxBlksize));
}

// With the widest values Negotiate grants, the packet takes 2 + 14 + 12 + 27 + 17 = 72 bytes.
std::size_t BuildOack(const GrantedOptions& granted, unsigned char* pBuffer, std::size_t nBuffer) {
    Put16(pBuffer, kOpOack);
    std::size_t nAt = 2;
    if (granted.blksize) {
        nAt = Append(pBuffer, nAt, nBuffer, "blksize", *granted.blksize);
    }
    if (granted.timeout) {
        nAt = Append(pBuffer, nAt, nBuffer, "timeout", *granted.timeout);
    }
    if (granted.tsize) {
        nAt = Append(pBuffer, nAt, nBuffer, "tsize", *granted.tsize);
    }
    if (granted.windowsize) {
        nAt = Append(pBuffer, nAt, nBuffer, "windowsize", *granted.windowsize);
    }
    return nAt;
}

}  // namespace kestrin::core
