/*
 * Checks the wording of refused requests in the log and how many of them get a line. RefusalText
 * builds one line from the reason, address, direction and name; RefusalLog passes such lines to a
 * callback, which here collects them in a vector for comparison. The time can be handed to Refuse,
 * so the rate test moves the clock itself instead of waiting. Some reasons need more than the
 * call's basic arguments: access refusals draw on the list given to SetAccessList beforehand, and
 * ambiguous names on the entries passed with the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RefusalLog.h"

namespace {

using kestrin::ServerPolicy;
using kestrin::host::RefusalLog;
using kestrin::host::RefusalText;
using Refusal = ServerPolicy::Refusal;

// The flag after the address is true for a read, shown as RRQ, and false for a write, shown as
// WRQ.
TEST(RefusalLog, SaysWhatWasRefusedAndWhy) {
    EXPECT_EQ(RefusalText(Refusal::OutsideRoot, "192.0.2.7", true, "dir-out/passwd"),
              "refused RRQ \"dir-out/passwd\" from 192.0.2.7: outside the root");
    EXPECT_EQ(RefusalText(Refusal::WritesOff, "192.0.2.7", false, "a.cfg"),
              "refused WRQ \"a.cfg\" from 192.0.2.7: writes are off");
    EXPECT_EQ(RefusalText(Refusal::Exists, "10.0.0.1", false, "x"),
              "refused WRQ \"x\" from 10.0.0.1: exists");
}

// Newline, quote, backslash, escape and 0xff each become \x and two hex digits, so a name can
// neither end the line nor close its quotes. Escaping the backslash too keeps a literal "\x0a" in
// a name distinct from a real newline.
TEST(RefusalLog, ANameCannotForgeALine) {
    EXPECT_EQ(
        RefusalText(Refusal::NotFound, "10.0.0.1", true, "a\nkestrind: \"fake\\\x1b[2J\xff"),
        "refused RRQ \"a\\x0akestrind: \\x22fake\\x5c\\x1b[2J\\xff\" from 10.0.0.1: not found");
}

TEST(RefusalLog, AScanIsCutToTheRateAndTheHeldBackAreCounted) {
    std::vector<std::string> lines;
    // Ten lines a second with a burst of five: the first instant shows 5 of 1000 refusals and
    // holds back 995.
    RefusalLog log([&](const std::string& strLine) { lines.push_back(strLine); }, 10, 5);
    const RefusalLog::Clock::time_point start{};
    for (int i = 0; i < 1000; ++i) {
        log.Refuse(Refusal::NotFound, "10.0.0.1", true, "scan", start);
    }
    EXPECT_EQ(lines.size(), 5U) << "a burst, then nothing more in the same instant";
    // A second on, ten more intervals have passed: five lines fit the
    // burst, and the first of them tells of what was held back.
    for (int i = 0; i < 1000; ++i) {
        log.Refuse(Refusal::NotFound, "10.0.0.1", true, "scan", start + std::chrono::seconds(1));
    }
    ASSERT_EQ(lines.size(), 10U);
    // Only the first line after the pause carries the count; the next one is plain, so the count
    // starts afresh once it has been told.
    EXPECT_EQ(lines[5], RefusalText(Refusal::NotFound, "10.0.0.1", true, "scan") +
                            " (995 more refusals not shown)");
    EXPECT_EQ(lines[6], RefusalText(Refusal::NotFound, "10.0.0.1", true, "scan"));
}

}  // namespace

namespace {

// An operator reading the line learns which of the rules refused the client.
TEST(RefusalLog, AnAccessRefusalNamesItsRule) {
    kestrin::AccessList access;
    ASSERT_TRUE(access.Add(kestrin::AccessList::Action::Allow, "192.0.2.0/24"));
    ASSERT_TRUE(access.Add(kestrin::AccessList::Action::Deny, "192.0.2.66"));
    ASSERT_TRUE(access.Add(kestrin::AccessList::Action::AllowRead, "2001:db8::/32"));
    std::vector<std::string> lines;
    RefusalLog log([&](const std::string& strLine) { lines.push_back(strLine); });
    // The rules must be in place before the refusals, as the log looks up in them which one to
    // name.
    log.SetAccessList(access);
    log.Refuse(Refusal::AccessDenied, "192.0.2.66", true, "a.bin");
    log.Refuse(Refusal::AccessDenied, "198.51.100.1", true, "a.bin");
    log.Refuse(Refusal::AccessDenied, "2001:db8::5", false, "up.cfg");
    log.Refuse(Refusal::TooManyTransfers, "192.0.2.1", true, "a.bin");
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "refused RRQ \"a.bin\" from 192.0.2.66: denied by --deny 192.0.2.66");
    EXPECT_EQ(lines[1],
              "refused RRQ \"a.bin\" from 198.51.100.1: no --allow or --allow-read rule holds it");
    EXPECT_EQ(lines[2],
              "refused WRQ \"up.cfg\" from 2001:db8::5: read-only by --allow-read 2001:db8::/32");
    EXPECT_EQ(lines[3],
              "refused RRQ \"a.bin\" from 192.0.2.1: too many transfers (--max-transfers)");
}

// A name several entries match only in letter case: the line names them, so
// that the operator can rename all but one.
TEST(RefusalLog, AnAmbiguousNameNamesItsEntries) {
    std::vector<std::string> lines;
    RefusalLog log([&](const std::string& strLine) { lines.push_back(strLine); });
    // The time is spelled out only because the list of entries comes after it. Backslashes in the
    // requested name are escaped.
    log.Refuse(Refusal::AmbiguousName, "192.0.2.7", true, "\\Boot\\BCD", RefusalLog::Clock::now(),
               {"boot/BCD", "boot/bcd"});
    log.Refuse(Refusal::RemapRefused, "192.0.2.7", true, "keys.pvt");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0],
              "refused RRQ \"\\x5cBoot\\x5cBCD\" from 192.0.2.7: several entries differ from it "
              "only in letter case (--ignore-case): boot/BCD, boot/bcd; rename all but one, or "
              "ask for one exactly");
    EXPECT_EQ(lines[1], "refused RRQ \"keys.pvt\" from 192.0.2.7: refused by a --remap rule");
}

}  // namespace
