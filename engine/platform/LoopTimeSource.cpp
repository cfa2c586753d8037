#include <ctime>
#include <deque>
#include <new>
#include <vector>

#include "Loop.h"
#include "TimeSource.h"

namespace platform {
namespace {

// Timers on the libuv loop. A transfer kills and sets one timer per packet,
// so that path allocates nothing: stopped handles are kept for reuse, and an
// id names its handle's slot directly instead of going through a map.
//
// An id is the slot number plus one in its low bits and the slot's use count
// in the high bits, so an id kept after its timer fired or was killed never
// reaches the timer that reuses the slot.
class LoopTimeSource final : public TimeSource {
  public:
    std::time_t Now() override { return std::time(nullptr); }
    std::uint64_t NowMs() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000U +
               static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U;
    }

    unsigned SetTimer(unsigned nMilliseconds, TimerProc proc, void* pContext) override {
        Entry* pEntry = TakeEntry();
        if (pEntry == nullptr) {
            return 0;
        }
        pEntry->nId = NextIdFor(*pEntry);
        pEntry->proc = proc;
        pEntry->pContext = pContext;
        if (uv_timer_start(&pEntry->handle, &LoopTimeSource::OnFire, nMilliseconds, 0) != 0) {
            m_idle.push_back(pEntry);
            return 0;
        }
        pEntry->bActive = true;
        return pEntry->nId;
    }

    void KillTimer(unsigned nId) override {
        Entry* pEntry = Find(nId);
        if (pEntry == nullptr) {
            return;
        }
        uv_timer_stop(&pEntry->handle);
        Release(pEntry);
    }

    bool ReleaseHandles() {
        if (m_idle.size() != m_storage.size()) {
            return false;
        }
        for (Entry& entry : m_storage) {
            uv_close(reinterpret_cast<uv_handle_t*>(&entry.handle), nullptr);
        }
        // A closed handle is the loop's until the loop has run its close.
        uv_run(Loop(), UV_RUN_NOWAIT);
        m_idle.clear();
        m_storage.clear();
        return true;
    }

  private:
    static constexpr unsigned kSlotBits = 20;
    static constexpr unsigned kSlotMask = (1U << kSlotBits) - 1;

    struct Entry {
        uv_timer_t handle;
        LoopTimeSource* pOwner;
        unsigned nSlot;  // its index in m_storage
        unsigned nUses;
        unsigned nId;
        bool bActive;
        TimerProc proc;
        void* pContext;
    };

    Entry* Find(unsigned nId) {
        const unsigned nSlot = (nId & kSlotMask) - 1;
        if (nSlot >= m_storage.size()) {
            return nullptr;
        }
        Entry& entry = m_storage[nSlot];
        return entry.bActive && entry.nId == nId ? &entry : nullptr;
    }

    void Release(Entry* pEntry) {
        pEntry->bActive = false;
        m_idle.push_back(pEntry);
    }

    Entry* TakeEntry() {
        if (!m_idle.empty()) {
            Entry* pEntry = m_idle.back();
            m_idle.pop_back();
            return pEntry;
        }
        // Handles live until the loop is closed: they are only ever
        // stopped, and a deque keeps their addresses stable as it grows.
        if (Loop() == nullptr || m_storage.size() >= kSlotMask) {
            return nullptr;
        }
        // The idle list has room for every handle before there is one more,
        // so that stopping a timer never allocates; a timer that finds no
        // memory is a timer not set.
        Entry* pEntry = nullptr;
        try {
            m_idle.reserve(m_storage.size() + 1);
            pEntry = &m_storage.emplace_back();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (uv_timer_init(Loop(), &pEntry->handle) != 0) {
            m_storage.pop_back();
            return nullptr;
        }
        pEntry->pOwner = this;
        pEntry->nSlot = static_cast<unsigned>(m_storage.size() - 1);
        pEntry->nUses = 0;
        pEntry->bActive = false;
        pEntry->handle.data = pEntry;
        return pEntry;
    }

    static unsigned NextIdFor(Entry& entry) {
        ++entry.nUses;
        return (entry.nUses << kSlotBits) | (entry.nSlot + 1);
    }

    static void OnFire(uv_timer_t* pHandle) {
        auto* pEntry = static_cast<Entry*>(pHandle->data);
        const unsigned nId = pEntry->nId;
        const TimerProc proc = pEntry->proc;
        void* pContext = pEntry->pContext;
        pEntry->pOwner->Release(pEntry);
        proc(pContext, nId);
    }

    std::deque<Entry> m_storage;
    std::vector<Entry*> m_idle;
};

TimeSource* g_pInstalled = nullptr;

LoopTimeSource& LoopTime() {
    static LoopTimeSource s_loopTime;
    return s_loopTime;
}

}  // namespace

TimeSource& Time() {
    return g_pInstalled != nullptr ? *g_pInstalled : LoopTime();
}

bool ReleaseLoopTimers() {
    return LoopTime().ReleaseHandles();
}

void SetTimeSource(TimeSource* pSource) {
    g_pInstalled = pSource;
}

}  // namespace platform
