#pragma once

#include <cstdint>
#include <ctime>

// Time as the engine's shells see it: a clock in whole seconds and one-shot
// timers identified by the number SetTimer returns. A timer carries a
// context pointer, so that its expiry reaches its owner directly. The event
// loop provides the real source; tests install a virtual one and step it.
namespace platform {

using TimerProc = void (*)(void* pContext, unsigned nId);

class TimeSource {
  public:
    virtual ~TimeSource() = default;

    // Current calendar time in whole seconds.
    virtual std::time_t Now() = 0;
    // A monotonic clock in milliseconds, for timers finer than a second.
    virtual std::uint64_t NowMs() = 0;
    // Calls proc(pContext, id) once after nMilliseconds; returns the nonzero
    // id, or 0 if the timer could not be set.
    virtual unsigned SetTimer(unsigned nMilliseconds, TimerProc proc, void* pContext) = 0;
    // Cancels a timer that has not fired; unknown ids are ignored.
    virtual void KillTimer(unsigned nId) = 0;
};

// The source in force: the one installed, else the event loop's.
TimeSource& Time();
// Installs a source (nullptr restores the event loop's). The caller keeps
// ownership and must uninstall it before destroying it.
void SetTimeSource(TimeSource* pSource);

// Closes the event loop's idle timer handles, so that the loop can close;
// false if a timer is still set. The next SetTimer makes new handles.
bool ReleaseLoopTimers();

}  // namespace platform
