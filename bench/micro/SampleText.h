#pragma once

#include <cstddef>
#include <string>

namespace bench {

// Text as a configuration or a log holds it: lines of 20 to 79 characters,
// each ended by LF, about one line end in 50 bytes. A page of such lines is
// made once and repeated, which keeps building large files quick in debug
// builds.
inline std::string TextLines(std::size_t nBytes) {
    std::string page;
    for (std::size_t nLine = 0; page.size() < std::size_t{64} * 1024; ++nLine) {
        const std::size_t nWidth = 20 + (nLine * 37) % 60;
        for (std::size_t i = 0; i < nWidth; ++i) {
            page.push_back(static_cast<char>('a' + (nLine + i) % 26));
        }
        page.push_back('\n');
    }
    std::string text;
    text.reserve(nBytes + page.size());
    while (text.size() < nBytes) {
        text += page;
    }
    text.resize(nBytes);
    return text;
}

// The worst case for the translation: every byte a line end, alternately LF
// and CR, so that every byte is sent as two and pairs straddle every block.
inline std::string AllLineEnds(std::size_t nBytes) {
    std::string text(nBytes, '\n');
    for (std::size_t i = 1; i < nBytes; i += 2) {
        text[i] = '\r';
    }
    return text;
}

}  // namespace bench
