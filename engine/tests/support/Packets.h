/*
 * Packets are composed through Header or Request over a zeroed buffer, so string terminators are
 * never written explicitly. The builders check neither length nor content, so a test can also form
 * malformed packets. The readers tolerate short input.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Builders of TFTP packets as a client sends them, and readers of what the
// engine sent, for tests that script the peer byte by byte.
namespace kestrin::test {

using Bytes = std::vector<unsigned char>;

// Each builder sizes its packet once and fills it in place.
inline void Put16(unsigned char* p, std::uint16_t n) {
    p[0] = static_cast<unsigned char>(n >> 8);
    p[1] = static_cast<unsigned char>(n & 0xff);
}

inline Bytes Header(std::uint16_t nOpcode, std::uint16_t nSecond, std::size_t nRest) {
    Bytes bytes(4 + nRest);
    Put16(bytes.data(), nOpcode);
    Put16(bytes.data() + 2, nSecond);
    return bytes;
}

// For "f.bin" and "octet" this makes 14 bytes: the mode starts at offset 8, after the opcode, the
// name and its zero.
inline Bytes Request(std::uint16_t nOpcode, const std::string& strName,
                     const std::string& strMode) {
    Bytes bytes(2 + strName.size() + 1 + strMode.size() + 1);
    Put16(bytes.data(), nOpcode);
    std::memcpy(bytes.data() + 2, strName.data(), strName.size());
    std::memcpy(bytes.data() + 3 + strName.size(), strMode.data(), strMode.size());
    return bytes;
}

inline Bytes Rrq(const std::string& strName, const std::string& strMode = "octet") {
    return Request(1, strName, strMode);
}

inline Bytes Wrq(const std::string& strName, const std::string& strMode = "octet") {
    return Request(2, strName, strMode);
}

inline Bytes Data(std::uint16_t nBlock, const std::string& strData) {
    Bytes bytes = Header(3, nBlock, strData.size());
    std::memcpy(bytes.data() + 4, strData.data(), strData.size());
    return bytes;
}

inline Bytes Ack(std::uint16_t nBlock) {
    return Header(4, nBlock, 0);
}

// The extra byte counted here stays zero and ends the message.
inline Bytes Error(std::uint16_t nCode, const std::string& strMsg) {
    Bytes bytes = Header(5, nCode, strMsg.size() + 1);
    std::memcpy(bytes.data() + 4, strMsg.data(), strMsg.size());
    return bytes;
}

inline std::uint16_t Opcode(const Bytes& packet) {
    return packet.size() < 2 ? 0 : static_cast<std::uint16_t>((packet[0] << 8) | packet[1]);
}

// An ERROR packet has its code in this field. Zero is ambiguous, either ACK 0 or a packet under
// four bytes, so check Opcode too.
inline std::uint16_t Block(const Bytes& packet) {
    return packet.size() < 4 ? 0 : static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
}

// For an ERROR packet the result includes the closing zero byte.
inline std::string Payload(const Bytes& packet) {
    return packet.size() < 4 ? std::string() : std::string(packet.begin() + 4, packet.end());
}

}  // namespace kestrin::test
