/*
 * Words a refused request as one line and hands it to the caller's writer at a limited rate.
 * Refuse decides first whether a line may go, and only then has RefusalText build it, so a refusal
 * held back costs no formatting. The time paid for and the count held back carry over between
 * calls without a lock, so calls on one object must not overlap.
 */
#include "RefusalLog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kestrin::host {

const char* ReasonText(ServerPolicy::Refusal eWhy) {
    using enum ServerPolicy::Refusal;
    switch (eWhy) {
        case OutsideRoot:
            return "outside the root";
        case NotRegularFile:
            return "not a regular file";
        case NotFound:
            return "not found";
        case WritesOff:
            return "writes are off";
        case Exists:
            return "exists";
        case InUse:
            return "in use by another transfer";
        case CannotCreate:
            return "cannot be created";
        case TooLarge:
            return "too large";
    }
    return "refused";
}

namespace {

// Quotes and backslashes are escaped too, so a name cannot close its own quotes early or imitate
// an escape: a"b becomes a\x22b. Null gives an empty text.
std::string Printable(const char* psz) {
    std::string strText;
    for (; psz != nullptr && *psz != '\0'; ++psz) {
        const auto c = static_cast<unsigned char>(*psz);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\x%02x", c);
            strText += szEscape;
        } else {
            strText += static_cast<char>(c);
        }
    }
    return strText;
}

}  // namespace

std::string RefusalText(ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                        const char* pszName) {
    return std::string("refused ") + (bRead ? "RRQ" : "WRQ") + " \"" + Printable(pszName) +
           "\" from " + (pszClientIP != nullptr ? pszClientIP : "") + ": " + ReasonText(eWhy);
}

// A rate of 0 counts as 1, which keeps the division defined. m_burst is computed from m_interval,
// so m_interval must stay declared before it.
RefusalLog::RefusalLog(Writer write, unsigned nPerSecond, unsigned nBurst)
    : m_write(std::move(write)),
      m_interval(std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max(nPerSecond, 1U)),
      m_burst(m_interval * nBurst) {}

void RefusalLog::Refuse(ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                        const char* pszName, Clock::time_point now) {
    // A token bucket kept as a time: each line moves m_paidUntil on by one
    // interval, and a line may go while that stays within a burst of now.
    const Clock::time_point paidFrom = std::max(m_paidUntil, now);
    // With the defaults, an interval is 100 ms and a burst 2 s: at one instant the 20th line
    // reaches exactly now + 2 s and goes, the 21st would reach 2.1 s and is held back.
    if (paidFrom + m_interval > now + m_burst) {
        ++m_nHeldBack;
        return;
    }
    m_paidUntil = paidFrom + m_interval;
    std::string strLine = RefusalText(eWhy, pszClientIP, bRead, pszName);
    // The count is reported only along with a later line that goes out, so refusals held back at
    // the end of a scan stay unreported until then.
    if (m_nHeldBack > 0) {
        strLine += " (" + std::to_string(m_nHeldBack) + " more refusals not shown)";
        m_nHeldBack = 0;
    }
    m_write(strLine);
}

}  // namespace kestrin::host
