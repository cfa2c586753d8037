#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrin::bench {

// What one run of the load generator does, from its command line.
struct LoadOptions {
    std::string strServer = "127.0.0.1";
    std::uint16_t nPort = 0;
    std::string strRemote;  // the file's name on the server
    std::string strLocal;   // the expected download, or the file to upload
    bool bUpload = false;
    bool bNetascii = false;
    int nClients = 1;
    int nCount = 1;                  // transfers per client, back to back
    double dDurationSeconds = 0;     // when set: back to back until then, instead of a count
    int nPaceMs = 0;                 // wait before each ACK (or DATA of an upload)
    int nRetryMs = 1000;             // silence before the last packet is sent again
    int nMaxRetries = 8;             // sends of the same packet before giving up
    double dTimeLimitSeconds = 120;  // the whole run ends by then, whatever runs
    // Options asked for in every request; 0 (false) asks for none of it, so
    // the default run is a classic lock-step transfer of 512-byte blocks.
    int nBlksize = 0;
    int nWindowsize = 0;
    bool bTsize = false;
    // SO_RCVBUF of every client socket; 0: the kernel's default, or room for
    // two windows when a window is asked for (a window of large blocks
    // overflows the default and is then lost on this side, not the server's).
    int nReceiveBuffer = 0;
};

struct ParsedOptions {
    std::optional<LoadOptions> options;  // empty on error or for --help
    std::string strError;                // set on error
    bool bHelp = false;
};

ParsedOptions ParseLoadOptions(int argc, const char* const* argv);

extern const char* const kLoadUsage;

}  // namespace kestrin::bench
