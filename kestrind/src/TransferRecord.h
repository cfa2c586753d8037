#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "kestrin/KestrinBroker.h"
#include "kestrin/ServerPolicy.h"
#include "kestrin/TransferFacts.h"

// The structured record of each transfer and refusal, for a log that a
// program reads (one JSON object per line) or for the journal (one field per
// key). The record keeps names as the client sent them, byte for byte; the
// JSON line and the journal each write them in their own way.
namespace kestrin::host {

// Keys in the order they are written.
using Record = nlohmann::ordered_json;

using WallClock = std::chrono::system_clock;

// At a transfer's start ("event":"start"): who, what, and the options.
Record TransferStartRecord(const TransferFacts& facts, WallClock::time_point now);

// At its end ("event":"end"): the start's keys, then bytes, blocks,
// duration_ms, rate (bytes per second), retransmissions, timeouts, status
// (the log's word), outcome (a stable machine name) and the ERROR codes sent
// or received, when there were.
Record TransferEndRecord(const TransferFacts& facts, CKestrinBroker::eClientFinishStatus eStatus,
                         WallClock::time_point now);

// A request refused for its file ("event":"refused"): the client, the name,
// the direction, the reason as the refusal line words it and as a machine
// name.
Record RefusalRecord(ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                     const char* pszName, WallClock::time_point now);

// One line of JSON, ending in "\n". A name that is not valid UTF-8 (file
// names are bytes from the client) is written readable with U+FFFD for each
// bad byte, and whole as hex in a second key beside it ("file_hex",
// "path_hex"), so that the exact name can still be recovered.
std::string JsonLine(const Record& record);

// Sends the record to the journal, each key a field of its own in capitals
// (client_port as CLIENT_PORT), names as their exact bytes, with a readable
// MESSAGE. Returns 0 or a negative errno.
int SendToJournal(const Record& record);

// Whether standard output is the journal's stream, as systemd sets it up
// for a service (JOURNAL_STREAM names the device and inode of that stream).
bool StdoutIsJournal();

}  // namespace kestrin::host
