#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The TFTP wire format: 16-bit fields in network byte order.
namespace kestrin {

enum TftpOpcode : std::uint16_t {
    kOpRrq = 1,
    kOpWrq = 2,
    kOpData = 3,
    kOpAck = 4,
    kOpError = 5,
    kOpOack = 6,
};

// The error codes the engine sends, as RFC 1350 numbers them.
enum TftpErrorCode : std::uint16_t {
    kErrNotDefined = 0,
    kErrFileNotFound = 1,
    kErrAccessViolation = 2,
    kErrDiskFull = 3,
    kErrIllegalOperation = 4,
    kErrUnknownTransfer = 5,
    kErrFileExists = 6,
    kErrOptionRefused = 8,
};

// Both the listener and the transfers receive into buffers of this size; a
// longer datagram is dropped whole.
constexpr std::size_t kMaxDatagram = 1024;
constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kHeaderSize = 4;
// ERROR packets are built in a buffer of this size.
constexpr std::size_t kErrorPacketBuffer = 256;

inline std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline void Put16(unsigned char* p, std::uint16_t n) {
    p[0] = static_cast<unsigned char>(n >> 8);
    p[1] = static_cast<unsigned char>(n & 0xff);
}

// Whether a datagram to a transfer says anything: too short to carry the
// opcode, or a DATA or ACK without its block number, it is dropped like a
// stranger's.
inline bool IsReadablePacket(const unsigned char* pDatagram, std::size_t nLen) {
    if (nLen < 2) {
        return false;
    }
    const std::uint16_t nOpcode = Get16(pDatagram);
    return (nOpcode != kOpData && nOpcode != kOpAck) || nLen >= kHeaderSize;
}

// Builds an ERROR packet into a buffer of nBuffer bytes (at least 5) and
// returns its length: 5 plus the message, which is cut to fit.
inline std::size_t BuildErrorPacket(unsigned char* pBuffer, std::size_t nBuffer,
                                    std::uint16_t nCode, const char* pszMsg) {
    Put16(pBuffer, kOpError);
    Put16(pBuffer + 2, nCode);
    std::size_t nLen = std::strlen(pszMsg);
    if (nLen > nBuffer - 5) {
        nLen = nBuffer - 5;
    }
    std::memcpy(pBuffer + 4, pszMsg, nLen);
    pBuffer[4 + nLen] = 0;
    return 5 + nLen;
}

// The ERROR that tells a client its file failed: a full disk or quota as
// code 3, any other errno as code 0.
inline std::size_t BuildFileErrorPacket(unsigned char* pBuffer, std::size_t nBuffer, int nErrno) {
    const bool bFull = nErrno == ENOSPC || nErrno == EDQUOT;
    return BuildErrorPacket(pBuffer, nBuffer, bFull ? kErrDiskFull : kErrNotDefined,
                            bFull ? "Disk full or allocation exceeded" : "File Operation Error");
}

}  // namespace kestrin
