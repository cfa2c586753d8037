/*
 * Raises the open-file limit and works out how many transfers fit; the count reads the soft limit,
 * so it gains from a raise only if made afterwards.
 */
#include "OpenFileLimit.h"

#include <sys/resource.h>

#include <cstdint>

std::size_t TransfersTheFileLimitHolds() {
    constexpr rlim_t kOwnDescriptors = 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    // A soft limit of 1024 gives (1024 - 64) / 2 = 480.
    return limit.rlim_cur > kOwnDescriptors ? (limit.rlim_cur - kOwnDescriptors) / 2 : 1;
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
