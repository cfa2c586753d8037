#include <ctime>
#include <deque>
#include <unordered_map>
#include <vector>

#include "Loop.h"
#include "TimeSource.h"

namespace platform {
namespace {

// Timers on the libuv loop. Stopped timers are kept for reuse: a transfer
// sets and kills one timer per packet, and reusing the handle keeps that free
// of allocations and close callbacks.
class LoopTimeSource final : public TimeSource {
  public:
    std::time_t Now() override { return std::time(nullptr); }

    unsigned SetTimer(unsigned nMilliseconds, TimerProc proc) override {
        Entry* pEntry = TakeEntry();
        if (pEntry == nullptr) {
            return 0;
        }
        pEntry->nId = NextId();
        pEntry->proc = proc;
        if (uv_timer_start(&pEntry->handle, &LoopTimeSource::OnFire, nMilliseconds, 0) != 0) {
            m_idle.push_back(pEntry);
            return 0;
        }
        m_active.emplace(pEntry->nId, pEntry);
        return pEntry->nId;
    }

    void KillTimer(unsigned nId) override {
        auto it = m_active.find(nId);
        if (it == m_active.end()) {
            return;
        }
        uv_timer_stop(&it->second->handle);
        m_idle.push_back(it->second);
        m_active.erase(it);
    }

  private:
    struct Entry {
        uv_timer_t handle;
        LoopTimeSource* pOwner;
        unsigned nId;
        TimerProc proc;
    };

    Entry* TakeEntry() {
        if (!m_idle.empty()) {
            Entry* pEntry = m_idle.back();
            m_idle.pop_back();
            return pEntry;
        }
        // Handles live as long as the process: they are only ever stopped,
        // and a deque keeps their addresses stable as it grows.
        if (Loop() == nullptr) {
            return nullptr;
        }
        Entry* pEntry = &m_storage.emplace_back();
        if (uv_timer_init(Loop(), &pEntry->handle) != 0) {
            m_storage.pop_back();
            return nullptr;
        }
        pEntry->pOwner = this;
        pEntry->handle.data = pEntry;
        return pEntry;
    }

    unsigned NextId() {
        do {
            ++m_nLastId;
        } while (m_nLastId == 0 || m_active.count(m_nLastId) != 0);
        return m_nLastId;
    }

    static void OnFire(uv_timer_t* pHandle) {
        auto* pEntry = static_cast<Entry*>(pHandle->data);
        LoopTimeSource* pOwner = pEntry->pOwner;
        const unsigned nId = pEntry->nId;
        const TimerProc proc = pEntry->proc;
        pOwner->m_active.erase(nId);
        pOwner->m_idle.push_back(pEntry);
        proc(nId);
    }

    std::deque<Entry> m_storage;
    std::unordered_map<unsigned, Entry*> m_active;
    std::vector<Entry*> m_idle;
    unsigned m_nLastId = 0;
};

TimeSource* g_pInstalled = nullptr;

}  // namespace

TimeSource& Time() {
    static LoopTimeSource s_loopTime;
    return g_pInstalled != nullptr ? *g_pInstalled : s_loopTime;
}

void SetTimeSource(TimeSource* pSource) {
    g_pInstalled = pSource;
}

}  // namespace platform
