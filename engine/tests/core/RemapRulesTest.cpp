// Remap rules in tftpd-hpa's format read and applied without a server: the
// example rules its documentation ships, each operation and escape, the
// bounds of rules that rewrite without end, and the mistakes a rules file
// is refused for, by line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "CaseName.h"
#include "kestrin/RemapRules.h"
#include "kestrin/platform/SocketAddress.h"

namespace {

using kestrin::RemapRules;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// Parses rules a test expects to be good. A mistake is reported with its line but does not end the
// test, since gtest's fatal checks cannot be used in a function that returns a value. The caller
// then goes on with an empty rule set, which leaves names as they are.
RemapRules Rules(const std::string& strText) {
    auto parsed = RemapRules::Parse(strText);
    if (const auto* pMistake = std::get_if<RemapRules::Mistake>(&parsed)) {
        ADD_FAILURE() << "line " << pMistake->nLine << ": " << pMistake->strWhat;
        // Relies on an empty text parsing without a mistake; std::get would throw if it gave one.
        return std::get<RemapRules>(RemapRules::Parse(""));
    }
    return std::get<RemapRules>(std::move(parsed));
}

// The example rules tftpd-hpa's package ships with its manual.
const std::string kExample =
    "#\n"
    "# Sample rule file for the -m (remapping option)\n"
    "#\n"
    "ri\t^[a-z]:\t\t\t\t# Remove \"drive letters\"\n"
    "rg\t\\\\\t\t/\t\t# Convert backslashes to slashes\n"
    "rg\t\\#\t\t@\t\t# Convert hash marks to @ signs\n"
    "rg\t/../\t\t/..no../\t# Convert /../ to /..no../\n"
    "e\t^ok/\t\t\t\t# These are always ok\n"
    "r\t^[^/]\t\t/tftpboot/\\0\t# Convert non-absolute files\n"
    "a\t\\.pvt$\t\t\t\t# Reject requests for private files\n";

// The last two fields have defaults, so most rows stop after the result. A row that needs another
// client has to spell out bRead first, since the fields are filled in order.
struct ApplyCase {
    const char* name;
    std::string strRules;
    std::string strName;
    std::optional<std::string> result;  // nothing: refused
    bool bRead = true;
    std::string strClient = "192.0.2.169";
};

class RemapApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(RemapApply, RewritesTheName) {
    const ApplyCase& row = GetParam();
    const RemapRules rules = Rules(row.strRules);
    // The port is needed to build an address, but no expected name contains it.
    const auto client = platform::SocketAddress::Parse(row.strClient, 1024);
    // Fatal, because the optional is dereferenced in the next statement; a mistyped address in a
    // row ends that row here.
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(rules.Apply(row.strName, row.bRead, *client), row.result);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RemapApply,
    ::testing::Values(
        // The example's rules, as its comments say they work.
        ApplyCase{"ExampleDriveLetterAndBackslashes", kExample, "C:\\Boot\\BCD", "/Boot/BCD"},
        ApplyCase{"ExampleRelativeNameUnderTftpboot", kExample, "pxelinux.0",
                  "/tftpboot/pxelinux.0"},
        ApplyCase{"ExampleHashMarks", kExample, "/a#b#c", "/a@b@c"},
        ApplyCase{"ExampleParentSteps", kExample, "/x/../../y", "/x/..no../..no../y"},
        ApplyCase{"ExampleOkEndsTheRules", kExample, "ok/secret.pvt", "ok/secret.pvt"},
        ApplyCase{"ExamplePrivateFilesRefused", kExample, "secret.pvt", std::nullopt},
        ApplyCase{"ExampleAbsoluteNameKept", kExample, "/boot/grub/grub.cfg",
                  "/boot/grub/grub.cfg"},
        // Each operation and escape on its own.
        ApplyCase{"NoRules", "", "a/b", "a/b"},
        ApplyCase{"OnlyTheFirstMatchWithoutG", "r a A", "banana", "bAnana"},
        ApplyCase{"CaseInsensitive", "ri ^BOOT/ boot/", "Boot/x", "boot/x"},
        ApplyCase{"CaseSensitiveByDefault", "r ^BOOT/ boot/", "Boot/x", "Boot/x"},
        ApplyCase{"Groups", "r ^([^/]*)/(.*)$ \\2/\\1", "one/two", "two/one"},
        ApplyCase{"ClientAddress", "r ^ \\i/", "pxelinux.0", "192.0.2.169/pxelinux.0"},
        ApplyCase{"ClientAddressInHex", "r ^ \\x/", "a", "C00002A9/a"},
        ApplyCase{"Ipv6ClientAddressInHex", "r ^ \\x/", "a", "20010DB8000000000000000000000001/a",
                  true, "2001:db8::1"},
        ApplyCase{"Ipv6ClientAddress", "r ^ \\i/", "a", "2001:db8::1/a", true, "2001:db8::1"},
        ApplyCase{"LowerCase", "r ^.*$ \\L\\0", "BOOT/BCD", "boot/bcd"},
        ApplyCase{"UpperCaseUntilE", "r ^([^/]*)/(.*)$ \\U\\1\\E/\\2", "boot/bcd", "BOOT/bcd"},
        ApplyCase{"EscapedWhiteSpaceAndHash", "r a\\ b a\\#b", "a b", "a#b"},
        ApplyCase{"ReplacementLeftOutDeletes", "r ^/tftpboot", "/tftpboot/a", "/a"},
        ApplyCase{"ReadsOnlyOnARead", "rG ^ get/\nrP ^ put/", "x", "get/x"},
        ApplyCase{"WritesOnlyOnAWrite", "rG ^ get/\nrP ^ put/", "x", "put/x", false},
        ApplyCase{"Ipv4Only", "r4 ^ v4/\nr6 ^ v6/", "x", "v4/x"},
        ApplyCase{"Ipv6Only", "r4 ^ v4/\nr6 ^ v6/", "x", "v6/x", true, "2001:db8::7"},
        ApplyCase{"MappedIpv4IsIpv4", "r4 ^ v4/\nr6 ^ v6/", "x", "v4/x", true, "::ffff:192.0.2.7"},
        ApplyCase{"InverseRefusesWhatDoesNotMatch", "~a ^public/", "private/x", std::nullopt},
        ApplyCase{"InverseLetsAMatchThrough", "~a ^public/", "public/x", "public/x"},
        ApplyCase{"StartOver", "r ^new/x$ final\nrs ^old/ new/", "old/x", "final"},
        ApplyCase{"EndStopsLaterRules", "re ^a b\nr b c", "a", "b"},
        ApplyCase{"RefuseAfterRewrite", "ra ^x y", "x", std::nullopt},
        // Rules that rewrite without end are bounded: the request is refused.
        ApplyCase{"RepeatThatAlwaysMatches", "rg a aa", "a", std::nullopt},
        ApplyCase{"StartingOverForever", "s .", "a", std::nullopt}),
    kestrin::test::CaseName());

struct MistakeCase {
    const char* name;
    std::string strRules;
    // Counted from 1, with comments and blank lines included, so that it is the line an editor
    // shows.
    std::size_t nLine;
    // Compared as a prefix. The row for a bad expression, for one, ends at "expression (x: " and
    // leaves open what follows the colon.
    std::string strWhatStarts;
};

class RemapMistake : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(RemapMistake, NamesItsLine) {
    const auto parsed = RemapRules::Parse(GetParam().strRules);
    const auto* pMistake = std::get_if<RemapRules::Mistake>(&parsed);
    // If the text parsed after all, the pointer is null and the checks below must not run.
    ASSERT_NE(pMistake, nullptr);
    EXPECT_EQ(pMistake->nLine, GetParam().nLine);
    EXPECT_TRUE(pMistake->strWhat.starts_with(GetParam().strWhatStarts)) << pMistake->strWhat;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RemapMistake,
    ::testing::Values(MistakeCase{"UnknownOperation", "q x", 1, "unknown operation 'q'"},
                      MistakeCase{"NoExpression", "r", 1, "an operation without an expression"},
                      MistakeCase{"BadExpression", "r (x y", 1, "expression (x: "},
                      MistakeCase{"GroupTheExpressionLacks", "r (a) \\2", 1, "\\2 names a group"},
                      MistakeCase{"RepeatWithoutReplace", "g x", 1, "g repeats a replacement"},
                      MistakeCase{"ReplacementWithoutR", "e x y", 1, "a replacement without r"},
                      MistakeCase{"InverseWithReplace", "r~ x y", 1, "~ runs a rule"},
                      MistakeCase{"EndAndStartOver", "es x", 1, "e ends the rules"},
                      MistakeCase{"FourFields", "r x y z", 1, "more than an operation"},
                      MistakeCase{"UnknownEscape", "r x \\q", 1, "unknown escape \\q"},
                      MistakeCase{"BackslashEndsTheLine", "r x y\\", 1,
                                  "a backslash ends the line"},
                      MistakeCase{"CountsCommentsAndBlankLines", "# rules\n\nr x y\nq z\n", 4,
                                  "unknown operation 'q'"}),
    kestrin::test::CaseName());

TEST(RemapRules, KeepTheirTextAndRules) {
    const RemapRules rules = Rules(kExample);
    // The text has to come back byte for byte, with its comments, tabs and line ends.
    EXPECT_EQ(rules.Text(), kExample);
    // The example has ten lines, of which the first three are comments; the other seven hold one
    // rule each, and the comments that trail them add none.
    EXPECT_EQ(rules.RuleCount(), 7U);
}

}  // namespace
