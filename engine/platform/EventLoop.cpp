/*
 * Drives libuv's default loop, either blocking until work runs out or in single passes for a host
 * that polls the backend descriptor itself. Signal watches share that loop but neither keep it
 * running nor count as open handles. Shutdown releases the timers first, then closes the loop.
 */
#include "kestrin/platform/EventLoop.h"

#include <cerrno>
#include <memory>

#include "Loop.h"
#include "TimeSource.h"

namespace platform {

uv_loop_t* Loop() {
    return uv_default_loop();
}

int RunEventLoop() {
    uv_loop_t* pLoop = Loop();
    if (pLoop == nullptr) {
        return -ENOMEM;
    }
    uv_run(pLoop, UV_RUN_DEFAULT);
    return 0;
}

void StopEventLoop() {
    uv_stop(Loop());
}

bool PumpEventLoop() {
    // Nonzero means active, referenced handles or requests remain, so the host should pump again.
    return uv_run(Loop(), UV_RUN_NOWAIT) != 0;
}

int EventLoopFd() {
    return uv_backend_fd(Loop());
}

int EventLoopTimeout() {
    // Milliseconds the host may wait before pumping: 0 means do not block, -1 means no timer is
    // due.
    return uv_backend_timeout(Loop());
}

namespace {

struct SignalWatch {
    uv_signal_t handle;
    void (*handler)(int);
};

}  // namespace

int WatchSignal(int signum, void (*handler)(int)) {
    if (Loop() == nullptr) {
        return -ENOMEM;
    }
    // The watch lives as long as the process: a host watches a signal once.
    auto pWatch = std::make_unique<SignalWatch>();
    int nResult = uv_signal_init(Loop(), &pWatch->handle);
    if (nResult != 0) {
        return nResult;
    }
    pWatch->handler = handler;
    pWatch->handle.data = pWatch.get();
    nResult = uv_signal_start(
        &pWatch->handle,
        [](uv_signal_t* pHandle, int nSignal) {
            static_cast<SignalWatch*>(pHandle->data)->handler(nSignal);
        },
        signum);
    if (nResult != 0) {
        // Once initialised, the handle belongs to the loop, so its memory is freed only in the
        // close callback, on a later pass.
        uv_close(reinterpret_cast<uv_handle_t*>(&pWatch.release()->handle),
                 [](uv_handle_t* pHandle) { delete static_cast<SignalWatch*>(pHandle->data); });
        return nResult;
    }
    // Signal watchers must not keep the loop running once all else is done.
    uv_unref(reinterpret_cast<uv_handle_t*>(&pWatch.release()->handle));
    return 0;
}

int CloseEventLoop() {
    // A timer still set refuses the shutdown before any timer handle is closed.
    if (!ReleaseLoopTimers()) {
        return -EBUSY;
    }
    // Handles closed by now finish closing in this pass.
    uv_run(Loop(), UV_RUN_NOWAIT);
    // Gives UV_EBUSY if handles remain open.
    return uv_loop_close(Loop());
}

std::size_t OpenHandleCount() {
    std::size_t nCount = 0;
    if (Loop() == nullptr) {
        return 0;
    }
    uv_walk(
        Loop(),
        [](uv_handle_t* pHandle, void* pArg) {
            if (uv_is_active(pHandle) && !uv_is_closing(pHandle) &&
                uv_handle_get_type(pHandle) != UV_SIGNAL) {
                ++*static_cast<std::size_t*>(pArg);
            }
        },
        &nCount);
    return nCount;
}

}  // namespace platform
