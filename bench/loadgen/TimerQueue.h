#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

namespace kestrin::bench {

// Wake-up times of a fixed set of owners (the clients), earliest first.
// Every owner has at most one live entry: asking to be woken later than an
// entry already queued changes nothing, so the owner, once woken, checks its
// own due time and asks again. That keeps the heap at about one entry per
// owner however many packets each one sends.
class TimerQueue {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TimerQueue(std::size_t nOwners);

    // The owner is woken at `when` or earlier.
    void WakeBy(std::size_t nOwner, Clock::time_point when);

    // The earliest queued wake-up, if any.
    std::optional<Clock::time_point> Next();

    // An owner whose wake-up time has come, removed from the queue.
    std::optional<std::size_t> PopDue(Clock::time_point now);

  private:
    using Entry = std::pair<Clock::time_point, std::size_t>;

    void DropStale();

    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> m_heap;
    std::vector<std::optional<Clock::time_point>> m_queuedFor;
};

}  // namespace kestrin::bench
