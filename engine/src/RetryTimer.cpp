/*
 * Works out how many seconds to wait for an answer and when to stop trying. RetryTimerNext sets
 * the wait after each send, and RetryTimerAnswer or RetryTimerExpired then reports what happened.
 * The retry count they share decides whether the next wait is estimated or backed off.
 */
#include "RetryTimer.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Indexed by the retry count; the fourth expiry gives up before entry 4 is
// ever used.
constexpr std::int32_t s_nBackoff[5] = {1, 2, 4, 8, 16};

constexpr int kMinTimeout = 2;
constexpr int kMaxTimeout = 120;
constexpr int kGiveUpAfter = 4;

}  // namespace

// Leaves m_nRetries to RetryTimerReset, so both must run before the first RetryTimerNext. The
// first wait is then 2 * 1.5 + 0 = 3 seconds.
void RetryTimerInit(RetryTimer* pTimer) {
    pTimer->m_fSrtt = 0.0F;
    pTimer->m_fRttVar = 1.5F;
    pTimer->m_nTimeout = 0;
    pTimer->m_nSaved = 0;
    pTimer->m_tSent = 0;
}

void RetryTimerReset(RetryTimer* pTimer) {
    pTimer->m_nRetries = 0;
}

short RetryTimerNext(RetryTimer* pTimer, std::time_t now) {
    // Each factor multiplies the already lengthened wait, so 3 seconds grows to 6, 24 and 192.
    if (pTimer->m_nRetries > 0) {
        // A timeout backed off past what 16 bits hold stays at the limit.
        const long nTimeout = static_cast<long>(pTimer->m_nTimeout) *
                              static_cast<std::int16_t>(s_nBackoff[pTimer->m_nRetries]);
        pTimer->m_nTimeout =
            static_cast<short>(std::min<long>(nTimeout, std::numeric_limits<short>::max()));
        return pTimer->m_nTimeout;
    }
    pTimer->m_tSent = now;
    // After an answer to a resent packet, the backed-off wait serves once more for the next
    // packet.
    if (pTimer->m_nSaved > 0) {
        pTimer->m_nTimeout = pTimer->m_nSaved;
        pTimer->m_nSaved = 0;
        return pTimer->m_nTimeout;
    }
    int nTimeout = static_cast<int>(std::lround(2.0 * pTimer->m_fRttVar + pTimer->m_fSrtt));
    if (nTimeout < kMinTimeout) {
        nTimeout = kMinTimeout;
    } else if (nTimeout > kMaxTimeout) {
        nTimeout = kMaxTimeout;
    }
    pTimer->m_nTimeout = static_cast<short>(nTimeout);
    return pTimer->m_nTimeout;
}

void RetryTimerMeasure(RetryTimer* pTimer, std::time_t now) {
    if (pTimer->m_nRetries > 0) {
        pTimer->m_nSaved = pTimer->m_nTimeout;
        return;
    }
    pTimer->m_nSaved = 0;
    double dSample = std::difftime(now, pTimer->m_tSent);
    if (dSample < 0.0) {
        dSample = 0.0;  // the calendar clock was set back
    }
    const double dErr = dSample - pTimer->m_fSrtt;
    pTimer->m_fSrtt = static_cast<float>(pTimer->m_fSrtt + dErr * 0.125);
    pTimer->m_fRttVar =
        static_cast<float>(pTimer->m_fRttVar + (std::fabs(dErr) - pTimer->m_fRttVar) * 0.25);
}

// Measuring comes first because it needs the old retry count to tell whether the packet was
// resent.
void RetryTimerAnswer(RetryTimer* pTimer, std::time_t now) {
    RetryTimerMeasure(pTimer, now);
    pTimer->m_nRetries = 0;
}

bool RetryTimerExpired(RetryTimer* pTimer, std::time_t now) {
    RetryTimerMeasure(pTimer, now);
    ++pTimer->m_nRetries;
    return pTimer->m_nRetries >= kGiveUpAfter;
}
