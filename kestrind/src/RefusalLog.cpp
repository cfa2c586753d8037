/*
 * Writes a line for a refused request and limits how many such lines go out. Refuse first checks
 * the rate, then builds the text through AccessRefusalText or RefusalText, both of which end in
 * Line, and passes it to the writer. Refusals over the rate are only counted, and the next line
 * that goes out reports their number.
 */
#include "RefusalLog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/PrintableText.h"
#include "host/TransferOutcomes.h"

namespace kestrin::host {

namespace {

// "refused RRQ "NAME" from IP: WHY".
std::string Line(const char* pszClientIP, bool bRead, const char* pszName,
                 const std::string& strWhy) {
    return std::string("refused ") + (bRead ? "RRQ" : "WRQ") + " \"" +
           PrintableText(pszName != nullptr ? pszName : "", kestrin::host::Printable::Ascii, "\"") +
           "\" from " + (pszClientIP != nullptr ? pszClientIP : "") + ": " + strWhy;
}

}  // namespace

std::string RefusalText(ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                        const char* pszName) {
    return Line(pszClientIP, bRead, pszName, ReasonText(eWhy));
}

std::string AccessRefusalText(const AccessList& access, const char* pszClientIP, bool bRead,
                              const char* pszName) {
    const auto oClient = platform::SocketAddress::Parse(pszClientIP != nullptr ? pszClientIP : "");
    // A client address that does not parse is treated as one that no rule holds.
    const AccessList::Verdict verdict =
        oClient ? access.Decide(*oClient) : AccessList::Verdict{false, false, nullptr};
    std::string strWhy;
    if (verdict.pRule == nullptr) {
        strWhy = "no --allow or --allow-read rule holds it";
    } else {
        using enum AccessList::Action;
        const AccessList::Rule& rule = *verdict.pRule;
        strWhy = rule.eAction == Deny    ? "denied by --deny " + rule.strText
                 : rule.eAction == Allow ? "allowed by --allow " + rule.strText
                                         : "read-only by --allow-read " + rule.strText;
    }
    return Line(pszClientIP, bRead, pszName, strWhy);
}

// Members are initialized in the order the class declares them, so m_interval must be declared
// ahead of m_burst, which is computed from it. A rate of 0 is taken as 1, which avoids a division
// by zero.
RefusalLog::RefusalLog(Writer write, unsigned nPerSecond, unsigned nBurst)
    : m_write(std::move(write)),
      m_interval(std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max(nPerSecond, 1U)),
      m_burst(m_interval * nBurst) {}

void RefusalLog::Refuse(ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                        const char* pszName, Clock::time_point now,
                        const std::vector<std::string>& entries) {
    // A token bucket kept as a time: each line moves m_paidUntil on by one
    // interval, and a line may go while that stays within a burst of now.
    const Clock::time_point paidFrom = std::max(m_paidUntil, now);
    // With 5 lines a second and a burst of 10, the interval is 200 ms and the burst 2 s: ten lines
    // pass at one instant, the eleventh would reach 2.2 s and is held back, and 200 ms later one
    // more may go. Returning here also spares the work of building the text.
    if (paidFrom + m_interval > now + m_burst) {
        ++m_nHeldBack;
        return;
    }
    m_paidUntil = paidFrom + m_interval;
    // Only a denial by address can name a rule, so it alone consults m_access.
    std::string strLine = eWhy == ServerPolicy::Refusal::AccessDenied
                              ? AccessRefusalText(m_access, pszClientIP, bRead, pszName)
                              : RefusalText(eWhy, pszClientIP, bRead, pszName);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        strLine += (i == 0 ? ": " : ", ") +
                   PrintableText(entries[i], kestrin::host::Printable::Ascii, "\"");
    }
    if (!entries.empty()) {
        strLine += "; rename all but one, or ask for one exactly";
    }
    if (m_nHeldBack > 0) {
        strLine += " (" + std::to_string(m_nHeldBack) + " more refusals not shown)";
        // Reset once reported, so each held-back refusal is told of in one line only.
        m_nHeldBack = 0;
    }
    m_write(strLine);
}

}  // namespace kestrin::host
