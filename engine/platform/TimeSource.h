#pragma once

#include <ctime>

// Time as the engine's protocol logic sees it: a clock in whole seconds and
// one-shot timers identified by the number SetTimer returns. The event loop
// provides the real one; tests install a virtual one and step it.
namespace platform {

using TimerProc = void (*)(unsigned nId);

class TimeSource {
  public:
    virtual ~TimeSource() = default;

    // Current calendar time in whole seconds.
    virtual std::time_t Now() = 0;
    // Calls proc(id) once after nMilliseconds; returns the nonzero id, or 0
    // if the timer could not be set.
    virtual unsigned SetTimer(unsigned nMilliseconds, TimerProc proc) = 0;
    // Cancels a timer that has not fired; unknown ids are ignored.
    virtual void KillTimer(unsigned nId) = 0;
};

// The source in force: the one installed, else the event loop's.
TimeSource& Time();
// Installs a source (nullptr restores the event loop's). The caller keeps
// ownership and must uninstall it before destroying it.
void SetTimeSource(TimeSource* pSource);

}  // namespace platform
