#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "CaseName.h"
#include "ImageBlock.h"
#include "Key2DescMapMngr.h"
#include "TempDir.h"
#include "vexlo/KelImageHdr.h"

namespace {

using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::TempDir;
using kestrin::test::WriteFile;
using vexlo::test::BlockValues;
using vexlo::test::MakeBlock;

// Fields after a read; "=" as the feature description means the feature key.
struct Fields {
    // The order matters, because the cases fill the struct by position; a list of six texts leaves
    // description at "=".
    std::string image, family, feature, version, media, sysdescr, description = "=";
};

// Builds the expected fields from the values that went into the block. This works where the parser
// returns values unchanged, blanks and line ends included; values that get cut need a list of
// their own, as in kCutValues.
Fields FieldsOf(const BlockValues& v, std::string description = "=") {
    return {v.image, v.family, v.feature, v.version, v.media, v.sysdescr, std::move(description)};
}

struct HeaderCase {
    const char* name;
    std::string content;
    // 1 when the block was accepted, 0 otherwise. With 0, the values read before the parser
    // stopped are still expected in the header.
    int result;
    Fields fields;
};

class ParseKelImageHdrFile : public testing::TestWithParam<HeaderCase> {
  protected:
    // Runs once before the cases of this suite, which share one manager. The load has to succeed,
    // since the expected text "IP base feature set" comes from this table.
    static void SetUpTestSuite() {
        TempDir dir;
        const std::string table =
            WriteFile(dir.File("Key2Desc.ini"), "IPBASE = IP base feature set\nENT = Enterprise\n");
        ASSERT_EQ(GetKey2DescMapMngr()->LoadMappings(table.c_str()), 1);
    }
    // The manager outlives the suite, so its entries are dropped here and do not show up in the
    // tests that follow.
    static void TearDownTestSuite() { GetKey2DescMapMngr()->FreeMappings(); }
};

TEST_P(ParseKelImageHdrFile, ReadsTheBlock) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    const std::string path = WriteFile(dir.File("image.bin"), c.content);
    _IMAGEHEADER header;
    // With every byte set to 0x5A, a field the parser leaves untouched fails the comparisons
    // below, whereas fresh stack memory might happen to hold zeros.
    std::memset(&header, 0x5A, sizeof header);
    EXPECT_EQ(ParseKelImageHdr(path.c_str(), &header), c.result);

    // Name and size are expected whatever the result is, so they must be recorded even for an
    // empty file or one without a block.
    EXPECT_EQ(std::string(header.szFileName), path);
    EXPECT_EQ(header.dwSize, c.content.size());
    EXPECT_EQ(std::string(header.szImageName), c.fields.image);
    EXPECT_EQ(std::string(header.szFamily), c.fields.family);
    EXPECT_EQ(std::string(header.szFeatureList), c.fields.feature);
    EXPECT_EQ(std::string(header.szVersion), c.fields.version);
    EXPECT_EQ(std::string(header.szMedia), c.fields.media);
    EXPECT_EQ(std::string(header.szSystemDescription), c.fields.sysdescr);
    // A result of 0 expects an empty description even if the feature was read, as in
    // MissingSysDescr. With 1, "=" selects the feature key: "SECRET" has no table entry, so
    // "SECRET" itself is expected.
    const std::string description =
        c.result == 0 ? ""
                      : (c.fields.description == "=" ? c.fields.feature : c.fields.description);
    EXPECT_EQ(std::string(header.szFeatureDescription), description);
    EXPECT_STREQ(header.szSwitchModel, "");
    EXPECT_EQ(header.wCompressionMode, 0);
    EXPECT_EQ(header.bPadding, 0);
}

// Makes repeatable filler from the values 0 to 250. Neighbouring bytes differ by 7 modulo 251, so
// a Q (81) is followed by an X (88) and the filler cannot contain "QZ" and be mistaken for a key.
// Long runs do contain zero bytes and dollar signs.
std::string Binary(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    return bytes;
}

