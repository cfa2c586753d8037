#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A file's bytes as a netascii transfer carries them, and back, as a client
// translates them: every LF travels as CR LF and every CR as CR NUL. The
// tests, fuzzers, benchmarks and the load generator hold the engine's own
// translation against these.
namespace kestrin::test {

inline std::string ToNetascii(std::string_view file) {
    std::string wire;
    wire.reserve(file.size() + file.size() / 8);
    for (const char c : file) {
        if (c == '\n') {
            wire += "\r\n";
        } else if (c == '\r') {
            wire += '\r';
            wire += '\0';
        } else {
            wire += c;
        }
    }
    return wire;
}

// A CR followed by anything but LF or NUL is kept as it came.
inline std::string FromNetascii(std::string_view wire) {
    std::string file;
    file.reserve(wire.size());
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\r' && i + 1 < wire.size() &&
            (wire[i + 1] == '\n' || wire[i + 1] == '\0')) {
            file += wire[i + 1] == '\n' ? '\n' : '\r';
            ++i;
        } else {
            file += wire[i];
        }
    }
    return file;
}

}  // namespace kestrin::test
