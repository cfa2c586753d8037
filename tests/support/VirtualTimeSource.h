#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <utility>

#include "platform/TimeSource.h"

namespace kestrin::test {

// A clock and timers that move only when the test says so. AdvanceBy fires
// the timers that fall due one at a time, earliest first, and looks at the
// set again after each: a callback may destroy its own transfer, kill other
// timers and set new ones, and a killed timer never fires. Installed for its
// lifetime.
class VirtualTimeSource final : public platform::TimeSource {
  public:
    VirtualTimeSource() { platform::SetTimeSource(this); }
    ~VirtualTimeSource() override { platform::SetTimeSource(nullptr); }
    VirtualTimeSource(const VirtualTimeSource&) = delete;
    VirtualTimeSource& operator=(const VirtualTimeSource&) = delete;

    std::time_t Now() override { return kEpoch + static_cast<std::time_t>(m_nNowMs / 1000); }
    std::uint64_t NowMs() override { return m_nNowMs; }

    unsigned SetTimer(unsigned nMilliseconds, platform::TimerProc proc, void* pContext) override {
        const unsigned nId = ++m_nLastId;
        m_timers.emplace(nId, Timer{m_nNowMs + nMilliseconds, proc, pContext});
        return nId;
    }

    void KillTimer(unsigned nId) override { m_timers.erase(nId); }

    // Moves time forward, firing what falls due on the way; returns the
    // number of timers fired. A livelock fails instead of hanging: at most
    // nMaxFired timers fire.
    int AdvanceBy(double dSeconds, int nMaxFired = 1000) {
        const std::uint64_t nTarget = m_nNowMs + static_cast<std::uint64_t>(dSeconds * 1000.0);
        int nFired = 0;
        while (nFired < nMaxFired) {
            auto due = NextDue(nTarget);
            if (due.first == 0) {
                break;
            }
            m_nNowMs = due.second.nDueMs;
            m_timers.erase(due.first);
            due.second.proc(due.second.pContext, due.first);
            ++nFired;
        }
        m_nNowMs = nTarget;
        return nFired;
    }

    // Milliseconds until the earliest timer, -1 if none is set.
    long long MillisecondsToNext() const {
        long long nBest = -1;
        for (const auto& [nId, timer] : m_timers) {
            const auto nLeft = static_cast<long long>(timer.nDueMs - m_nNowMs);
            if (nBest < 0 || nLeft < nBest) {
                nBest = nLeft;
            }
        }
        return nBest;
    }

    std::size_t PendingTimers() const { return m_timers.size(); }
    std::uint64_t NowMs() const { return m_nNowMs; }

  private:
    static constexpr std::time_t kEpoch = 1'000'000'000;

    struct Timer {
        std::uint64_t nDueMs;
        platform::TimerProc proc;
        void* pContext;
    };

    std::pair<unsigned, Timer> NextDue(std::uint64_t nLimit) const {
        std::pair<unsigned, Timer> best{0, Timer{0, nullptr, nullptr}};
        for (const auto& [nId, timer] : m_timers) {
            if (timer.nDueMs <= nLimit && (best.first == 0 || timer.nDueMs < best.second.nDueMs)) {
                best = {nId, timer};
            }
        }
        return best;
    }

    std::uint64_t m_nNowMs = 0;
    unsigned m_nLastId = 0;
    std::map<unsigned, Timer> m_timers;
};

}  // namespace kestrin::test
