#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

// What the engine knows of one transfer, kept current while it runs, for a
// host that records, counts or shows transfers. The engine keeps it for
// every transfer; reading it costs the transfer nothing.
struct TransferFacts {
    std::string strClientAddress;  // text form, as the log's "IP = " field shows it
    std::uint16_t nClientPort = 0;
    std::string strServerAddress;  // the transfer socket's local address
    std::uint16_t nServerPort = 0;
    std::string strRequested;  // the file name as the client sent it
    std::string strResolved;   // the full path the engine built from it
    bool bRead = true;
    bool bNetascii = false;

    // Granted options; without an OACK the values of the base protocol.
    bool bOack = false;
    std::uint16_t nBlksize = 512;
    std::uint16_t nWindowsize = 1;
    std::optional<unsigned> oTimeoutS;
    // A download's announced size, or the size an upload's client announced.
    std::optional<std::uint64_t> oTsize;

    std::uint64_t nBytes = 0;       // data bytes of the new blocks sent or received so far
    std::uint64_t nBlocks = 0;      // new blocks so far, counted without wrapping
    unsigned nRetransmissions = 0;  // packets sent again
    unsigned nTimeouts = 0;         // expiries of the retransmission timer

    // The engine's monotonic clock in milliseconds (the time source's NowMs).
    std::int64_t nStartedMs = 0;
    std::int64_t nEndedMs = 0;  // 0 while it runs

    std::optional<std::uint16_t> oErrorSent;      // the ERROR code the server sent
    std::optional<std::uint16_t> oErrorReceived;  // the ERROR code the client sent
};

}  // namespace kestrin
