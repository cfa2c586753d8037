#pragma once

#include <cstddef>

#include "kestrin/Export.h"

// The engine runs all of its sockets and timers on one event loop, on the
// thread that runs it. A host either runs the loop itself or pumps it from its
// own loop: watch EventLoopFd() for readability, wake up after
// EventLoopTimeout() milliseconds at the latest, and call PumpEventLoop() on
// either.
namespace platform {

// Runs until StopEventLoop() is called or nothing is left to wait for.
// Returns 0, or a negative errno if the loop cannot run.
KESTRIN_EXPORT int RunEventLoop();

// Makes RunEventLoop() return after the current callback.
KESTRIN_EXPORT void StopEventLoop();

// Handles whatever is ready now without waiting; true while handles remain.
KESTRIN_EXPORT bool PumpEventLoop();

// A descriptor that becomes readable when the loop has work; -1 if none.
KESTRIN_EXPORT int EventLoopFd();

// Milliseconds until the next timer is due, 0 if work is ready, -1 if none.
KESTRIN_EXPORT int EventLoopTimeout();

// Calls handler(signum) on the loop's thread when the signal arrives.
// Returns 0 or a negative errno.
KESTRIN_EXPORT int WatchSignal(int signum, void (*handler)(int));

// Closes the loop once everything on it has been closed: 0, or -EBUSY while
// a socket, timer or signal watch is still open, or work the engine handed
// to the loop's thread pool has not come back. The next use of the engine
// opens a new loop. What tests call to prove that nothing leaked.
KESTRIN_EXPORT int CloseEventLoop();

// Handles of the loop that are neither closing nor closed, signal watchers
// excluded: what tests check to prove nothing leaked.
KESTRIN_EXPORT std::size_t OpenHandleCount();

}  // namespace platform
