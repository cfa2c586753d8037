#pragma once

#include <cstdio>
#include <cstdlib>

#include "TempDir.h"

namespace kestrin::fuzz {

// The per-process directory the targets put their input files in: made on
// first use and removed when the process ends, so that a long run reuses a
// few small files instead of leaving one per input behind.
inline const test::TempDir& ScratchDir() {
    static const test::TempDir s_dir;
    return s_dir;
}

// Stops the run with a message when a property of the code under test fails;
// libFuzzer then keeps the input that shows it.
inline void Require(bool bHolds, const char* pszWhat) {
    if (!bHolds) {
        std::fprintf(stderr, "property violated: %s\n", pszWhat);
        std::abort();
    }
}

}  // namespace kestrin::fuzz
