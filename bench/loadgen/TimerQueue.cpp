/*
 * The queue is a min-heap with lazy deletion: m_queuedFor holds the one time that counts for each
 * owner, and a heap entry that differs from it is dead. Both readers drop dead entries off the top
 * before they look at it.
 */
#include "TimerQueue.h"

namespace kestrin::bench {

TimerQueue::TimerQueue(std::size_t nOwners) : m_queuedFor(nOwners) {}

void TimerQueue::WakeBy(std::size_t nOwner, Clock::time_point when) {
    std::optional<Clock::time_point>& queued = m_queuedFor.at(nOwner);
    if (queued && *queued <= when) {
        return;
    }
    // The replaced entry stays in the heap. Queued for 50 and then for 30, an owner is popped at
    // 30, which empties its slot, so the 50 no longer matches and is dropped.
    queued = when;
    m_heap.emplace(when, nOwner);
}

void TimerQueue::DropStale() {
    // An entry is stale once an earlier one replaced it or it has been popped.
    while (!m_heap.empty() && m_queuedFor[m_heap.top().second] != m_heap.top().first) {
        m_heap.pop();
    }
}

std::optional<TimerQueue::Clock::time_point> TimerQueue::Next() {
    DropStale();
    if (m_heap.empty()) {
        return std::nullopt;
    }
    return m_heap.top().first;
}

std::optional<std::size_t> TimerQueue::PopDue(Clock::time_point now) {
    DropStale();
    if (m_heap.empty() || m_heap.top().first > now) {
        return std::nullopt;
    }
    const std::size_t nOwner = m_heap.top().second;
    m_heap.pop();
    m_queuedFor[nOwner].reset();
    return nOwner;
}

}  // namespace kestrin::bench
