#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builders of TFTP packets as a client sends them, and readers of what the
// engine sent, for tests that script the peer byte by byte.
namespace kestrin::test {

using Bytes = std::vector<unsigned char>;

inline void Append16(Bytes& bytes, std::uint16_t n) {
    bytes.push_back(static_cast<unsigned char>(n >> 8));
    bytes.push_back(static_cast<unsigned char>(n & 0xff));
}

inline void AppendText(Bytes& bytes, const std::string& strText) {
    bytes.insert(bytes.end(), strText.begin(), strText.end());
    bytes.push_back(0);
}

inline Bytes Request(std::uint16_t nOpcode, const std::string& strName,
                     const std::string& strMode) {
    Bytes bytes;
    Append16(bytes, nOpcode);
    AppendText(bytes, strName);
    AppendText(bytes, strMode);
    return bytes;
}

inline Bytes Rrq(const std::string& strName, const std::string& strMode = "octet") {
    return Request(1, strName, strMode);
}

inline Bytes Wrq(const std::string& strName, const std::string& strMode = "octet") {
    return Request(2, strName, strMode);
}

inline Bytes Data(std::uint16_t nBlock, const std::string& strData) {
    Bytes bytes;
    Append16(bytes, 3);
    Append16(bytes, nBlock);
    bytes.insert(bytes.end(), strData.begin(), strData.end());
    return bytes;
}

inline Bytes Ack(std::uint16_t nBlock) {
    Bytes bytes;
    Append16(bytes, 4);
    Append16(bytes, nBlock);
    return bytes;
}

inline Bytes Error(std::uint16_t nCode, const std::string& strMsg) {
    Bytes bytes;
    Append16(bytes, 5);
    Append16(bytes, nCode);
    AppendText(bytes, strMsg);
    return bytes;
}

inline std::uint16_t Opcode(const Bytes& packet) {
    return packet.size() < 2 ? 0 : static_cast<std::uint16_t>((packet[0] << 8) | packet[1]);
}

inline std::uint16_t Block(const Bytes& packet) {
    return packet.size() < 4 ? 0 : static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
}

inline std::string Payload(const Bytes& packet) {
    return packet.size() < 4 ? std::string() : std::string(packet.begin() + 4, packet.end());
}

}  // namespace kestrin::test
