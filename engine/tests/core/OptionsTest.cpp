// The option extensions as bytes: what a request's options are read as, what
// is granted within the limits, and the OACK that says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "OptionPrinter.h"
#include "Packets.h"
#include "src/Options.h"

namespace {

using kestrin::TransferOption;
using kestrin::core::GrantedOptions;
using kestrin::core::GrantGrounds;
using kestrin::core::OptionLimits;
using kestrin::core::OptionRow;
using kestrin::core::RequestedOptions;
using kestrin::test::Bytes;
using kestrin::test::Oack;
using kestrin::test::OptionFields;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// The OACK a request's options are answered with, or nothing.
Bytes OackFor(const std::string& strOptions, bool bRead, std::uint64_t nFileSize,
              OptionLimits limits = {1468, 16}) {
    // The range is passed as two pointers because the options are zero-terminated names and values
    // in a row; read as a C string, the text would end after the first name.
    const kestrin::core::RequestedOptions asked =
        kestrin::core::ParseOptions(strOptions.data(), strOptions.data() + strOptions.size());
    const GrantedOptions granted = kestrin::core::Negotiate(asked, limits, bRead, nFileSize);
    // No grant comes back as empty bytes, which is what a row with {} expects. Without this return
    // such a row would be compared with whatever BuildOack makes of an empty grant.
    if (!granted.Any()) {
        return {};
    }
    // The longest answer among the rows is AllFour's: 2 opcode bytes, then 13 for blksize, 10 for
    // timeout, 15 for tsize and 13 for windowsize, 53 in all. A row with more options has to stay
    // within 128.
    unsigned char buffer[128];
    const std::size_t nLen = kestrin::core::BuildOack(granted, buffer, sizeof buffer);
    // Just the nLen bytes written are compared; the rest of the buffer was never initialised.
    return Bytes(buffer, buffer + nLen);
}

struct OackCase {
    const char* name;
    std::string options;  // as they follow the mode's zero byte
    bool bRead;
    // Matters to tsize: a download is answered with this size, an upload with the value from the
    // request, so the upload row can leave it at 0.
    std::uint64_t nFileSize;
    Bytes oack;  // empty: no OACK
};

class OackBytes : public ::testing::TestWithParam<OackCase> {};

TEST_P(OackBytes, OnTheWire) {
    EXPECT_EQ(OackFor(GetParam().options, GetParam().bRead, GetParam().nFileSize), GetParam().oack);
}

// The rows run under OackFor's default limits, 1468 for blksize and 16 for windowsize. A value
// above such a limit is lowered (9000 becomes 1468, 64 becomes 16), while one outside the option's
// own range is dropped without an answer (blksize 7, timeout 0 or 256). The two malformed rows
// count bytes by hand: 7 is "blksize" without its zero, and 12 is 7 + 1 + 4, which cuts off the
// zero after "1024". In AllFour the OACK's order differs from the request's, and 40 << 20 is the
// 41943040 it states.
INSTANTIATE_TEST_SUITE_P(
    Options, OackBytes,
    ::testing::Values(
        OackCase{"NoOptions", "", true, 100, {}},
        OackCase{"Blksize", OptionFields({"blksize", "1024"}), true, 100,
                 Oack(OptionFields({"blksize", "1024"}))},
        OackCase{"BlksizeLoweredToTheLimit", OptionFields({"blksize", "9000"}), true, 100,
                 Oack(OptionFields({"blksize", "1468"}))},
        OackCase{"BlksizeBelowEightIgnored", OptionFields({"blksize", "7"}), true, 100, {}},
        OackCase{"BlksizeEightGranted", OptionFields({"blksize", "8"}), true, 100,
                 Oack(OptionFields({"blksize", "8"}))},
        OackCase{"NameInCapitals", OptionFields({"BLKSIZE", "512"}), true, 100,
                 Oack(OptionFields({"blksize", "512"}))},
        OackCase{"TsizeOfADownload", OptionFields({"tsize", "0"}), true, 123456,
                 Oack(OptionFields({"tsize", "123456"}))},
        OackCase{"TsizeOfAnEmptyDownloadNotAnswered", OptionFields({"tsize", "0"}), true, 0, {}},
        OackCase{"TsizeOfAnUploadEchoed", OptionFields({"tsize", "777"}), false, 0,
                 Oack(OptionFields({"tsize", "777"}))},
        OackCase{"Timeout", OptionFields({"timeout", "5"}), true, 1,
                 Oack(OptionFields({"timeout", "5"}))},
        OackCase{"TimeoutZeroIgnored", OptionFields({"timeout", "0"}), true, 1, {}},
        OackCase{"TimeoutAbove255Ignored", OptionFields({"timeout", "256"}), true, 1, {}},
        OackCase{"WindowsizeCapped", OptionFields({"windowsize", "64"}), true, 1,
                 Oack(OptionFields({"windowsize", "16"}))},
        OackCase{"WindowsizeZeroIgnored", OptionFields({"windowsize", "0"}), true, 1, {}},
        OackCase{"UnknownOptionIgnored", OptionFields({"multicast", "", "blksize", "600"}), true, 1,
                 Oack(OptionFields({"blksize", "600"}))},
        OackCase{"OnlyUnknownOptions", OptionFields({"utimeout", "100"}), true, 1, {}},
        OackCase{"RepeatedOptionCountsOnce", OptionFields({"blksize", "600", "blksize", "900"}),
                 true, 1, Oack(OptionFields({"blksize", "600"}))},
        OackCase{"MissingValueIgnored", std::string("blksize", 7), true, 1, {}},
        OackCase{"ValueWithoutZeroByteIgnored",
                 std::string("blksize\0"
                             "1024",
                             12),
                 true,
                 1,
                 {}},
        OackCase{"ValueNotANumberIgnored", OptionFields({"blksize", "12x"}), true, 1, {}},
        OackCase{"AllFour",
                 OptionFields({"tsize", "0", "blksize", "1428", "windowsize", "8", "timeout", "3"}),
                 true, 40 << 20,
                 Oack(OptionFields({"blksize", "1428", "timeout", "3", "tsize", "41943040",
                                    "windowsize", "8"}))}),
    kestrin::test::CaseName());

// What a transfer's facts list for a request's options: the granted ones
// and, granted or not, those the base protocol has.
struct InForceCase {
    const char* name;
    std::string options;
    bool bRead;
    std::uint64_t nFileSize;
    // Compared as a whole vector, so order counts. The last field of an entry is true for blksize
    // and windowsize, whether granted or at their base values 512 and 1, and false for timeout and
    // tsize.
    std::vector<TransferOption> inForce;
};

// gtest finds this overload through the namespace of InForceCase, so it has to stay in the same
// namespace as the struct. A failing row is then shown by its name.
void PrintTo(const InForceCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class OptionsInForce : public ::testing::TestWithParam<InForceCase> {};

TEST_P(OptionsInForce, ListedForTheFacts) {
    const InForceCase& row = GetParam();
    const RequestedOptions asked =
        kestrin::core::ParseOptions(row.options.data(), row.options.data() + row.options.size());
    // The limits are those OackFor has by default, so a request here is granted just as it would
    // be in the OACK rows.
    const GrantedOptions granted =
        kestrin::core::Negotiate(asked, {1468, 16}, row.bRead, row.nFileSize);
    EXPECT_EQ(kestrin::core::OptionsInForce(granted), row.inForce);
}

// The refused row sends values below each option's least: timeout disappears from the list, while
// blksize and windowsize fall back to 512 and 1. AllFour is asked in another order than it is
// listed in, and as an upload its tsize stays 777 although the file size given is 0.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionsInForce,
    ::testing::Values(
        InForceCase{"NoneAsked", "", true, 100, {{"blksize", 512, true}, {"windowsize", 1, true}}},
        InForceCase{"RefusedOnesAreLeftOut",
                    OptionFields({"timeout", "0", "blksize", "7", "windowsize", "0"}),
                    true,
                    100,
                    {{"blksize", 512, true}, {"windowsize", 1, true}}},
        InForceCase{"TsizeBetweenTheBaseOnes",
                    OptionFields({"tsize", "0"}),
                    true,
                    300,
                    {{"blksize", 512, true}, {"tsize", 300, false}, {"windowsize", 1, true}}},
        InForceCase{
            "AllFour",
            OptionFields({"windowsize", "8", "timeout", "3", "tsize", "777", "blksize", "1428"}),
            false,
            0,
            {{"blksize", 1428, true},
             {"timeout", 3, false},
             {"tsize", 777, false},
             {"windowsize", 8, true}}}),
    kestrin::test::CaseName());

std::string InCapitals(const char* pszName) {
    std::string strName(pszName);
    // The lambda takes an unsigned char because std::toupper is undefined for a negative value,
    // which a plain char may hold.
    std::transform(strName.begin(), strName.end(), strName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return strName;
}

// A value for each option of the table: the least it takes that no option
// before it was asked with, so that a value that lands in another option's
// field, or is answered under another option's name, shows.
std::vector<std::uint64_t> TellingValues() {
    std::vector<std::uint64_t> values;
    std::uint64_t nNext = 0;
    for (const OptionRow& row : kestrin::core::OptionTable()) {
        // Taking the larger of the row's least and one more than the last value keeps the list
        // strictly rising, so no two options share a value. Leasts of 8, 1 and 0 would give 8, 9
        // and 10. The row's most is not looked at here; EachOption checks it before it uses a
        // value.
        values.push_back(std::max(row.nLeast, nNext));
        nNext = values.back() + 1;
    }
    return values;
}

// Limits that lower none of the telling values.
constexpr OptionLimits kWide{kestrin::core::kMaxBlksize, 65535};

// Each row of the table alone: its name in a request, in capitals, fills its
// own field and no other, is granted by its own rule and answered under its
// own name.
class EachOption : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EachOption, FillsItsOwnFieldsOnly) {
    const auto table = kestrin::core::OptionTable();
    // A reference into the local table, not a copy: the loop below tells the row from the others
    // by its address.
    const OptionRow& row = table[GetParam()];
    const std::uint64_t nValue = TellingValues()[GetParam()];
    // The rising values could pass the most of an option with a narrow range. Stopping here names
    // that cause, where the checks below would show a missing grant.
    ASSERT_LE(nValue, row.nMost);
    const std::string strOptions = OptionFields({InCapitals(row.pszName), std::to_string(nValue)});
    // Both directions are run because a rule may depend on them: tsize is answered from the file's
    // size, here 4321, on a download and from the request on an upload.
    for (const bool bRead : {true, false}) {
        SCOPED_TRACE(bRead ? "download" : "upload");
        const RequestedOptions asked =
            kestrin::core::ParseOptions(strOptions.data(), strOptions.data() + strOptions.size());
        const GrantedOptions granted = kestrin::core::Negotiate(asked, kWide, bRead, 4321);
        // The expected grant comes from calling the row's own rule, so this test checks that
        // Negotiate applies the right rule to the right field. What the rules themselves yield is
        // pinned by the literal values in the OACK rows above.
        const std::optional<std::uint64_t> grant =
            row.grant(nValue, GrantGrounds{kWide, bRead, 4321});
        for (const OptionRow& other : table) {
            const bool bSelf = &other == &row;
            // pAsked and pGranted are pointers to members, and the dot binds tighter than .*, so
            // this reads the field of asked that the other row points at. Fields of the other rows
            // must stay empty, which catches a row wired to its neighbour's field.
            EXPECT_EQ(asked.*other.pAsked, bSelf ? std::optional(nValue) : std::nullopt)
                << other.pszName;
            EXPECT_EQ(granted.*other.pGranted, bSelf ? grant : std::nullopt) << other.pszName;
        }
        unsigned char buffer[128];
        const std::size_t nLen = kestrin::core::BuildOack(granted, buffer, sizeof buffer);
        // A rule that grants nothing calls for no OACK at all. The check below then takes empty
        // bytes on its side too and leaves the buffer unread.
        const Bytes expected =
            grant ? Oack(OptionFields({row.pszName, std::to_string(*grant)})) : Bytes{};
        EXPECT_EQ(granted.Any() ? Bytes(buffer, buffer + nLen) : Bytes{}, expected);
    }
}

// The parameters are indexes into the table, so a row added to it is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Table, EachOption,
                         ::testing::Range<std::size_t>(0, kestrin::core::OptionTable().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& option) {
                             // The option's name becomes part of the test's name, where gtest
                             // takes only letters, digits and underscores and wants no duplicates.
                             // A table name with a hyphen would need converting here.
                             return std::string(kestrin::core::OptionTable()[option.param].pszName);
                         });

