/*
 * Builds log records from made-up facts and checks the JSON they become, with no server or socket
 * involved. Facts() supplies one finished upload that tests take and alter; the start, end and
 * refusal builders turn their input into a record, and ParsedLine writes it as a line and reads it
 * back. The time is always passed in as kNow, which makes the "time" field predictable. Fields are
 * mostly compared by key after parsing, but their order can only be seen in the raw line, so one
 * test searches that instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransferRecord.h"

namespace {

using kestrin::ServerPolicy;
using kestrin::TransferFacts;
using nlohmann::json;

// Milliseconds since the Unix epoch; the odd 123 at the end must survive as the .123 before the Z.
const kestrin::host::WallClock::time_point kNow =
    kestrin::host::WallClock::time_point(std::chrono::milliseconds(1798477693123));

// The numbers fit together: 5000 bytes in blocks of 1432 are three full ones and a last of 704, so
// four blocks, and the transfer runs from 1000 to 3500 ms. Tests that change one of them must keep
// the derived expectations in step.
TransferFacts Facts() {
    TransferFacts facts;
    facts.strClientAddress = "192.0.2.7";
    facts.nClientPort = 40000;
    facts.strServerAddress = "198.51.100.1";
    facts.nServerPort = 50000;
    facts.strRequested = "router.cfg";
    facts.strResolved = "/srv/tftp/router.cfg";
    facts.bRead = false;
    facts.bNetascii = true;
    facts.bOack = true;
    facts.nBlksize = 1432;
    facts.nWindowsize = 8;
    facts.oTimeoutS = 3;
    facts.oTsize = 5000;
    // The third value is bBase, true for the options every transfer has. The same values also
    // stand in the single fields above, so a test that takes an option away has to change both
    // places.
    facts.options = {{"blksize", 1432, true},
                     {"timeout", 3, false},
                     {"tsize", 5000, false},
                     {"windowsize", 8, true}};
    facts.nBytes = 5000;
    facts.nBlocks = 4;
    facts.nRetransmissions = 2;
    facts.nTimeouts = 1;
    facts.nStartedMs = 1000;
    facts.nEndedMs = 3500;
    return facts;
}

// One line, parsed back by a JSON parser.
json ParsedLine(const kestrin::host::Record& record) {
    const std::string strLine = kestrin::host::JsonLine(record);
    // The first newline must be the last character, which proves that there is exactly one and
    // that it ends the line.
    EXPECT_EQ(strLine.find('\n'), strLine.size() - 1) << strLine;
    return json::parse(strLine);
}

TEST(TransferRecord, TheEndTellsEverythingTheTransferDid) {
    TransferFacts facts = Facts();
    // Only the received error is set; error_sent stays unset and must then be left out of the line
    // altogether, not written as null or 0.
    facts.oErrorReceived = 3;
    const json record = ParsedLine(
        kestrin::host::TransferEndRecord(facts, CKestrinBroker::eFinishStateError, kNow));
    EXPECT_EQ(record["event"], "end");
    EXPECT_EQ(record["time"], "2026-12-28T17:08:13.123Z");
    EXPECT_EQ(record["client"], "192.0.2.7");
    EXPECT_EQ(record["client_port"], 40000);
    EXPECT_EQ(record["server"], "198.51.100.1");
    EXPECT_EQ(record["server_port"], 50000);
    EXPECT_EQ(record["file"], "router.cfg");
    EXPECT_EQ(record["path"], "/srv/tftp/router.cfg");
    EXPECT_EQ(record["direction"], "upload");
    EXPECT_EQ(record["mode"], "netascii");
    EXPECT_EQ(record["oack"], true);
    EXPECT_EQ(record["blksize"], 1432);
    EXPECT_EQ(record["windowsize"], 8);
    EXPECT_EQ(record["timeout"], 3);
    EXPECT_EQ(record["tsize"], 5000);
    EXPECT_EQ(record["bytes"], 5000);
    EXPECT_EQ(record["blocks"], 4);
    // 3500 - 1000 = 2500 ms, and 5000 bytes in 2.5 s give the rate of 2000 bytes a second.
    EXPECT_EQ(record["duration_ms"], 2500);
    EXPECT_EQ(record["rate"], 2000);
    EXPECT_EQ(record["retransmissions"], 2);
    EXPECT_EQ(record["timeouts"], 1);
    // Status and outcome both come from the finish status passed to the builder, not from the
    // facts.
    EXPECT_EQ(record["status"], "Failed ( State Error )");
    EXPECT_EQ(record["outcome"], "state_error");
    EXPECT_EQ(record["error_received"], 3);
    EXPECT_FALSE(record.contains("error_sent"));
}

TEST(TransferRecord, TheStartTellsWhoWhatAndTheOptionsOnly) {
    TransferFacts facts = Facts();
    // These are the facts of a transfer without granted options: the two optional values are reset
    // and their list entries erased, which leaves blksize and windowsize.
    facts.bOack = false;
    facts.oTimeoutS.reset();
    facts.oTsize.reset();
    std::erase_if(facts.options,
                  [](const kestrin::TransferOption& option) { return !option.bBase; });
    const json record = ParsedLine(kestrin::host::TransferStartRecord(facts, kNow));
    EXPECT_EQ(record["event"], "start");
    EXPECT_EQ(record["oack"], false);
    // The facts still hold 5000 bytes and an end time, so the absence of "bytes" and "rate" shows
    // that the start record leaves them out by itself.
    for (const char* pszAbsent : {"timeout", "tsize", "bytes", "status", "outcome", "rate"}) {
        EXPECT_FALSE(record.contains(pszAbsent)) << pszAbsent;
    }
}

// A reader of the line finds the options where they always were: those
// every transfer has, then those only granted ones have, though the facts
// list them in the OACK's order.
TEST(TransferRecord, TheOptionsKeepTheirPlaceInTheLine) {
    // The raw line is searched because nlohmann's json sorts its keys when it parses, which would
    // hide the order.
    const std::string strLine = kestrin::host::JsonLine(
        kestrin::host::TransferEndRecord(Facts(), CKestrinBroker::eFinishSuccess, kNow));
    EXPECT_NE(
        strLine.find(R"("oack":true,"blksize":1432,"windowsize":8,"timeout":3,"tsize":5000,)"),
        std::string::npos)
        << strLine;
}

// One finish status with the phrase people read and the fixed name programs match on.
struct OutcomeCase {
    CKestrinBroker::eClientFinishStatus eStatus;
    const char* pszStatus;
    const char* pszOutcome;
};

TEST(TransferRecord, EachOutcomeHasItsWordAndItsMachineName) {
    const OutcomeCase cases[] = {
        {CKestrinBroker::eFinishSuccess, "Successful", "success"},
        {CKestrinBroker::eFinishStateError, "Failed ( State Error )", "state_error"},
        {CKestrinBroker::eFinishSyncError, "Failed ( Synchronization Error )", "sync_error"},
        {CKestrinBroker::eFinishTimeout, "Failed ( Timeout Error )", "timeout"},
        {CKestrinBroker::eFinishAborted, "Aborted by user", "aborted"},
        {CKestrinBroker::eFinishFileError, "Failed ( File Error )", "file_error"},
        {CKestrinBroker::eFinishSizeQuery, "Size query answered", "size_query"},
    };
    // The facts are the same in every row, so a difference in the two words can only come from the
    // status.
    for (const OutcomeCase& row : cases) {
        const json record =
            ParsedLine(kestrin::host::TransferEndRecord(Facts(), row.eStatus, kNow));
        EXPECT_EQ(record["status"], row.pszStatus);
        EXPECT_EQ(record["outcome"], row.pszOutcome);
    }
}

struct RefusalCase {
    ServerPolicy::Refusal eWhy;
    const char* pszStatus;
    const char* pszOutcome;
};

// The reason phrases are also expected by the RefusalText tests, so a change of wording here has
// to be made there too.
TEST(TransferRecord, EachRefusalHasItsReasonAndItsMachineName) {
    using enum ServerPolicy::Refusal;
    const RefusalCase cases[] = {
        {OutsideRoot, "outside the root", "outside_root"},
        {NotRegularFile, "not a regular file", "not_regular_file"},
        {NotFound, "not found", "not_found"},
        {WritesOff, "writes are off", "writes_off"},
        {Exists, "exists", "exists"},
        {InUse, "in use by another transfer", "in_use"},
        {CannotCreate, "cannot be created", "cannot_create"},
        {TooLarge, "too large", "too_large"},
    };
    for (const RefusalCase& row : cases) {
        // A refusal has no TransferFacts; the true marks a read, hence "download" below.
        const json record =
            ParsedLine(kestrin::host::RefusalRecord(row.eWhy, "192.0.2.9", true, "x", kNow));
        EXPECT_EQ(record["event"], "refused");
        EXPECT_EQ(record["client"], "192.0.2.9");
        EXPECT_EQ(record["file"], "x");
        EXPECT_EQ(record["direction"], "download");
        EXPECT_EQ(record["status"], row.pszStatus);
        EXPECT_EQ(record["outcome"], row.pszOutcome);
    }
}

// Turns two hex digits at a time back into a byte: "6e6f" gives "no". A lone last digit is
// ignored, and std::stoi throws if a pair does not start with a hex digit.
std::string FromHex(const std::string& strHex) {
    std::string strBytes;
    for (std::size_t i = 0; i + 1 < strHex.size(); i += 2) {
        strBytes += static_cast<char>(std::stoi(strHex.substr(i, 2), nullptr, 16));
    }
    return strBytes;
}

// File names are the client's bytes: none may break the line, and each
// comes back exactly, as itself or, when it is not UTF-8, from its hex.
TEST(TransferRecord, AwkwardNamesKeepTheLineAndComeBackExactly) {
    // Quotes, backslashes and control characters are valid UTF-8 and only need escaping. Not UTF-8
    // are a bare 0xff, a lead byte with nothing after it, an encoded surrogate (ed a0 80) and a
    // code point above U+10FFFF (f4 90 80 80). The last name needs its explicit length, or the
    // string would stop at the zero byte.
    const std::string names[] = {
        "quote\"d",     "back\\slash",          "new\nline",        "tab\tand\rreturn",
        "\x01\x1f\x7f", "caf\xc3\xa9",          "bad\xff",          "cut\xc3",
        "\xed\xa0\x80", "over\xf4\x90\x80\x80", R"({"event":"x"})", std::string("a\0b", 3),
    };
    for (const std::string& strName : names) {
        TransferFacts facts = Facts();
        facts.strRequested = strName;
        // The path ends in the same name after a plain ASCII prefix, so the two are valid UTF-8 or
        // not together; the last check of the loop relies on this.
        facts.strResolved = "/srv/tftp/" + strName;
        const json record = ParsedLine(
            kestrin::host::TransferEndRecord(facts, CKestrinBroker::eFinishSuccess, kNow));
        // One of the names is itself a JSON object with an "event" key; it must stay text and not
        // replace the record's own event.
        EXPECT_EQ(record["event"], "end") << strName;
        const std::string strBack = record.contains("file_hex")
                                        ? FromHex(record["file_hex"].get<std::string>())
                                        : record["file"].get<std::string>();
        EXPECT_EQ(strBack, strName);
        EXPECT_EQ(record.contains("path_hex"), record.contains("file_hex")) << strName;
    }
}

}  // namespace
