// The option extensions as bytes: what a request's options are read as, what
// is granted within the limits, and the OACK that says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CaseName.h"
#include "Packets.h"
#include "src/Options.h"

namespace {

using kestrin::core::GrantedOptions;
using kestrin::core::OptionLimits;
using kestrin::test::Bytes;
using kestrin::test::Oack;
using kestrin::test::OptionFields;
using kestrin::test::PrintTo;  // gtest prints each row as its name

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

struct OackCase {
    const char* name;
    std::string options;  // as they follow the mode's zero byte
    bool bRead;
    std::uint64_t nFileSize;
    Bytes oack;  // empty: no OACK
};

class OackBytes : public ::testing::TestWithParam<OackCase> {};

TEST_P(OackBytes, OnTheWire) {
    EXPECT_EQ(OackFor(GetParam().options, GetParam().bRead, GetParam().nFileSize), GetParam().oack);
}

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

TEST(Options, BlksizeFitsThePathMtu) {
    EXPECT_EQ(kestrin::core::BlksizeForMtu(1500), 1468);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(65536), 65464);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(9000), 8968);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(20), 8);
}

// IPv6's header is 20 bytes longer; a block sized for IPv4 would be cut in
// fragments on every IPv6 hop.
TEST(Options, BlksizeOnIpv6LeavesRoomForItsHeader) {
    EXPECT_EQ(kestrin::core::BlksizeForMtu(1500, true), 1448);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(1280, true), 1228);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(65536, true), 65464);
    EXPECT_EQ(kestrin::core::BlksizeForMtu(40, true), 8);
}

}  // namespace
