// The option extensions as bytes: what a request's options are read as, what
// is granted within the limits, and the OACK that says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "src/Options.h"
#include "support/CaseName.h"
#include "support/Packets.h"

namespace {

using kestrin::core::GrantedOptions;
using kestrin::core::OptionLimits;
using kestrin::test::Bytes;

// The OACK a request's options are answered with, or nothing.
Bytes OackFor(const std::string& strOptions, bool bRead, std::uint64_t nFileSize,
              OptionLimits limits = {1468, 16}) {
    const kestrin::core::RequestedOptions asked =
        kestrin::core::ParseOptions(strOptions.data(), strOptions.data() + strOptions.size());
    const GrantedOptions granted = kestrin::core::Negotiate(asked, limits, bRead, nFileSize);
    if (!granted.Any()) {
        return {};
    }
    unsigned char buffer[128];
    const std::size_t nLen = kestrin::core::BuildOack(granted, buffer, sizeof buffer);
    return Bytes(buffer, buffer + nLen);
}

Bytes Oack(const std::string& strFields) {
    Bytes bytes{0, 6};
    bytes.insert(bytes.end(), strFields.begin(), strFields.end());
    return bytes;
}

std::string Fields(std::initializer_list<std::string> fields) {
    std::string text;
    for (const std::string& field : fields) {
        text += field;
        text += '\0';
    }
    return text;
}

struct OackCase {
    const char* name;
    std::string options;  // as they follow the mode's zero byte
    bool bRead;
    std::uint64_t nFileSize;
    Bytes oack;  // empty: no OACK
};

void PrintTo(const OackCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class OackBytes : public ::testing::TestWithParam<OackCase> {};

TEST_P(OackBytes, OnTheWire) {
    EXPECT_EQ(OackFor(GetParam().options, GetParam().bRead, GetParam().nFileSize), GetParam().oack);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OackBytes,
    ::testing::Values(
        OackCase{"NoOptions", "", true, 100, {}},
        OackCase{"Blksize", Fields({"blksize", "1024"}), true, 100,
                 Oack(Fields({"blksize", "1024"}))},
        OackCase{"BlksizeLoweredToTheLimit", Fields({"blksize", "9000"}), true, 100,
                 Oack(Fields({"blksize", "1468"}))},
        OackCase{"BlksizeBelowEightIgnored", Fields({"blksize", "7"}), true, 100, {}},
        OackCase{"BlksizeEightGranted", Fields({"blksize", "8"}), true, 100,
                 Oack(Fields({"blksize", "8"}))},
        OackCase{"NameInCapitals", Fields({"BLKSIZE", "512"}), true, 100,
                 Oack(Fields({"blksize", "512"}))},
        OackCase{"TsizeOfADownload", Fields({"tsize", "0"}), true, 123456,
                 Oack(Fields({"tsize", "123456"}))},
        OackCase{"TsizeOfAnEmptyDownloadNotAnswered", Fields({"tsize", "0"}), true, 0, {}},
        OackCase{"TsizeOfAnUploadEchoed", Fields({"tsize", "777"}), false, 0,
                 Oack(Fields({"tsize", "777"}))},
        OackCase{"Timeout", Fields({"timeout", "5"}), true, 1, Oack(Fields({"timeout", "5"}))},
        OackCase{"TimeoutZeroIgnored", Fields({"timeout", "0"}), true, 1, {}},
        OackCase{"TimeoutAbove255Ignored", Fields({"timeout", "256"}), true, 1, {}},
        OackCase{"WindowsizeCapped", Fields({"windowsize", "64"}), true, 1,
                 Oack(Fields({"windowsize", "16"}))},
        OackCase{"WindowsizeZeroIgnored", Fields({"windowsize", "0"}), true, 1, {}},
        OackCase{"UnknownOptionIgnored", Fields({"multicast", "", "blksize", "600"}), true, 1,
                 Oack(Fields({"blksize", "600"}))},
        OackCase{"OnlyUnknownOptions", Fields({"utimeout", "100"}), true, 1, {}},
        OackCase{"RepeatedOptionCountsOnce", Fields({"blksize", "600", "blksize", "900"}), true, 1,
                 Oack(Fields({"blksize", "600"}))},
        OackCase{"MissingValueIgnored", std::string("blksize", 7), true, 1, {}},
        OackCase{"ValueWithoutZeroByteIgnored",
                 std::string("blksize\0"
                             "1024",
                             12),
                 true,
                 1,
                 {}},
        OackCase{"ValueNotANumberIgnored", Fields({"blksize", "12x"}), true, 1, {}},
        OackCase{"AllFour",
                 Fields({"tsize", "0", "blksize", "1428", "windowsize", "8", "timeout", "3"}), true,
                 40 << 20,
                 Oack(Fields({"blksize", "1428", "timeout", "3", "tsize", "41943040", "windowsize",
                              "8"}))}),
    kestrin::test::CaseName());

TEST(Options, BlksizeFitsThePathMtu) {
    EXPECT_EQ(kestrin::core::BlksizeForMtu(1500), 1468);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(65536), 65464);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(9000), 8968);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(20), 8);
}

}  // namespace