const BlockValues kPlain;
const BlockValues kBlanks{.image = "  spaced image  ", .sysdescr = "two\r\nlines"};
const BlockValues kEmptyValue{.family = ""};
// Long enough to carry a block that starts at byte 8000 over the chunk border near byte 8190.
const BlockValues kLongSysDescr{.sysdescr = std::string(400, 'd')};
const BlockValues kUnknownFeature{.feature = "SECRET"};
const BlockValues kOtherCaseFeature{.feature = "ipbase"};
const BlockValues kLongValues{.image = std::string(300, 'i'), .sysdescr = std::string(600, 's')};
// The result expected for kLongValues: 300 characters of image are cut to 128 and 600 of system
// description to 512. The fields between them stay whole, so a cut must not disturb the search for
// the next key.
const Fields kCutValues{
    std::string(128, 'i'), "C2900", "IPBASE", "11.2(8)B", "flash", std::string(512, 's'),
    "IP base feature set"};
const Fields kFiveFields{"c2900-image", "C2900", "IPBASE", "11.2(8)B", "flash", ""};

// Puts the family ahead of the image. The parser takes its keys in a fixed order and moves
// forward, so it finds the image, then no family behind it, and gives up with only the image
// filled.
std::string SwapFamilyAndImage() {
    std::string block = MakeBlock();
    block.replace(block.find("QZ_IMAGE$c2900-image$"), 21, "QZ_FAMILY$C2900$");
    // The search starts at 20 to pass over the family text just written and reach the original
    // one. The counts 21 and 16 are the lengths of the complete key and value texts being
    // replaced.
    block.replace(block.find("QZ_FAMILY$C2900$", 20), 16, "QZ_IMAGE$c2900-image$");
    return block;
}

INSTANTIATE_TEST_SUITE_P(
    Images, ParseKelImageHdrFile,
    testing::Values(
        HeaderCase{.name = "InFirstKilobyte",
                   .content = Binary(300) + MakeBlock() + Binary(500),
                   .result = 1,
                   .fields = FieldsOf(kPlain, "IP base feature set")},
        HeaderCase{.name = "BlanksAndLineEndsKept",
                   .content = MakeBlock(kBlanks),
                   .result = 1,
                   .fields = FieldsOf(kBlanks, "IP base feature set")},
        HeaderCase{.name = "EmptyValue",
                   .content = MakeBlock(kEmptyValue),
                   .result = 1,
                   .fields = FieldsOf(kEmptyValue, "IP base feature set")},
        HeaderCase{.name = "TextBetweenKeyAndDollar",
                   .content = "QZ_BEGIN QZ_IMAGE = $i$ junk QZ_FAMILY=$f$QZ_FEATURE :$ENT$"
                              "QZ_VERSION $12.0$QZ_MEDIA$m$QZ_SYSDESCR x$s$ QZ_END a$b$",
                   .result = 1,
                   .fields = {"i", "f", "ENT", "12.0", "m", "s", "Enterprise"}},
        HeaderCase{.name = "InSecondChunk",
                   .content = Binary(9000) + MakeBlock(),
                   .result = 1,
                   .fields = FieldsOf(kPlain, "IP base feature set")},
        HeaderCase{.name = "BeginAcrossChunkBorder",
                   .content = Binary(8190) + MakeBlock(),
                   .result = 0,
                   .fields = {}},
        HeaderCase{.name = "EndInFollowingChunk",
                   .content = Binary(8000) + MakeBlock(kLongSysDescr) + Binary(100),
                   .result = 1,
                   .fields = FieldsOf(kLongSysDescr, "IP base feature set")},
        HeaderCase{.name = "SwappedKeys",
                   .content = SwapFamilyAndImage(),
                   .result = 0,
                   .fields = {"c2900-image", "", "", "", "", ""}},
        HeaderCase{.name = "MissingSysDescr",
                   .content = MakeBlock().replace(MakeBlock().find("QZ_SYSDESCR"), 11, "QZ_OTHER"),
                   .result = 0,
                   .fields = kFiveFields},
        HeaderCase{.name = "ValueWithoutClosingDollar",
                   .content = "QZ_BEGIN QZ_IMAGE$unclosed",
                   .result = 0,
                   .fields = {}},
        HeaderCase{.name = "BlockEndsAfterFirstValue",
                   .content = "QZ_BEGIN QZ_IMAGE$only$",
                   .result = 1,
                   .fields = {"only", "", "", "", "", ""}},
        HeaderCase{.name = "FeatureWithoutEntry",
                   .content = MakeBlock(kUnknownFeature),
                   .result = 1,
                   .fields = FieldsOf(kUnknownFeature)},
        HeaderCase{.name = "FeatureInOtherCase",
                   .content = MakeBlock(kOtherCaseFeature),
                   .result = 1,
                   .fields = FieldsOf(kOtherCaseFeature)},
        HeaderCase{.name = "LongValuesCut",
                   .content = MakeBlock(kLongValues),
                   .result = 1,
                   .fields = kCutValues},
        HeaderCase{.name = "KeysPastTheBlockLimit",
                   .content = "QZ_BEGIN" + std::string(5000, '.') + MakeBlock(),
                   .result = 0,
                   .fields = {}},
        HeaderCase{.name = "LongBlockWithoutEnd",
                   .content = MakeBlock().substr(0, MakeBlock().find("QZ_END")) + Binary(30000),
                   .result = 1,
                   .fields = FieldsOf(kPlain, "IP base feature set")},
        HeaderCase{.name = "NoBlock", .content = Binary(20000), .result = 0, .fields = {}},
        HeaderCase{.name = "EmptyFile", .content = "", .result = 0, .fields = {}}),
    kestrin::test::CaseName());

