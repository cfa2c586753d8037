#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrin/NetworkPolicy.h"
#include "kestrin/ServerPolicy.h"

namespace kestrin::host {

// One line saying why a request was refused: the operation, the name as
// requested (bytes outside printable ASCII written as \xNN, so that a name
// cannot forge lines or drive a terminal), the client, and the reason.
std::string RefusalText(ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                        const char* pszName);
// The same, for a client the access list refused, naming the rule that did:
// "... from 192.0.2.9: denied by --deny 192.0.2.0/24".
std::string AccessRefusalText(const AccessList& access, const char* pszClientIP, bool bRead,
                              const char* pszName);

// Refusal lines, rate-limited so that a scan of names cannot fill a disk:
// a burst of up to nBurst lines, then one line per 1/nPerSecond second.
// Lines held back are counted, and the next line written says how many.
class RefusalLog {
  public:
    using Clock = std::chrono::steady_clock;
    using Writer = std::function<void(const std::string& strLine)>;

    explicit RefusalLog(Writer write, unsigned nPerSecond = 10, unsigned nBurst = 20);

    // entries: of a name refused as ambiguous in letter case, the entries
    // it matched, which the line names.
    void Refuse(ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                const char* pszName, Clock::time_point now = Clock::now(),
                const std::vector<std::string>& entries = {});
    // The access list the server refuses clients by, so that each such line
    // names the rule that refused.
    void SetAccessList(const AccessList& access) { m_access = access; }

  private:
    AccessList m_access;
    Writer m_write;
    std::chrono::nanoseconds m_interval;
    std::chrono::nanoseconds m_burst;
    // The time by which every line written so far has paid its interval.
    Clock::time_point m_paidUntil;
    std::uint64_t m_nHeldBack = 0;
};

}  // namespace kestrin::host
