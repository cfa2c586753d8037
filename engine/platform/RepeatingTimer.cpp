#include "kestrin/platform/RepeatingTimer.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "Loop.h"

namespace platform {

struct RepeatingTimer::Handle {
    uv_timer_t timer;
    std::function<void()> onTick;
};

RepeatingTimer::RepeatingTimer() = default;

RepeatingTimer::~RepeatingTimer() {
    Stop();
}

int RepeatingTimer::Start(unsigned nIntervalMs, std::function<void()> onTick) {
    Stop();
    if (Loop() == nullptr) {
        return -ENOMEM;
    }
    auto pHandle = std::make_unique<Handle>();
    if (const int nResult = uv_timer_init(Loop(), &pHandle->timer); nResult != 0) {
        return nResult;
    }
    pHandle->onTick = std::move(onTick);
    pHandle->timer.data = pHandle.get();
    // From here the handle is libuv's to close: Stop() hands it over.
    m_pHandle = pHandle.release();
    uv_unref(reinterpret_cast<uv_handle_t*>(&m_pHandle->timer));
    const int nResult = uv_timer_start(
        &m_pHandle->timer,
        [](uv_timer_t* pTimer) {
            // The tick may stop this timer; the function lives until the
            // loop closes the handle.
            static_cast<Handle*>(pTimer->data)->onTick();
        },
        nIntervalMs, nIntervalMs);
    if (nResult != 0) {
        Stop();
    }
    return nResult;
}

void RepeatingTimer::Stop() {
    if (m_pHandle == nullptr) {
        return;
    }
    uv_timer_stop(&m_pHandle->timer);
    uv_close(reinterpret_cast<uv_handle_t*>(&m_pHandle->timer),
             [](uv_handle_t* p) { delete static_cast<Handle*>(p->data); });
    m_pHandle = nullptr;
}

}  // namespace platform