struct PathCase {
    const char* name;
    const char* fileName;
    // Empty stands for the whole path, which is not known here because the temporary directory is
    // made when the test runs.
    const char* recorded;
};

class ParseKelImageHdrPath : public testing::TestWithParam<PathCase> {};

// On a system with "/" as separator, a backslash is an ordinary character, so "a\b\img" names a
// single file and is recorded as "img". The parser does not cut at "/", which is why "img.bin"
// keeps its directory.
TEST_P(ParseKelImageHdrPath, FileNameIsTheTextAfterTheLastBackslash) {
    TempDir dir;
    const std::string path = WriteFile(dir.File(GetParam().fileName), MakeBlock());
    _IMAGEHEADER header;
    ASSERT_EQ(ParseKelImageHdr(path.c_str(), &header), 1);
    const std::string expected = *GetParam().recorded == '\0' ? path : GetParam().recorded;
    EXPECT_EQ(std::string(header.szFileName), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ParseKelImageHdrPath,
    testing::Values(PathCase{.name = "NoBackslashWholePath", .fileName = "img.bin", .recorded = ""},
                    PathCase{
                        .name = "Backslash", .fileName = "dir\\img.bin", .recorded = "img.bin"},
                    PathCase{.name = "TwoBackslashes", .fileName = "a\\b\\img", .recorded = "img"}),
    kestrin::test::CaseName());

// A path that cannot be opened must clear the header as well as return 0, so no old bytes remain
// in it. A null path or a null header also gives 0.
TEST(ParseKelImageHdr, UnreadablePathLeavesAnAllZeroHeader) {
    _IMAGEHEADER header;
    std::memset(&header, 0x5A, sizeof header);
    EXPECT_EQ(ParseKelImageHdr("/nonexistent/dir/img.bin", &header), 0);
    const _IMAGEHEADER zero{};
    EXPECT_EQ(std::memcmp(&header, &zero, sizeof header), 0);
    EXPECT_EQ(ParseKelImageHdr(nullptr, &header), 0);
    EXPECT_EQ(ParseKelImageHdr("x", nullptr), 0);
}

// Bytes this process has read through read calls so far.
long long BytesReadByProcess() {
    // Linux lists the counters of the process here as pairs such as "rchar: 1234". That count
    // includes data served from the page cache, so an image written a moment ago is still counted.
    // The result is -1 if the file or the entry is missing, and callers must check for it.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

TEST(ParseKelImageHdr, ReadsOnlyTheFirstChunksOfALargeImage) {
    TempDir dir;
    const std::string path = WriteFile(dir.File("large.bin"), Binary(5000) + MakeBlock());
    // 3 GiB is 3221225472 bytes, more than a signed 32-bit number can hold, so the size check also
    // covers that range.
    const std::uintmax_t size = 3ULL << 30;
    // Growing the file appends zeros, which a file system with sparse files does not have to
    // store.
    std::filesystem::resize_file(path, size);

    const long long before = BytesReadByProcess();
    ASSERT_GE(before, 0);
    _IMAGEHEADER header;
    ASSERT_EQ(ParseKelImageHdr(path.c_str(), &header), 1);
    // The difference includes reading the counter file itself; 65536 bytes leave room for that
    // beside a few chunks of the image.
    EXPECT_LT(BytesReadByProcess() - before, 64 * 1024);
    EXPECT_EQ(header.dwSize, size);
}

}  // namespace
