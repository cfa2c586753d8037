#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace kestrin::test {

// Bytes for a test file, every value alike: the same seed gives the same
// content, so a failure can be run again.
inline std::string RandomContent(std::size_t nSize, unsigned nSeed) {
    std::mt19937 random(nSeed);
    std::string content(nSize, '\0');
    for (std::size_t i = 0; i < nSize; i += 4) {
        const std::uint32_t n = random();
        for (std::size_t j = 0; j < 4 && i + j < nSize; ++j) {
            content[i + j] = static_cast<char>(n >> (8 * j));
        }
    }
    return content;
}

}  // namespace kestrin::test
