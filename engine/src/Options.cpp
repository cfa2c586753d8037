/*
 * Turns the option part of a TFTP request into typed values, decides which of them to grant, and
 * writes the grants out as an OACK. One constant table drives every stage: each row ties an
 * option's name to its field in the asked and granted structs, its bounds and its grant function.
 * Data passes from the request's bytes to RequestedOptions, through the bounds and grant functions
 * to GrantedOptions, and from there into packet bytes or a transfer's facts. No state is kept
 * between calls, so the result depends on the arguments alone.
 */
#include "Options.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "TftpPacket.h"
#include "kestrin/ServerPolicy.h"

namespace kestrin::core {
namespace {

// A decimal number of at most 20 digits, else nothing.
std::optional<std::uint64_t> DecimalValue(const char* pszValue) {
    const std::size_t nLen = std::strlen(pszValue);
    // Nineteen digits are the most that cannot overflow: 9999999999999999999 is below the 64-bit
    // maximum of 18446744073709551615, while some 20-digit numbers are above it. Leading zeros
    // count towards the length.
    if (nLen == 0 || nLen > 19) {
        return std::nullopt;
    }
    std::uint64_t nValue = 0;
    for (std::size_t i = 0; i < nLen; ++i) {
        // A sign, a space or a decimal point fails here too, so "-1" and "8 " both give nothing.
        if (pszValue[i] < '0' || pszValue[i] > '9') {
            return std::nullopt;
        }
        nValue = nValue * 10 + static_cast<std::uint64_t>(pszValue[i] - '0');
    }
    return nValue;
}

// The first usable value wins. One that did not parse leaves the slot empty, so a later repeat of
// the option can still fill it.
void Keep(std::optional<std::uint64_t>& slot, std::optional<std::uint64_t> value) {
    if (!slot) {
        slot = value;
    }
}

constexpr std::uint64_t kMaxTimeout = 255;
constexpr std::uint64_t kMaxWindowsize = 65535;
constexpr std::uint64_t kAnyValue = std::numeric_limits<std::uint64_t>::max();
// IPv4 (IPv6) and UDP headers, then TFTP's own four bytes.
constexpr int kHeadersOnPath = 20 + 8 + static_cast<int>(kHeaderSize);
constexpr int kHeadersOnIpv6Path = 40 + 8 + static_cast<int>(kHeaderSize);

// A larger block than the limit, or than fits a UDP datagram, is lowered to
// it rather than refused.
std::optional<std::uint64_t> GrantBlksize(std::uint64_t nAsked, const GrantGrounds& grounds) {
    const std::uint64_t nLimit = std::min<std::uint64_t>(grounds.limits.nBlksizeMax, kMaxBlksize);
    // Asking for 9000 with a limit of 1428 gives 1428. The lower bound takes effect only when the
    // limit itself is below 8, as Negotiate has already refused smaller requests.
    return std::max<std::uint64_t>(kMinBlksize, std::min(nAsked, nLimit));
}

std::optional<std::uint64_t> GrantAsAsked(std::uint64_t nAsked, const GrantGrounds& /*grounds*/) {
    return nAsked;
}

// A download's client asks with 0 and learns the size; an upload's
// announces it and hears it back. The size of an empty download is not
// answered: curl takes a tsize of 0 for an error and gives up.
std::optional<std::uint64_t> GrantTsize(std::uint64_t nAsked, const GrantGrounds& grounds) {
    if (!grounds.bRead) {
        return nAsked;
    }
    return grounds.nFileSize > 0 ? std::optional<std::uint64_t>(grounds.nFileSize) : std::nullopt;
}

// A host that allows no window at all grants none.
std::optional<std::uint64_t> GrantWindowsize(std::uint64_t nAsked, const GrantGrounds& grounds) {
    if (grounds.limits.nWindowsizeMax < 1) {
        return std::nullopt;
    }
    return std::min<std::uint64_t>(nAsked, grounds.limits.nWindowsizeMax);
}

// Row order is the order of the OACK and of the facts. The bounds are checked before grant is
// called: blksize has no upper one, so that an oversized request reaches GrantBlksize and is
// lowered, whereas a timeout of 0 or 256 is dropped.
constexpr std::array kOptionTable{
    OptionRow{.pszName = "blksize",
              .pAsked = &RequestedOptions::blksize,
              .pGranted = &GrantedOptions::blksize,
              .nLeast = kMinBlksize,
              .nMost = kAnyValue,
              .grant = GrantBlksize,
              .base = kBlockSize},
    OptionRow{.pszName = "timeout",
              .pAsked = &RequestedOptions::timeout,
              .pGranted = &GrantedOptions::timeout,
              .nLeast = 1,
              .nMost = kMaxTimeout,
              .grant = GrantAsAsked,
              .base = std::nullopt},
    OptionRow{.pszName = "tsize",
              .pAsked = &RequestedOptions::tsize,
              .pGranted = &GrantedOptions::tsize,
              .nLeast = 0,
              .nMost = kAnyValue,
              .grant = GrantTsize,
              .base = std::nullopt},
    OptionRow{.pszName = "windowsize",
              .pAsked = &RequestedOptions::windowsize,
              .pGranted = &GrantedOptions::windowsize,
              .nLeast = 1,
              .nMost = kMaxWindowsize,
              .grant = GrantWindowsize,
              .base = 1},
};

// The row of an option's name as a request spells it, or nullptr.
const OptionRow* RowNamed(const char* pszName) {
    const auto it = std::ranges::find_if(kOptionTable, [pszName](const OptionRow& row) {
        return strcasecmp(pszName, row.pszName) == 0;
    });
    return it != kOptionTable.end() ? &*it : nullptr;
}

// Writes name and value, each with its zero byte, and returns the new end. A pair that does not
// fit whole is left out and nAt comes back unchanged, so the packet never ends in half an option.
std::size_t Append(unsigned char* pBuffer, std::size_t nAt, std::size_t nBuffer,
                   const char* pszName, std::uint64_t nValue) {
    // The largest 64-bit value takes 20 digits and a zero byte.
    char szValue[24];
    std::snprintf(szValue, sizeof szValue, "%llu", static_cast<unsigned long long>(nValue));
    const std::size_t nName = std::strlen(pszName) + 1;
    const std::size_t nText = std::strlen(szValue) + 1;
    if (nAt + nName + nText > nBuffer) {
        return nAt;
    }
    std::memcpy(pBuffer + nAt, pszName, nName);
    std::memcpy(pBuffer + nAt + nName, szValue, nText);
    return nAt + nName + nText;
}

}  // namespace

// Counts what was asked, not what is acceptable: a blksize of 4 makes this true although Negotiate
// refuses it.
bool RequestedOptions::Any() const {
    return std::ranges::any_of(
        kOptionTable, [this](const OptionRow& row) { return (this->*row.pAsked).has_value(); });
}

// Presence decides, not the value: an upload's tsize echoed as 0 still counts as granted.
bool GrantedOptions::Any() const {
    return std::ranges::any_of(
        kOptionTable, [this](const OptionRow& row) { return (this->*row.pGranted).has_value(); });
}

std::span<const OptionRow> OptionTable() {
    return kOptionTable;
}

RequestedOptions ParseOptions(const char* pBegin, const char* pEnd) {
    RequestedOptions asked;
    const char* p = pBegin;
    // Each pass takes one name and value pair. Both zero bytes must be found before pEnd prior to
    // any use as a C string, since RowNamed and DecimalValue read up to the zero byte. Pairs read
    // before a truncated one are kept, and an unknown name is skipped together with its value.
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
        if (const OptionRow* pRow = RowNamed(p)) {
            Keep(asked.*pRow->pAsked, DecimalValue(pValue));
        }
        p = pValueEnd + 1;
    }
    return asked;
}

