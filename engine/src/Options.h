#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/TransferFacts.h"

// The option extensions of a request (RFC 2347: blksize 2348, timeout and
// tsize 2349, windowsize 7440) and their answer, the OACK. Pure: the caller
// supplies the limits, the file's size and the path's MTU. Each option is one
// row of a table (OptionTable), which is all that reading a request, granting
// the OACK and a transfer's facts know of it.
namespace kestrin::core {

// The options a request carried, as the client asked for them. A name is
// matched ignoring letter case; a value that is not a decimal number, is
// missing or lacks its zero byte is taken as not asked for; a repeated
// option counts once, the first time.
struct RequestedOptions {
    std::optional<std::uint64_t> blksize{};
    std::optional<std::uint64_t> timeout{};
    std::optional<std::uint64_t> tsize{};
    std::optional<std::uint64_t> windowsize{};

    bool Any() const;
};

// Reads the options between pBegin (just past the mode's zero byte) and pEnd.
RequestedOptions ParseOptions(const char* pBegin, const char* pEnd);

// The options asked for, without those named in refused (as the OACK names
// them, in any letter case): each left out as if not asked for.
RequestedOptions LeaveOut(const RequestedOptions& asked, std::span<const std::string> refused);

// Whether an option of that name is one the server grants (any letter case).
bool IsKnownOption(std::string_view name);

// What the server may grant.
struct OptionLimits {
    std::uint16_t nBlksizeMax;  // the host's limit, and what fits the path
    std::uint16_t nWindowsizeMax;
};

// The options granted, each only if asked for and acceptable; all empty
// means no OACK at all. A value is within its row's bounds, so blksize,
// timeout and windowsize fit the 16 bits their transfer keeps them in.
struct GrantedOptions {
    std::optional<std::uint64_t> blksize{};
    std::optional<std::uint64_t> timeout{};
    std::optional<std::uint64_t> tsize{};
    std::optional<std::uint64_t> windowsize{};

    bool Any() const;
};

// What a grant depends on besides the value asked for.
struct GrantGrounds {
    OptionLimits limits;
    bool bRead;
    // What a download sends (after netascii translation); unused for an upload.
    std::uint64_t nFileSize;
};

// One option the server knows.
struct OptionRow {
    const char* pszName;  // as the OACK writes it; a request may use other letter case
    std::optional<std::uint64_t> RequestedOptions::*pAsked;
    std::optional<std::uint64_t> GrantedOptions::*pGranted;
    // A value asked for outside these is refused: the option is left out.
    std::uint64_t nLeast;
    std::uint64_t nMost;
    // What a value within them is granted as; nothing refuses it.
    std::optional<std::uint64_t> (*grant)(std::uint64_t nAsked, const GrantGrounds& grounds);
    // What a transfer runs with when the option is not granted, for the
    // options the base protocol has a value of (512-byte blocks, a window of
    // one block); nothing for the others.
    std::optional<std::uint64_t> base;
};

// Every option, in the order the OACK names them.
std::span<const OptionRow> OptionTable();

constexpr std::uint16_t kMinBlksize = 8;
constexpr std::uint16_t kMaxBlksize = 65464;

// Grants what the request asked for within the limits. nFileSize is the size
// a download sends (after netascii translation), unused for an upload, whose
// tsize is the client's announcement and is echoed.
GrantedOptions Negotiate(const RequestedOptions& asked, const OptionLimits& limits, bool bRead,
                         std::uint64_t nFileSize);

// The largest blksize whose DATA fits one IPv4 (or IPv6) datagram on a path
// of this MTU.
std::uint16_t BlksizeForMtu(int nMtu, bool bIpv6 = false);

// Builds the OACK into pBuffer (nBuffer bytes, 128 suffice) and returns its
// length.
std::size_t BuildOack(const GrantedOptions& granted, unsigned char* pBuffer, std::size_t nBuffer);

// The options a transfer runs under, by name, for its facts: in the order the
// OACK names them, each one granted, and each other one the base protocol has
// a value of, at that value.
std::vector<TransferOption> OptionsInForce(const GrantedOptions& granted);

}  // namespace kestrin::core
