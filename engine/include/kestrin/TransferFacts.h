#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// One option a transfer runs under, by its name, for a host that records or
// shows the options without knowing each of them.
struct TransferOption {
    std::string strName;       // as an OACK writes it: "blksize"
    std::uint64_t nValue = 0;  // as granted, else the base protocol's
    // The base protocol has a value of it (blksize 512, windowsize 1), so
    // every transfer lists it, granted or not; an option without one
    // (timeout, tsize) is listed only when granted.
    bool bBase = false;

    friend bool operator==(const TransferOption&, const TransferOption&) = default;
};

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
    // The same options by name, in the order an OACK names them: the engine
    // lists each one granted and each other one the base protocol has.
    std::vector<TransferOption> options;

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
