/*
 * Closes the gaps around the kept descriptors in ascending order: keeping 5 and 8 closes 3 to 4, 6
 * to 7, then 9 and up.
 */
#include "InheritedDescriptors.h"

#include <unistd.h>

#include <algorithm>

void CloseInheritedDescriptors(int fdKeep, int fdAlsoKeep) {
    unsigned nFrom = 3;
    for (const int fd : {std::min(fdKeep, fdAlsoKeep), std::max(fdKeep, fdAlsoKeep)}) {
        // Skips -1, the standard streams and a descriptor given twice.
        if (fd < static_cast<int>(nFrom)) {
            continue;
        }
        if (static_cast<unsigned>(fd) > nFrom) {
            ::close_range(nFrom, static_cast<unsigned>(fd) - 1, 0);
        }
        nFrom = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(nFrom, ~0U, 0);
}
