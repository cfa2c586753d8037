#pragma once

#include <chrono>

#include "LoopbackPeer.h"
#include "kestrin/platform/EventLoop.h"

namespace kestrin::test {

// A loopback peer of the engine in this thread: each receive runs a pass of
// the engine's event loop before each of nPasses looks at the socket, as the
// engine handles nothing while this thread does not drive its loop. The
// bound keeps a receive that gets no answer short.
class EnginePeer : public LoopbackPeer {
  public:
    explicit EnginePeer(IpFamily eFamily = IpFamily::V4, int nPasses = 20)
        : LoopbackPeer(Passes(nPasses), eFamily) {}

    // A receive that runs the engine's loop up to nPasses times.
    static Waiting Passes(int nPasses) {
        return {.pDrive = &platform::PumpEventLoop,
                .nLooks = nPasses,
                .eachLook = std::chrono::milliseconds(0)};
    }
};

}  // namespace kestrin::test
