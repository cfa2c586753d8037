#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Work that may wait on storage for long (reading a whole file, say), run on
// the event loop's thread pool so that the loop goes on serving meanwhile,
// and a completion run on the loop's thread once the work has returned.
//
// The work runs on another thread: it touches nothing but what it owns, and
// it owns what it needs (a descriptor of its own rather than one its
// requester may close). Both functions are destroyed on the loop's thread,
// after the work has returned, so what they hold is never freed under the
// worker's feet. The task may be destroyed or cancelled at any time: the
// completion then never runs, and work that has not begun never does. A loop
// with work outstanding cannot close until that work has returned and the
// loop has run once more.
class BackgroundTask {
  public:
    BackgroundTask() = default;
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Queues work for the pool; done runs on the loop once it has returned.
    // 0, -EBUSY while this task's previous work is outstanding, or another
    // negative errno.
    int Start(std::function<void()> work, std::function<void()> done);
    // The completion will not run. Work already begun runs to its end.
    void Cancel();
    // Started, and its completion has not yet run.
    bool IsRunning() const { return m_pRequest != nullptr; }

    // Work queued by any task whose return the loop has not yet seen,
    // cancelled tasks' included: what must come back before the loop can
    // close.
    static std::size_t Outstanding();

  private:
    struct Request;
    // The loop's until the work has returned: the completion frees it.
    Request* m_pRequest = nullptr;
};

}  // namespace platform
