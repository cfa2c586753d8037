#pragma once

#include <functional>

#include "kestrin/Export.h"

namespace platform {

// Calls a function on the event loop's thread every interval, for a host's
// housekeeping beside the engine (a service manager's heartbeat, a status
// line). It does not keep the loop running by itself: a loop with nothing
// else to wait for still ends.
class KESTRIN_EXPORT RepeatingTimer {
  public:
    RepeatingTimer();
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Starts (or restarts) the ticks, the first one interval from now.
    // Returns 0 or a negative errno.
    int Start(unsigned nIntervalMs, std::function<void()> onTick);
    void Stop();
    bool IsRunning() const { return m_pHandle != nullptr; }

  private:
    struct Handle;
    // Owned until Stop hands it to the loop, which frees it once closed.
    Handle* m_pHandle = nullptr;
};

}  // namespace platform