// Every option of the table in one request, in the reverse of the table's
// order and in capitals: each is answered, once, in the table's order.
TEST(OptionTable, EveryOptionRoundTripsInTheOacksOrder) {
    const auto table = kestrin::core::OptionTable();
    const std::vector<std::uint64_t> values = TellingValues();
    std::string strOptions;
    // The index runs one ahead of the row it uses: an unsigned counter tested with i >= 0 would
    // never end.
    for (std::size_t i = table.size(); i > 0; --i) {
        strOptions +=
            OptionFields({InCapitals(table[i - 1].pszName), std::to_string(values[i - 1])});
    }
    for (const bool bRead : {true, false}) {
        SCOPED_TRACE(bRead ? "download" : "upload");
        const RequestedOptions asked =
            kestrin::core::ParseOptions(strOptions.data(), strOptions.data() + strOptions.size());
        const GrantedOptions granted = kestrin::core::Negotiate(asked, kWide, bRead, 4321);
        std::string strFields;
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(asked.*table[i].pAsked, values[i]) << table[i].pszName;
            // Expected fields are gathered by walking the table forwards, so the comparison below
            // fails if the OACK keeps the request's reversed order. A row whose rule grants
            // nothing adds no field.
            if (const auto grant = table[i].grant(values[i], GrantGrounds{kWide, bRead, 4321})) {
                strFields += OptionFields({table[i].pszName, std::to_string(*grant)});
            }
        }
        unsigned char buffer[128];
        const std::size_t nLen = kestrin::core::BuildOack(granted, buffer, sizeof buffer);
        EXPECT_EQ(Bytes(buffer, buffer + nLen), Oack(strFields));
    }
}

