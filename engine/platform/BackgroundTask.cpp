#include "BackgroundTask.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "Loop.h"

namespace platform {
namespace {

// Touched on the loop's thread only.
std::size_t g_nOutstanding = 0;

}  // namespace

struct BackgroundTask::Request {
    uv_work_t work;
    std::function<void()> onWork;
    std::function<void()> onDone;
    // The task waiting for the completion; nullptr once it was cancelled.
    BackgroundTask* pOwner;
};

BackgroundTask::~BackgroundTask() {
    Cancel();
}

int BackgroundTask::Start(std::function<void()> work, std::function<void()> done) {
    if (m_pRequest != nullptr) {
        return -EBUSY;
    }
    if (Loop() == nullptr) {
        return -ENOMEM;
    }
    auto pRequest = std::make_unique<Request>();
    pRequest->onWork = std::move(work);
    pRequest->onDone = std::move(done);
    pRequest->pOwner = this;
    pRequest->work.data = pRequest.get();
    const int nResult = uv_queue_work(
        Loop(), &pRequest->work,
        [](uv_work_t* pWork) { static_cast<Request*>(pWork->data)->onWork(); },
        [](uv_work_t* pWork, int /*nStatus*/) {
            // Freed here, on the loop's thread, with whatever the functions hold.
            const std::unique_ptr<Request> pDone(static_cast<Request*>(pWork->data));
            --g_nOutstanding;
            if (pDone->pOwner == nullptr) {
                return;
            }
            pDone->pOwner->m_pRequest = nullptr;
            // The completion may destroy the task, and so may start anew.
            const std::function<void()> onDone = std::move(pDone->onDone);
            onDone();
        });
    if (nResult != 0) {
        return nResult;
    }
    // From here the request is libuv's until its completion frees it.
    m_pRequest = pRequest.release();
    ++g_nOutstanding;
    return 0;
}

void BackgroundTask::Cancel() {
    if (m_pRequest == nullptr) {
        return;
    }
    m_pRequest->pOwner = nullptr;
    // Work the pool has not begun is dropped; its completion still comes,
    // and frees the request.
    uv_cancel(reinterpret_cast<uv_req_t*>(&m_pRequest->work));
    m_pRequest = nullptr;
}

std::size_t BackgroundTask::Outstanding() {
    return g_nOutstanding;
}

}  // namespace platform
