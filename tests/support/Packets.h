#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "TftpWire.h"

// Builders of TFTP packets as a client sends them, and readers of what the
// engine sent, for tests that script the peer byte by byte.
namespace kestrin::test {

using Bytes = std::vector<unsigned char>;

// Each builder sizes its packet once and fills it in place.
inline Bytes Header(std::uint16_t nOpcode, std::uint16_t nSecond, std::size_t nRest) {
    Bytes bytes(kHeaderBytes + nRest);
    Put16(bytes.data(), nOpcode);
    Put16(bytes.data() + 2, nSecond);
    return bytes;
}

inline Bytes Request(std::uint16_t nOpcode, const std::string& strName,
                     const std::string& strMode) {
    Bytes bytes(2 + strName.size() + 1 + strMode.size() + 1);
    Put16(bytes.data(), nOpcode);
    std::memcpy(bytes.data() + 2, strName.data(), strName.size());
    std::memcpy(bytes.data() + 3 + strName.size(), strMode.data(), strMode.size());
    return bytes;
}

inline Bytes Rrq(const std::string& strName, const std::string& strMode = "octet") {
    return Request(kOpRrq, strName, strMode);
}

inline Bytes Wrq(const std::string& strName, const std::string& strMode = "octet") {
    return Request(kOpWrq, strName, strMode);
}

inline Bytes Data(std::uint16_t nBlock, std::string_view strData) {
    Bytes bytes = Header(kOpData, nBlock, strData.size());
    std::memcpy(bytes.data() + kHeaderBytes, strData.data(), strData.size());
    return bytes;
}

inline Bytes Ack(std::uint16_t nBlock) {
    return Header(kOpAck, nBlock, 0);
}

inline Bytes Error(std::uint16_t nCode, const std::string& strMsg) {
    Bytes bytes = Header(kOpError, nCode, strMsg.size() + 1);
    std::memcpy(bytes.data() + kHeaderBytes, strMsg.data(), strMsg.size());
    return bytes;
}

// Option names and values as they follow a request's mode, each with its
// zero byte: OptionFields({"blksize", "1428"}).
inline std::string OptionFields(std::initializer_list<std::string> fields) {
    std::string text;
    for (const std::string& field : fields) {
        text += field;
        text += '\0';
    }
    return text;
}

// A request followed by option fields. Sized once and copied: GCC 12's
// release build takes an insert into a vector for a write out of bounds.
inline Bytes WithOptions(const Bytes& request, const std::string& strOptions) {
    Bytes bytes(request.size() + strOptions.size());
    std::memcpy(bytes.data(), request.data(), request.size());
    std::memcpy(bytes.data() + request.size(), strOptions.data(), strOptions.size());
    return bytes;
}

// The zero-terminated fields of a request after its opcode (name, mode,
// then options) or of an OACK; a last field without its zero byte is left
// out.
inline std::vector<std::string> ZeroFields(std::string_view text) {
    std::vector<std::string> fields;
    for (std::size_t nEnd = text.find('\0'); nEnd != std::string_view::npos;
         nEnd = text.find('\0')) {
        fields.emplace_back(text.substr(0, nEnd));
        text.remove_prefix(nEnd + 1);
    }
    return fields;
}

// Options as name and value pairs from the field nFirst on, each name in
// lower case (they are case-insensitive), each value as sent.
inline std::map<std::string, std::string> OptionMap(const std::vector<std::string>& fields,
                                                    std::size_t nFirst = 0) {
    std::map<std::string, std::string> options;
    for (std::size_t i = nFirst; i + 1 < fields.size(); i += 2) {
        std::string strName = fields[i];
        std::transform(strName.begin(), strName.end(), strName.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        options[strName] = fields[i + 1];
    }
    return options;
}

// An OACK holding those fields.
inline Bytes Oack(const std::string& strFields) {
    Bytes bytes(2 + strFields.size());
    Put16(bytes.data(), kOpOack);
    std::memcpy(bytes.data() + 2, strFields.data(), strFields.size());
    return bytes;
}

inline std::uint16_t Opcode(const Bytes& packet) {
    return packet.size() < 2 ? 0 : Get16(packet.data());
}

inline std::uint16_t Block(const Bytes& packet) {
    return packet.size() < kHeaderBytes ? 0 : Get16(packet.data() + 2);
}

inline std::string Payload(const Bytes& packet) {
    return packet.size() < kHeaderBytes ? std::string()
                                        : std::string(packet.begin() + kHeaderBytes, packet.end());
}

// An ERROR's code and its message, up to the message's zero byte.
inline std::uint16_t ErrorCode(const Bytes& packet) {
    return Block(packet);
}

inline std::string ErrorMessage(const Bytes& packet) {
    return Payload(packet).c_str();
}

}  // namespace kestrin::test
