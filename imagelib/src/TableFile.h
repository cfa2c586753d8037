#pragma once

#include <cstdio>
#include <cstring>

#include "tavik/tavik.h"

namespace vexlo {

// Reads a table file of "key = value" lines in pieces of at most PieceLength
// characters (a longer line goes on as the next piece). Blank lines and lines
// starting with "#" after leading blanks are passed over. For every other
// piece, onEntry(key, value) gets the text before the first "=" without its
// trailing blanks and the text after it without blanks at either end; it
// returns false to stop the load.
//
// 1 when the whole file was read; 0 when it cannot be opened or read, a piece
// holds no "=", or onEntry stopped the load. Entries made before stay made.
template <int PieceLength, typename OnEntry>
int LoadTableFile(const char* path, OnEntry&& onEntry) {
    static_assert(PieceLength > 0);
    if (path == nullptr) {
        return 0;
    }
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    char line[PieceLength + 1];
    int result = 1;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        StripLeading(line);
        if (line[0] == '\0' || line[0] == '#') {
            continue;
        }
        char* equals = std::strchr(line, '=');
        if (equals == nullptr) {
            result = 0;
            break;
        }
        *equals = '\0';
        char* value = equals + 1;
        StripTrailing(line);
        StripBlanks(value);
        if (!onEntry(static_cast<const char*>(line), static_cast<const char*>(value))) {
            result = 0;
            break;
        }
    }
    if (std::ferror(file) != 0) {
        result = 0;
    }
    std::fclose(file);
    return result;
}

}  // namespace vexlo
