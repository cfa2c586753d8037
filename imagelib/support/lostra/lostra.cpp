#include "lostra/lostra.h"

#include <unistd.h>

#include <climits>
#include <cstring>

const char* GetAppDirectory() {
    static char s_szDirectory[PATH_MAX + 1];

    const ssize_t length = readlink("/proc/self/exe", s_szDirectory, PATH_MAX);
    if (length <= 0) {
        std::strcpy(s_szDirectory, ".");
        return s_szDirectory;
    }
    s_szDirectory[length] = '\0';
    char* lastSlash = std::strrchr(s_szDirectory, '/');
    if (lastSlash == nullptr) {
        std::strcpy(s_szDirectory, ".");
    } else {
        // The root directory becomes the empty text, so "dir" + "/" + name still works.
        *lastSlash = '\0';
    }
    return s_szDirectory;
}
