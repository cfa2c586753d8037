#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kestrin::test {

// How much longer than usual a wait may take: a server run under a memory
// checker (KESTRIN_SERVER_WRAPPER) is many times slower than on its own.
inline int WaitScale() {
    const char* pszWrapper = std::getenv("KESTRIN_SERVER_WRAPPER");
    return pszWrapper != nullptr && *pszWrapper != '\0' ? 12 : 1;
}

// Polls the condition until it holds or the deadline (scaled as above)
// passes; returns whether it held. The deadline only bounds a wait that
// fails: a condition that comes true ends the wait at once, so a deadline
// can be generous without slowing a passing run.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline * WaitScale();
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace kestrin::test
