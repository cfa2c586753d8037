#pragma once

#include <cstddef>
#include <cstdint>

// A TFTP packet's layout as the clients of the tests, benchmarks, fuzzers
// and the load generator write and read it: the opcodes, the classic block,
// and 16-bit fields in network byte order. The builders of whole packets are
// in Packets.h; this is all a client with fixed buffers needs.
namespace kestrin::test {

constexpr std::uint16_t kOpRrq = 1;
constexpr std::uint16_t kOpWrq = 2;
constexpr std::uint16_t kOpData = 3;
constexpr std::uint16_t kOpAck = 4;
constexpr std::uint16_t kOpError = 5;
constexpr std::uint16_t kOpOack = 6;

// The opcode and the block number (or error code) ahead of a DATA's payload
// or an ERROR's message; all there is of an ACK.
constexpr std::size_t kHeaderBytes = 4;
// A DATA block's payload when no blksize was granted.
constexpr std::size_t kBlockBytes = 512;

inline void Put16(unsigned char* p, std::uint16_t n) {
    p[0] = static_cast<unsigned char>(n >> 8);
    p[1] = static_cast<unsigned char>(n & 0xff);
}

inline std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace kestrin::test
