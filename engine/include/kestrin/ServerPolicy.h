#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/Export.h"
#include "kestrin/RemapRules.h"

namespace kestrin {

// How far the engine goes beyond the base protocol of RFC 1350. A host sets
// it on the broker before Setup; a default-constructed policy is the base
// protocol exactly, so a host that never sets one serves as the engine
// always has.
struct ServerPolicy {
    // Option negotiation (RFC 2347, 2348, 2349, 7440: blksize, timeout,
    // tsize, windowsize) and what comes with it: ERROR 4 on protocol
    // endings, late duplicates passed over, and a millisecond retransmission
    // timer (RFC 6298) instead of the whole-second one.
    bool bOptions = false;
    // The largest blksize granted; a larger request is lowered to it.
    std::uint16_t nBlksizeMax = 65464;
    // The largest windowsize granted.
    std::uint16_t nWindowsizeMax = 16;
    // Bounds of the millisecond retransmission timeout.
    unsigned nRtoMinMs = 250;
    unsigned nRtoMaxMs = 5000;
    // Once a transfer has measured its round trip, the timeout may go below
    // nRtoMinMs, down to twice the smoothed round trip and never below this
    // many milliseconds, so that a loss on a fast link costs a few round
    // trips rather than the floor meant for links not yet measured; 0: the
    // timeout never goes below nRtoMinMs.
    unsigned nRtoLinkFloorMs = 0;
    // For this many seconds after a transfer under the option policy ends,
    // the round trip it measured starts the timer of the next one from the
    // same client address, or else from another in its subnet (an IPv4 /24,
    // an IPv6 /64: one segment, as far as the server can tell), instead of
    // the first 1 s meant for a path not yet measured; its first wait stays
    // at least nRtoMinMs and at most that 1 s, so that what another client
    // measured can only shorten it. A lost answer to a fleet's first packets then
    // costs a fraction of a second. 0: every transfer starts afresh.
    unsigned nRoundTripMemoryS = 0;
    // Under the option policy, a download's loss costs its own resend, not
    // a window's. On a timeout only the first block not acknowledged goes
    // again: a client that holds the window (its ACK was lost) answers it
    // with the ACK of where it is, one that lacks it takes it in order. A
    // repeated ACK of the last block acknowledged, which a client sends when
    // it finds a gap right after it (RFC 7440) or when its own timer runs
    // out, brings the blocks after it at once instead of a timeout later,
    // and drops the timer's backoff, for the client plainly hears us. It
    // does so once until blocks sent only once are acknowledged again, so
    // that duplicated packets cannot double every block that follows (the
    // Sorcerer's Apprentice). Off: the whole window again on a timeout, a
    // repeated ACK passed over.
    bool bResendLostOnly = false;
    // The most memory, in bytes, the windows of all live downloads under
    // the option policy may take; 0 for no limit. Each reserves, when it is
    // negotiated, what its window can hold at most (the window's blocks of
    // blksize + 4 bytes, never more than the file has), and gives it back
    // when it ends. Past the limit a download gets as large a window as
    // fits, and a request for which not even one block fits is refused with
    // ERROR 0 "Server busy, try again later".
    std::uint64_t nWindowMemoryMax = 0;
    // Under the option policy, an octet download of a file of 256 KiB or
    // more that negotiated a block size or a window is sent from a
    // read-only mapping of its file (a smaller one is cheaper read): the
    // kernel copies each block from the page cache into its datagram, with
    // no read into the window's buffers first, or from 16 KiB blocks on
    // hands the page cache's pages to the datagram without copying them
    // (splice). The window takes no memory of nWindowMemoryMax once it
    // runs. The file is sent at the size its open found. A file another
    // program cuts short meanwhile ends the transfer with ERROR 0 "File
    // Operation Error" rather than with a last block the client would take
    // for the file's end. A file that cannot be mapped is read as without.
    // Off: every block is read into its buffer.
    bool bSendFromMapping = false;
    // Under the option policy, a transfer whose client has answered nothing
    // yet (no ACK of its OACK or first DATA, no DATA of an upload) sends its
    // first packet this many times at most, the first one counted, and gives
    // up this long after that first send; 0: no bound, the timer's own
    // patience. A request's source address is easily forged, so every packet
    // sent to a client that never answers may be aimed at someone else.
    // Once its sends are spent the transfer waits out the time in silence,
    // so a client whose answer was lost has room for its own resend (with
    // no time bound it gives up one timeout after the last send). A
    // negotiated timeout sets the interval, not the count, and stretches the
    // time to the sends' intervals and one more. Once the client answers,
    // the transfer has the timer's full patience. Without the option policy
    // the base protocol's timer sends a packet four times at most.
    unsigned nUnansweredSendsMax = 0;
    unsigned nUnansweredGiveUpMs = 0;