RequestedOptions LeaveOut(const RequestedOptions& asked, std::span<const std::string> refused) {
    RequestedOptions kept = asked;
    for (const std::string& strName : refused) {
        if (const OptionRow* pRow = RowNamed(strName.c_str())) {
            (kept.*pRow->pAsked).reset();
        }
    }
    return kept;
}

bool IsKnownOption(std::string_view name) {
    // The copy supplies the zero byte that strcasecmp needs and a string_view does not promise.
    return RowNamed(std::string(name).c_str()) != nullptr;
}

GrantedOptions Negotiate(const RequestedOptions& asked, const OptionLimits& limits, bool bRead,
                         std::uint64_t nFileSize) {
    const GrantGrounds grounds{limits, bRead, nFileSize};
    GrantedOptions granted;
    for (const OptionRow& row : kOptionTable) {
        const std::optional<std::uint64_t>& value = asked.*row.pAsked;
        // Zero is a value like any other here, which lets a download's tsize of 0 through to be
        // answered with the file's size. The grant function may still return nothing, leaving the
        // option out of the OACK.
        if (value && *value >= row.nLeast && *value <= row.nMost) {
            granted.*row.pGranted = row.grant(*value, grounds);
        }
    }
    return granted;
}

std::uint16_t BlksizeForMtu(int nMtu, bool bIpv6) {
    // With an MTU of 1500 this leaves 1500 - 32 = 1468 bytes over IPv4 and 1500 - 52 = 1448 over
    // IPv6. It is signed so that an MTU smaller than the headers goes negative and ends at the
    // minimum block size.
    const int nFits = nMtu - (bIpv6 ? kHeadersOnIpv6Path : kHeadersOnPath);
    if (nFits < kMinBlksize) {
        return kMinBlksize;
    }
    return static_cast<std::uint16_t>(std::min<int>(nFits, kMaxBlksize));
}

// The buffer must have room for the two opcode bytes, which are written before any size check.
// With nothing granted the result is those two bytes alone, so callers ask GrantedOptions::Any
// first if they want no OACK.
std::size_t BuildOack(const GrantedOptions& granted, unsigned char* pBuffer, std::size_t nBuffer) {
    Put16(pBuffer, kOpOack);
    std::size_t nAt = 2;
    for (const OptionRow& row : kOptionTable) {
        if (const std::optional<std::uint64_t>& value = granted.*row.pGranted) {
            nAt = Append(pBuffer, nAt, nBuffer, row.pszName, *value);
        }
    }
    return nAt;
}

std::vector<TransferOption> OptionsInForce(const GrantedOptions& granted) {
    std::vector<TransferOption> options;
    for (const OptionRow& row : kOptionTable) {
        const std::optional<std::uint64_t>& grant = granted.*row.pGranted;
        // With nothing granted, the list is blksize at its base value and windowsize at 1; timeout
        // and tsize have no base and appear only when granted.
        if (const std::optional<std::uint64_t> value = grant ? grant : row.base) {
            options.push_back(TransferOption{row.pszName, *value, row.base.has_value()});
        }
    }
    return options;
}

}  // namespace kestrin::core

std::vector<std::string> kestrin::NegotiatedOptionNames() {
    std::vector<std::string> names;
    for (const kestrin::core::OptionRow& row : kestrin::core::OptionTable()) {
        names.emplace_back(row.pszName);
    }
    return names;
}
