// Any datagram to the service port, straight into the request parser: it
// drops it, refuses it with one of the service port's ERROR codes, or
// accepts a read or write request whose name is short enough and has no
// parent component. Nothing is read outside the datagram.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>

#include "ScratchDir.h"  // Require
#include "TftpWire.h"
#include "src/RequestParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    using namespace kestrin::core;
    // A copy of exactly the input's size, so that a read past the datagram
    // is seen by the address sanitizer.
    const auto pDatagram = std::make_unique<unsigned char[]>(nSize);
    if (nSize > 0) {
        std::memcpy(pDatagram.get(), pData, nSize);
    }
    const RequestVerdict verdict = ParseRequest(pDatagram.get(), nSize);
    const std::uint16_t nOpcode = nSize >= 2 ? kestrin::test::Get16(pData) : 0xffff;
    if (const auto* pRefusal = std::get_if<Refusal>(&verdict)) {
        kestrin::fuzz::Require(pRefusal->nCode <= 4 && pRefusal->nCode != 3,
                               "the service port refuses with codes 0, 1, 2 and 4");
        kestrin::fuzz::Require(std::strlen(pRefusal->pszMessage) > 0, "a refusal says why");
        kestrin::fuzz::Require(nOpcode != kestrin::test::kOpAck, "an ACK is never answered");
    } else if (const auto* pRequest = std::get_if<Request>(&verdict)) {
        kestrin::fuzz::Require(
            nOpcode == (pRequest->bRead ? kestrin::test::kOpRrq : kestrin::test::kOpWrq),
            "a request is a read or a write as its opcode says");
        kestrin::fuzz::Require(pRequest->strName.size() <= kMaxNameLength,
                               "a served name has at most 125 bytes");
        kestrin::fuzz::Require(pRequest->strName.find('\0') == std::string::npos,
                               "a served name holds no zero byte");
        kestrin::fuzz::Require(!LeavesRoot(pRequest->strName),
                               "a served name has no parent component");
    } else {
        kestrin::fuzz::Require(std::holds_alternative<Drop>(verdict), "a verdict is one of three");
    }
    return 0;
}
