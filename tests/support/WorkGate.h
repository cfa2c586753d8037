#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "WaitFor.h"
#include "kestrin/platform/EventLoop.h"
#include "platform/BackgroundTask.h"

namespace kestrin::test {

// Holds work on the event loop's thread pool until the test opens it, so
// that a test can look at what the loop does while the work is outstanding.
// Opens when it goes, so no worker is left waiting on a test that failed.
class WorkGate {
  public:
    WorkGate() : m_future(m_promise.get_future().share()) {}
    ~WorkGate() { Open(); }
    WorkGate(const WorkGate&) = delete;
    WorkGate& operator=(const WorkGate&) = delete;

    // What held work calls on its thread: returns once the gate is open.
    std::function<void()> Waiter() const {
        return [future = m_future, pArrived = m_pArrived] {
            ++*pArrived;
            future.wait();
        };
    }
    void Open() {
        if (!m_bOpen) {
            m_bOpen = true;
            m_promise.set_value();
        }
    }
    // How many workers have reached the gate so far.
    int Arrived() const { return m_pArrived->load(); }

  private:
    std::promise<void> m_promise;
    std::shared_future<void> m_future;
    std::shared_ptr<std::atomic<int>> m_pArrived = std::make_shared<std::atomic<int>>(0);
    bool m_bOpen = false;
};

// Runs the loop until all work on its pool has returned and been completed;
// false if some is still outstanding after a generous deadline.
inline bool PumpUntilWorkReturns() {
    return WaitFor(
        [] {
            platform::PumpEventLoop();
            return platform::BackgroundTask::Outstanding() == 0;
        },
        std::chrono::seconds(10));
}

}  // namespace kestrin::test
