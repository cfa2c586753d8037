/*
 * Turns the command line into a checked set of options, an error text or a request for help. A
 * table maps each option that takes a value to a handler that checks the value and stores it;
 * flags without a value are handled in the loop itself. Rules that involve several options are
 * checked after the loop, so the order of arguments does not matter to them. The options reach the
 * caller only when every check has passed.
 */
#include "LoadOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace kestrin::bench {

// The ranges and defaults quoted here are typed by hand: they have to follow the table in
// ParseLoadOptions and the initial values in LoadOptions.
const char* const kLoadUsage =
    "Usage: kestrin-loadgen --port N --remote NAME --local FILE [options]\n"
    "Runs concurrent TFTP clients against a server and checks every download\n"
    "against FILE (its netascii form in netascii mode). Prints one line\n"
    "\"live clients=N\" once every client's first transfer has been answered,\n"
    "then one line \"result key=value ...\". Exits 0 only if no transfer failed\n"
    "or was left unfinished.\n"
    "\n"
    "  --server ADDR     loopback address of the server (default 127.0.0.1)\n"
    "  --port N          its service port\n"
    "  --remote NAME     file name on the server; uploads of client i go to\n"
    "                    NAME.i when there are several clients\n"
    "  --local FILE      expected content of a download, or the file to upload\n"
    "  --upload          write requests instead of read requests\n"
    "  --mode MODE       octet (default) or netascii\n"
    "  --clients N       concurrent clients, one socket each (default 1)\n"
    "  --count N         transfers per client, back to back (default 1)\n"
    "  --duration S      back to back for S seconds instead of a count\n"
    "  --pace MS         wait MS milliseconds before each ACK (upload: DATA)\n"
    "  --retry MS        resend after MS milliseconds of silence (default 1000)\n"
    "  --max-retries N   resends of one packet before failing (default 8)\n"
    "  --time-limit S    end the run after S seconds (default 120); what still\n"
    "                    runs then counts as unfinished\n"
    "  --blksize N       ask for blocks of N bytes (8-65464; default: none asked)\n"
    "  --windowsize N    ask for N blocks in flight (1-65535; downloads only)\n"
    "  --tsize           ask for the transfer size\n"
    "  --rcvbuf BYTES    receive buffer of each client socket (default: the\n"
    "                    kernel's, or two windows' worth with --windowsize)\n"
    "  --help            show this help\n";

namespace {

// Accepts the text only if strtol consumes all of it and the result lies in nMin..nMax: "12x"
// stops at 'x' and an empty string converts nothing, so both are refused. nOut keeps its old value
// on failure.
bool ParseInt(const std::string& strText, int nMin, int nMax, int& nOut) {
    char* pEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    const long n = std::strtol(strText.c_str(), &pEnd, 10);
    if (errno != 0 || pEnd == strText.c_str() || *pEnd != '\0' || n < nMin || n > nMax) {
        return false;
    }
    nOut = static_cast<int>(n);
    return true;
}

bool ParseSeconds(const std::string& strText, double& dOut) {
    char* pEnd = nullptr;
    errno = 0;
    const double d = std::strtod(strText.c_str(), &pEnd);
    // Written as !(d > 0) so that NaN, for which every comparison is false, is refused too; "inf"
    // fails the upper bound of one day. Fractions such as "0.5" pass.
    if (errno != 0 || pEnd == strText.c_str() || *pEnd != '\0' || !(d > 0) || d > 86400) {
        return false;
    }
    dOut = d;
    return true;
}

}  // namespace

ParsedOptions ParseLoadOptions(int argc, const char* const* argv) {
    ParsedOptions parsed;
    LoadOptions options;
    // Stays -1 until --port is given; its handler stores only 1 to 65535, so a negative value
    // afterwards means the option was absent.
    int nPort = -1;
    // Makes a handler for one integer option. It keeps a reference to the target field, so
    // `options` and `nPort` must live as long as the table.
    auto integer = [](int nMin, int nMax, int& nOut) {
        return [nMin, nMax, &nOut](const std::string& strValue) {
            return ParseInt(strValue, nMin, nMax, nOut);
        };
    };
    const std::map<std::string, std::function<bool(const std::string&)>> valued = {
        {"--server",
         [&](const std::string& v) {
             // Loopback only: the tool floods its server, so it measures this
             // machine and never a neighbour by mistake.
             in_addr addr{};
             // Stored before it is checked, which does no harm: a refused value ends the parse
             // with parsed.options still empty.
             options.strServer = v;
             return ::inet_pton(AF_INET, v.c_str(), &addr) == 1 &&
                    (ntohl(addr.s_addr) >> 24) == 127;
         }},
        {"--port", integer(1, 65535, nPort)},
        {"--remote",
         [&](const std::string& v) {
             options.strRemote = v;
             // Room for the request's other fields and a client suffix.
             return !v.empty() && v.size() <= 900 && v.find('\0') == std::string::npos;
         }},
        {"--local",
         [&](const std::string& v) {
             options.strLocal = v;
             return !v.empty();
         }},
        {"--mode",
         [&](const std::string& v) {
             options.bNetascii = v == "netascii";
             return v == "netascii" || v == "octet";
         }},
        {"--clients", integer(1, 100000, options.nClients)},
        {"--count", integer(1, 100000000, options.nCount)},
        {"--duration",
         [&](const std::string& v) { return ParseSeconds(v, options.dDurationSeconds); }},
        {"--pace", integer(0, 60000, options.nPaceMs)},
        {"--retry", integer(1, 60000, options.nRetryMs)},
        {"--max-retries", integer(0, 1000, options.nMaxRetries)},
        {"--time-limit",
         [&](const std::string& v) { return ParseSeconds(v, options.dTimeLimitSeconds); }},
        {"--blksize", integer(8, 65464, options.nBlksize)},
        {"--windowsize", integer(1, 65535, options.nWindowsize)},
        {"--rcvbuf", integer(1024, 1 << 30, options.nReceiveBuffer)},
    };

    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // Takes effect where it stands: a bad argument before it is reported instead, and those
        // after it are not looked at.
        if (strArg == "--help" || strArg == "-h") {
            parsed.bHelp = true;
            return parsed;
        }
        if (strArg == "--upload") {
            options.bUpload = true;
            continue;
        }
        if (strArg == "--tsize") {
            options.bTsize = true;
            continue;
        }
        const auto it = valued.find(strArg);
        if (it == valued.end()) {
            parsed.strError = "unknown argument '" + strArg + "'";
            return parsed;
        }
        if (i + 1 >= argc) {
            parsed.strError = "option " + strArg + " needs a value";
            return parsed;
        }
        // The next argument is the value whatever it looks like, so "--remote --help" names a file
        // "--help". When an option is repeated, the last value stands.
        const std::string strValue = argv[++i];
        if (!it->second(strValue)) {
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, as the loop ends
            parsed.strError = "invalid value '" + strValue + "' for " + strArg;
            return parsed;
        }
    }
    if (nPort < 0 || options.strRemote.empty() || options.strLocal.empty()) {
        parsed.strError = "--port, --remote and --local are needed";
        return parsed;
    }
    // Checked here because --upload may come before or after --windowsize. A window of 1 is
    // lock-step anyway and passes.
    if (options.bUpload && options.nWindowsize > 1) {
        parsed.strError = "--windowsize above 1 is for downloads; uploads run in lock-step";
        return parsed;
    }
    // The cast loses nothing, as the handler has limited the port to 65535.
    options.nPort = static_cast<std::uint16_t>(nPort);
    parsed.options = options;
    return parsed;
}

}  // namespace kestrin::bench