    // What a write request may do. Off refuses every one with ERROR 2
    // "Access violation"; Create makes new files only, an existing name
    // getting ERROR 6 "File already exists"; Replace creates and replaces.
    enum class WriteMode { Off, Create, Replace };
    WriteMode eWrites = WriteMode::Replace;
    // The largest upload in bytes, 0 for no limit. An upload that grows past
    // it ends with ERROR 3 and leaves the old file as it was.
    std::uint64_t nMaxUpload = 0;

    // How names are found. Each is off by default: a name is then found as
    // the client wrote it, beneath the root, as the engine always has.

    // A name that matches no entry exactly matches one that differs from it
    // only in ASCII letter case, component by component beneath the served
    // folder, as firmware written for case-blind file systems asks
    // (\Boot\BCD for boot/bcd). An exact match always wins; where several
    // entries differ from a component only in case and none matches it
    // exactly, the request is refused as AmbiguousName and onAmbiguousName
    // is told the entries.
    bool bIgnoreCase = false;
    // Rules that rewrite each name before it is resolved, in tftpd-hpa's
    // remap format; a name a rule refuses gets ERROR 2 "Access violation"
    // (RemapRefused), and a rewritten name that steps above the root is
    // refused like any other name. Unset: names as received.
    std::shared_ptr<const RemapRules> pRemap;
    // A folder per client beneath the root, served in place of the root
    // where it exists: named after the client's address ("192.0.2.7",
    // "2001:db8::7"), or after its hardware address as the kernel's
    // neighbour table holds it, in lower-case hex pairs joined by "-"
    // ("52-54-00-12-34-56"). A client without such a folder, or whose
    // hardware address is not known, is served from the root.
    enum class RootPerClient : std::uint8_t { Off, Address, HardwareAddress };
    RootPerClient eRootPerClient = RootPerClient::Off;
    // Options left out of every OACK as if the client had not asked for
    // them, by the names the OACK writes ("blksize"), in any letter case.
    std::vector<std::string> vecRefusedOptions;

    // Why the engine refused a request: its file could not be opened, or
    // the network policy refused it before the file was looked at.
    enum class Refusal {
        OutsideRoot,        // the name, links included, leads out of the root
        NotRegularFile,     // a directory, device or FIFO
        NotFound,           // nothing of that name, or no permission
        WritesOff,          // a write request in the Off mode
        Exists,             // a write request in the Create mode for an existing name
        InUse,              // another transfer holds the file
        CannotCreate,       // the upload's file cannot be made
        TooLarge,           // an upload's announced size is past the limit or the free space
        AccessDenied,       // the access list refuses the client, or its writes
        TooManyTransfers,   // the limit of live transfers is reached
        TooManyFromClient,  // the client's address has its limit of live transfers
        PortsBusy,          // every port of the transfer port range is taken
        MemoryBudget,       // the window memory budget has no room for even one block
        OutOfMemory,        // the request could not be set up for lack of memory
        AmbiguousName,      // several entries differ from the name only in letter case
        RemapRefused,       // a remap rule refuses the name
    };
    // Told of each such refusal, with the client's address and the name as
    // requested; the engine prints nothing itself. Unset: nobody is told.
    std::function<void(Refusal eWhy, const char* pszClientIP, bool bRead, const char* pszName)>
        onRefusal;
    // Told, just before the AmbiguousName refusal is reported, the entries
    // beneath the root that differ from the name only in letter case.
    std::function<void(const char* pszClientIP, const char* pszName,
                       const std::vector<std::string>& vecEntries)>
        onAmbiguousName;
};

// The names of the options the engine can grant, as an OACK writes them, in
// its order: what a host may name in vecRefusedOptions.
KESTRIN_EXPORT std::vector<std::string> NegotiatedOptionNames();

}  // namespace kestrin