// The packet loses 32 bytes to headers: 20 for IPv4, 8 for UDP and 4 for TFTP's opcode and block
// number. So 1500 gives 1468 and 9000 gives 8968. The result is held within what the blksize
// option may carry: 65536 would leave 65504 and is cut to 65464, and 20, too small even for the
// headers, gives the least, 8.
TEST(Options, BlksizeFitsThePathMtu) {
    EXPECT_EQ(kestrin::core::BlksizeForMtu(1500), 1468);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(65536), 65464);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(9000), 8968);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(20), 8);
}

// IPv6's header is 20 bytes longer; a block sized for IPv4 would be cut in
// fragments on every IPv6 hop.
TEST(Options, BlksizeOnIpv6LeavesRoomForItsHeader) {
    // Here 52 bytes go to headers, 40 + 8 + 4: 1500 leaves 1448, and 1280, the least MTU IPv6
    // allows, leaves 1228. The same bounds hold: 65484 is cut to 65464, and 40 is raised to 8.
    EXPECT_EQ(kestrin::core::BlksizeForMtu(1500, true), 1448);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(1280, true), 1228);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(65536, true), 65464);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(40, true), 8);
}

// A refused option is taken as not asked for, by its name in any case; a
// name the table has not refuses nothing.
TEST(Options, RefusedOptionsAreLeftOutAsIfNotAsked) {
    const std::string strOptions = OptionFields({"blksize", "1428", "tsize", "0", "timeout", "2"});
    const RequestedOptions asked =
        kestrin::core::ParseOptions(strOptions.data(), strOptions.data() + strOptions.size());
    // One name in another case than the request's, one in the same, and one that was neither asked
    // for nor is in the table; blksize, not named here, has to survive.
    const std::vector<std::string> refused{"TSIZE", "timeout", "rollover"};
    const RequestedOptions kept = kestrin::core::LeaveOut(asked, refused);
    EXPECT_EQ(kept.blksize, 1428U);
    EXPECT_FALSE(kept.tsize.has_value());
    EXPECT_FALSE(kept.timeout.has_value());
    // Starts again from asked, not from kept, so this one call has to remove the three options by
    // itself.
    EXPECT_FALSE(
        kestrin::core::LeaveOut(asked, std::vector<std::string>{"blksize", "tsize", "timeout"})
            .Any());
    EXPECT_TRUE(kestrin::core::IsKnownOption("WindowSize"));
    EXPECT_FALSE(kestrin::core::IsKnownOption("utimeout"));
}

}  // namespace
