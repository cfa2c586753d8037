/*
 * Converts write modes to and from their words and reads sizes such as 64M into bytes.
 */
#include "host/WriteControls.h"

#include <charconv>
#include <limits>

namespace kestrin::host {

std::optional<ServerPolicy::WriteMode> ParseWriteMode(std::string_view text) {
    using enum ServerPolicy::WriteMode;
    if (text == "off") {
        return Off;
    }
    if (text == "create") {
        return Create;
    }
    if (text == "replace") {
        return Replace;
    }
    return std::nullopt;
}

std::string_view WriteModeName(ServerPolicy::WriteMode eMode) {
    using enum ServerPolicy::WriteMode;
    switch (eMode) {
        case Off:
            return "off";
        case Create:
            return "create";
        // Leaves the switch for the shared return below, which also serves a value outside the
        // three modes.
        case Replace:
            break;
    }
    return "replace";
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
    std::uint64_t nValue = 0;
    const auto [pEnd, ec] = std::from_chars(text.data(), text.data() + text.size(), nValue);
    // A size of zero is refused, as are digits that overflow 64 bits.
    if (ec != std::errc() || pEnd == text.data() || nValue == 0) {
        return std::nullopt;
    }
    const std::string_view suffix(pEnd, static_cast<std::size_t>(text.data() + text.size() - pEnd));
    unsigned nShift = 0;
    if (suffix == "k" || suffix == "K") {
        nShift = 10;
    } else if (suffix == "m" || suffix == "M") {
        nShift = 20;
    } else if (suffix == "g" || suffix == "G") {
        nShift = 30;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    // Tested before shifting, which would drop high bits silently: with g the largest number
    // accepted is 17179869183, since one more times 2^30 is 2^64.
    if (nValue > (std::numeric_limits<std::uint64_t>::max() >> nShift)) {
        return std::nullopt;
    }
    return nValue << nShift;
}

}  // namespace kestrin::host
