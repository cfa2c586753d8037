/*
 * Builds an ordered record for a transfer's start, its end or a refusal, then writes it as a JSON
 * line or as journal fields. Common fills the keys that start and end share, while refusals fill a
 * shorter set of their own. Names stay raw in the record and each writer deals with odd bytes
 * itself: JsonLine replaces bad UTF-8 and adds a hex copy, SendToJournal makes only its MESSAGE
 * printable. Neither writer changes the record, so the same one can go to both.
 */
#include "TransferRecord.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "RefusalLog.h"
#include "host/PrintableText.h"
#include "host/TransferLogFormat.h"
#include "host/TransferOutcomes.h"

namespace kestrin::host {
namespace {

// RFC 3339 in UTC with milliseconds: 2026-12-21T17:08:13.123Z.
std::string TimeText(WallClock::time_point now) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Whole seconds go through strftime and the remainder is appended: 1500 ms gives
    // 1970-01-01T00:00:01.500Z.
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(buffer + n, sizeof buffer - n, ".%03dZ", static_cast<int>(ms % 1000));
    return buffer;
}

const char* Direction(bool bRead) {
    return bRead ? "download" : "upload";
}

// The record keeps insertion order, so the order of these assignments is the order of keys in the
// output. Callers append their own keys after them.
Record Common(const char* pszEvent, const TransferFacts& facts, WallClock::time_point now) {
    Record record;
    record["event"] = pszEvent;
    record["time"] = TimeText(now);
    record["client"] = facts.strClientAddress;
    record["client_port"] = facts.nClientPort;
    record["server"] = facts.strServerAddress;
    record["server_port"] = facts.nServerPort;
    record["file"] = facts.strRequested;
    record["path"] = facts.strResolved;
    record["direction"] = Direction(facts.bRead);
    record["mode"] = facts.bNetascii ? "netascii" : "octet";
    record["oack"] = facts.bOack;
    // The options every transfer has a value of come first, then those it
    // has only when granted: blksize and windowsize, then timeout and tsize.
    for (const bool bBase : {true, false}) {
        for (const TransferOption& option : facts.options) {
            if (option.bBase == bBase) {
                record[option.strName] = option.nValue;
            }
        }
    }
    return record;
}

// Lets the JSON library judge: dump with its default strict handler throws type_error on a
// malformed sequence.
bool IsValidUtf8(const std::string& strText) {
    try {
        (void)nlohmann::json(strText).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string Hex(const std::string& strBytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (const char c : strBytes) {
        // Through unsigned char, since a plain char may be negative and would then index before
        // the digit table. The byte 0xE9 gives "e9".
        const auto b = static_cast<unsigned char>(c);
        strHex += kDigits[b >> 4];
        strHex += kDigits[b & 0xF];
    }
    return strHex;
}

// A missing key and a value that is not a string both give an empty string, so callers can compare
// without checking first.
std::string Text(const Record& record, const char* pszKey) {
    const auto it = record.find(pszKey);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Record TransferStartRecord(const TransferFacts& facts, WallClock::time_point now) {
    return Common("start", facts, now);
}

Record TransferEndRecord(const TransferFacts& facts, CKestrinBroker::eClientFinishStatus eStatus,
                         WallClock::time_point now) {
    Record record = Common("end", facts, now);
    // An end before the start counts as 0, which also keeps the cast to unsigned below from
    // wrapping. For example, 512000 bytes in 250 ms give a rate of 512000 * 1000 / 250 = 2048000.
    const std::int64_t nDurationMs = std::max<std::int64_t>(facts.nEndedMs - facts.nStartedMs, 0);
    record["bytes"] = facts.nBytes;
    record["blocks"] = facts.nBlocks;
    record["duration_ms"] = nDurationMs;
    // Over at least a millisecond, so that a transfer the clock did not see
    // pass still has a rate.
    record["rate"] =
        facts.nBytes * 1000 / static_cast<std::uint64_t>(std::max<std::int64_t>(nDurationMs, 1));
    record["retransmissions"] = facts.nRetransmissions;
    record["timeouts"] = facts.nTimeouts;
    record["status"] = ::host::StatusWord(eStatus);
    record["outcome"] = OutcomeName(eStatus);
    // The error keys are left out, not written as null, when no ERROR was sent or received.
    if (facts.oErrorSent) {
        record["error_sent"] = *facts.oErrorSent;
    }
    if (facts.oErrorReceived) {
        record["error_received"] = *facts.oErrorReceived;
    }
    return record;
}

Record RefusalRecord(ServerPolicy::Refusal eWhy, const char* pszClientIP, bool bRead,
                     const char* pszName, WallClock::time_point now) {
    Record record;
    record["event"] = "refused";
    record["time"] = TimeText(now);
    // A null client or name becomes an empty string, so the key is present in every refusal.
    record["client"] = pszClientIP != nullptr ? pszClientIP : "";
    record["file"] = pszName != nullptr ? pszName : "";
    record["direction"] = Direction(bRead);
    record["status"] = ReasonText(eWhy);
    record["outcome"] = RefusalName(eWhy);
    return record;
}

std::string JsonLine(const Record& record) {
    // Copied into a new record so that each hex key lands right behind the key it belongs to, and
    // so that nothing is inserted into the record being iterated. The name bytes 61 ff give file
    // "a" plus U+FFFD, and file_hex "61ff".
    Record written;
    for (const auto& [strKey, value] : record.items()) {
        written[strKey] = value;
        if (value.is_string() && !IsValidUtf8(value.get<std::string>())) {
            written[strKey + "_hex"] = Hex(value.get<std::string>());
        }
    }
    // The malformed strings were copied as they are, so the replace handler is needed here: the
    // default one would throw. An indent of -1 keeps the object on one line, and line breaks
    // inside names are escaped.
    return written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int SendToJournal(const Record& record) {
    std::vector<std::string> fields;
    const std::string strFile = PrintableText(Text(record, "file"), Printable::Ascii);
    const char* pszOperation = Text(record, "direction") == "download" ? "RRQ" : "WRQ";
    std::string strMessage = Text(record, "event") + " " + pszOperation;
    strMessage += " \"" + strFile + "\" from " + Text(record, "client");
    if (record.contains("status")) {
        strMessage += ": " + Text(record, "status");
    }
    fields.push_back("MESSAGE=" + strMessage);
    // Refusals and unsuccessful ends get priority 5 (notice), the rest 6 (info). A start record
    // has no outcome and so counts as not failed, and a size query is not a failure either.
    const bool bFailed = Text(record, "event") == "refused" ||
                         (record.contains("outcome") && Text(record, "outcome") != "success" &&
                          Text(record, "outcome") != "size_query");
    fields.push_back(std::string("PRIORITY=") + (bFailed ? "5" : "6"));
    for (const auto& [strKey, value] : record.items()) {
        std::string strField;
        for (const char c : strKey) {
            strField += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // The journal takes any bytes in a field, so names go as they came.
        fields.push_back(strField + "=" +
                         (value.is_string() ? value.get<std::string>() : value.dump()));
    }
    // The entries point into the strings of fields, so they are built only once that vector is
    // complete: a later push_back could move the strings and leave the pointers dangling.
    std::vector<iovec> iov;
    iov.reserve(fields.size());
    for (std::string& strField : fields) {
        iov.push_back(iovec{strField.data(), strField.size()});
    }
    return ::sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

bool StdoutIsJournal() {
    // The variable alone proves little, as a child inherits it even when its output is redirected.
    // The device and inode it names must therefore match those of standard output as it is now.
    const char* pszStream = std::getenv("JOURNAL_STREAM");
    if (pszStream == nullptr) {
        return false;
    }
    unsigned long long nDevice = 0;
    unsigned long long nInode = 0;
    if (std::sscanf(pszStream, "%llu:%llu", &nDevice, &nInode) != 2) {
        return false;
    }
    struct stat st {};
    return ::fstat(STDOUT_FILENO, &st) == 0 && st.st_dev == nDevice && st.st_ino == nInode;
}

}  // namespace kestrin::host
