// Bad input to the catalogue library: cut, padded, miscounted and random
// catalogue files; image files whose header block is broken, huge or never
// ends; table files with very long lines, binary bytes and no "="; version
// texts of every odd shape. Nothing may crash or run past a buffer (the
// sanitizer build watches), and every text the library hands back fits its
// field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ImageBlock.h"
#include "Key2DescMapMngr.h"
#include "TempDir.h"
#include "vexlo/IDFManager.h"
#include "vexlo/KelImageHdr.h"
#include "vexlo/KelVersion.h"
#include "vexlo/PF2DMMapMngr.h"

namespace {

using kestrin::test::ReadFile;
using kestrin::test::TempDir;
using kestrin::test::WriteFile;
using vexlo::test::MakeBlock;
using namespace std::string_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// A catalogue file is a 4-byte count followed by that many records of this size. At 1940 bytes a
// record, a file of three is 4 + 3 * 1940 = 5824 bytes long.
constexpr std::size_t kRecordBytes = sizeof(_IMAGEHEADER);

// Draws one number for each byte. The generator comes by reference, so a later call goes on where
// this one stopped, and a fixed seed repeats the same bytes on every run.
std::string RandomBytes(std::size_t nSize, std::mt19937& random) {
    std::string bytes(nSize, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// The count as the file stores it, lowest byte first: 2 becomes 02 00 00 00 and -1 becomes ff ff
// ff ff. The braces build a string of exactly four characters, so zero bytes do not end it.
std::string CountBytes(std::int32_t nCount) {
    const auto bits = static_cast<std::uint32_t>(nCount);
    return {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
            static_cast<char>(bits >> 24)};
}

// Every text ends inside its field.
void ExpectFieldsTerminated(const _IMAGEHEADER& h) {
    // strnlen returns the width it is given when it meets no zero byte, so a field without a
    // terminator fails the check, and the check itself does not read into the next field.
    EXPECT_LT(strnlen(h.szFileName, sizeof h.szFileName), sizeof h.szFileName);
    EXPECT_LT(strnlen(h.szImageName, sizeof h.szImageName), sizeof h.szImageName);
    EXPECT_LT(strnlen(h.szFamily, sizeof h.szFamily), sizeof h.szFamily);
    EXPECT_LT(strnlen(h.szVersion, sizeof h.szVersion), sizeof h.szVersion);
    EXPECT_LT(strnlen(h.szMedia, sizeof h.szMedia), sizeof h.szMedia);
    EXPECT_LT(strnlen(h.szFeatureList, sizeof h.szFeatureList), sizeof h.szFeatureList);
    EXPECT_LT(strnlen(h.szFeatureDescription, sizeof h.szFeatureDescription),
              sizeof h.szFeatureDescription);
    EXPECT_LT(strnlen(h.szSystemDescription, sizeof h.szSystemDescription),
              sizeof h.szSystemDescription);
    EXPECT_LT(strnlen(h.szSwitchModel, sizeof h.szSwitchModel), sizeof h.szSwitchModel);
}

// The same through a record's getters, which hand out its fields.
void ExpectFieldsTerminated(CImageObject& record) {
    const _IMAGEHEADER h{};
    EXPECT_LT(strnlen(record.GetFileName(), sizeof h.szFileName), sizeof h.szFileName);
    EXPECT_LT(strnlen(record.GetImageName(), sizeof h.szImageName), sizeof h.szImageName);
    EXPECT_LT(strnlen(record.GetFamily(), sizeof h.szFamily), sizeof h.szFamily);
    EXPECT_LT(strnlen(record.GetVersion(), sizeof h.szVersion), sizeof h.szVersion);
    EXPECT_LT(strnlen(record.GetMedia(), sizeof h.szMedia), sizeof h.szMedia);
    EXPECT_LT(strnlen(record.GetFeatureList(), sizeof h.szFeatureList), sizeof h.szFeatureList);
    EXPECT_LT(strnlen(record.GetFeatureDescription(), sizeof h.szFeatureDescription),
              sizeof h.szFeatureDescription);
    EXPECT_LT(strnlen(record.GetSystemDescription(), sizeof h.szSystemDescription),
              sizeof h.szSystemDescription);
    EXPECT_LT(strnlen(record.GetSwitchModel(), sizeof h.szSwitchModel), sizeof h.szSwitchModel);
}

// Whether the comma-separated list holds the item, worked out apart from the
// library.
bool ListHolds(const std::string& strList, const std::string& strItem) {
    // Cuts the list at each comma and compares whole entries, blanks included. For "F2,F3" and
    // "F3" the first pass compares "F2", then nStart becomes 3 and the second compares "F3". On
    // the last entry nEnd is npos, and substr cuts the oversized length at the end of the text.
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nEnd = strList.find(',', nStart);
        if (strList.substr(nStart, nEnd - nStart) == strItem) {
            return true;
        }
        if (nEnd == std::string::npos) {
            return false;
        }
        nStart = nEnd + 1;
    }
}

// Runs every lookup and query over the catalogue's records, so that a text
// without its terminator would be read past, and checks what each answers.
void ExerciseQueries(CIDFManager& catalogue) {
    const int nHeld = catalogue.GetObjList()->GetSize();
    for (int i = 0; i < nHeld; ++i) {
        CImageObject& record = *catalogue.GetObjList()->GetObjectAt(i);
        ExpectFieldsTerminated(record);
        EXPECT_EQ(record.IsInFamilyList("F1"), ListHolds(record.GetFamily(), "F1") ? 1 : 0);
    }
    EXPECT_EQ(catalogue.GetImageObject("no-such-image.bin"), nullptr);
    for (const auto eKind : {CIDFManager::KT_VERSION, CIDFManager::KT_FAMILY,
                             CIDFManager::KT_DEVICE_MODEL, CIDFManager::KT_MEDIA}) {
        // This overload returns a new list that the caller deletes, or null when nothing matches;
        // the overload without arguments returns the catalogue's own list, which is not deleted
        // here.
        const std::unique_ptr<CImageObjList> selected(catalogue.GetObjList("11.2", eKind));
        EXPECT_LE(selected ? selected->GetSize() : 0, nHeld);
    }
    const std::unique_ptr<CImageObjList> bySize(catalogue.GetObjListBySize(1000, 2000));
    // A size query returns null for an empty catalogue alone. When there are records but none
    // fits, the list is there and empty, which is why null is tied to nHeld and not to the
    // matches.
    EXPECT_EQ(bySize == nullptr, nHeld == 0);
    for (int i = 0; bySize && i < bySize->GetSize(); ++i) {
        EXPECT_LE(bySize->GetObjectAt(i)->GetSize(), 2000U);
    }
    catalogue.Delete("no-such-image.bin");
    EXPECT_EQ(catalogue.GetObjList()->GetSize(), nHeld) << "deleting a missing name removed one";
}

class CatalogueFiles : public testing::Test {
  protected:
    // Loads the bytes as a catalogue file; the records afterwards.
    int Load(const std::string& bytes, CIDFManager& catalogue) {
        // The order counts: the file has to exist and the manager has to hold its name before Read
        // looks for it. strcpy checks no length, so the path has to fit the manager's name buffer.
        WriteFile(m_path, bytes);
        std::strcpy(catalogue.GetIDFName(), m_path.c_str());
        return catalogue.Read();
    }

    // Declared before m_path, whose initializer calls m_dir.File(); members are built in the order
    // they are declared.
    TempDir m_dir;
    std::string m_path = m_dir.File("catalogue.idf");
};

// Saves a good catalogue of three records, then loads each shorter piece of it and three longer
// files. A length that does not fit the count has to fail the load and leave the manager without
// records.
TEST_F(CatalogueFiles, EveryCutAndPaddingOfAValidFileIsRefusedWhole) {
    CIDFManager source;
    for (const char* pszName : {"a.bin", "b.bin", "c.bin"}) {
        auto* record = new CImageObject;
        record->SetFileName(pszName);
        record->SetVersion("12.0(3)");
        source.Add(record);
    }
    std::strcpy(source.GetIDFName(), m_path.c_str());
    ASSERT_EQ(source.Write(), 1);
    const std::string valid = ReadFile(m_path);
    ASSERT_EQ(valid.size(), 4 + 3 * kRecordBytes);

    std::vector<std::string> broken;
    // Cuts at 0 to 5823 bytes, so a file ends within the count, within a record or exactly between
    // two. At 4 + 2 * 1940 = 3884 bytes the records are whole, but the count still says 3.
    for (std::size_t nLength = 0; nLength < valid.size(); ++nLength) {
        broken.push_back(valid.substr(0, nLength));
    }
    // The last padding is one whole record: four records' worth of bytes then follow a count of 3,
    // which a check for a broken last record alone would let through.
    for (const std::size_t nExtra : {std::size_t{1}, kRecordBytes - 1, kRecordBytes}) {
        broken.push_back(valid + std::string(nExtra, 'x'));
    }
    for (const std::string& bytes : broken) {
        CIDFManager catalogue;
        // A record from before the load shows that a failed read empties the manager rather than
        // just adding nothing. Add takes the pointer over, so it is not deleted here.
        auto* held = new CImageObject;
        held->SetFileName("held-before.bin");
        catalogue.Add(held);
        ASSERT_EQ(Load(bytes, catalogue), 0) << bytes.size() << " bytes";
        ASSERT_EQ(catalogue.GetObjList()->GetSize(), 0) << bytes.size() << " bytes";
    }
    CIDFManager catalogue;
    EXPECT_EQ(Load(valid, catalogue), 1);
    EXPECT_EQ(catalogue.GetObjList()->GetSize(), 3);
}

struct CountCase {
    const char* name;
    std::int32_t nCount;
    std::size_t nRecords;  // whole records that follow the count
};

class CatalogueCounts : public CatalogueFiles, public testing::WithParamInterface<CountCase> {};

// Counts whose file length matches only in 32-bit arithmetic, or not at all:
// the load fails without reading or allocating for records that are not there.
TEST_P(CatalogueCounts, AreRefused) {
    CIDFManager catalogue;
    std::string bytes = CountBytes(GetParam().nCount);
    // Zeroed records are enough, as the load has to fail on the length and not on what the records
    // hold. For WrapsToOneRecord 1940 bytes follow the count, and (2^30 + 1) * 1940 modulo 2^32 is
    // 1940 as well.
    bytes += std::string(GetParam().nRecords * kRecordBytes, '\0');
    EXPECT_EQ(Load(bytes, catalogue), 0);
    EXPECT_EQ(catalogue.GetObjList()->GetSize(), 0);
}

// INT32_MIN wraps too: 2^31 * 1940 is 970 * 2^32, so with no records behind it the length matches
// in 32 bits. -1 and INT32_MAX both come to -1940 modulo 2^32, which matches neither 0 nor 1940
// bytes.
INSTANTIATE_TEST_SUITE_P(Counts, CatalogueCounts,
                         testing::Values(CountCase{"MinusOne", -1, 0},
                                         CountCase{"Lowest", INT32_MIN, 0},
                                         CountCase{"LowestWithARecord", INT32_MIN, 1},
                                         CountCase{"Highest", INT32_MAX, 1},
                                         CountCase{"OneMoreThanHeld", 2, 1},
                                         // 1940 * 2^30 is 0 modulo 2^32, so these lengths "match".
                                         CountCase{"WrapsToZeroRecords", 1 << 30, 0},
                                         CountCase{"WrapsToOneRecord", (1 << 30) + 1, 1}),
                         kestrin::test::CaseName());

// Random bytes of assorted lengths, and random records behind a true count:
// the first are refused, the second load, and every query over them stays
// inside the records.
TEST_F(CatalogueFiles, RandomFilesLoadOrAreRefused) {
    // The fixed seed matters: whether a random count matches the length by chance depends on the
    // numbers drawn, so a new seed or one more draw in the loop changes what the refusals below
    // rest on.
    std::mt19937 random(2024);
    for (int nRound = 0; nRound < 200; ++nRound) {
        // Even rounds have the true count and so 0 or 2 records; odd rounds have a random count
        // and 1 or 3 records' worth of bytes.
        const auto nRecords = static_cast<std::size_t>(nRound % 4);
        const bool bTrueCount = nRound % 2 == 0;
        std::string bytes =
            bTrueCount ? CountBytes(static_cast<std::int32_t>(nRecords)) : RandomBytes(4, random);
        // A random count also gets 0 to 63 bytes more, so the length need not be a whole number of
        // records. That number is drawn before the bytes are, since arguments are evaluated before
        // the call.
        bytes += RandomBytes(nRecords * kRecordBytes + (bTrueCount ? 0 : random() % 64), random);
        CIDFManager catalogue;
        const int nResult = Load(bytes, catalogue);
        // A random count matches the length by no chance this seed meets.
        ASSERT_EQ(nResult, bTrueCount ? 1 : 0) << nRound;
        ASSERT_EQ(catalogue.GetObjList()->GetSize(), bTrueCount ? static_cast<int>(nRecords) : 0)
            << nRound;
        ExerciseQueries(catalogue);
    }
}

// Records with no zero byte at all: every text runs to the end of the record.
TEST_F(CatalogueFiles, RecordsWithoutAnyTerminatorStayInsideTheirFields) {
    // A plain letter, a byte that is negative where char is signed, and the separator, which turns
    // the family text into a row of empty entries.
    for (const char cFill : {'A', '\xff', ','}) {
        CIDFManager catalogue;
        ASSERT_EQ(Load(CountBytes(2) + std::string(2 * kRecordBytes, cFill), catalogue), 1);
        ExerciseQueries(catalogue);
        CImageObject& record = *catalogue.GetObjList()->GetObjectAt(0);
        EXPECT_EQ(std::string(record.GetFileName()), std::string(260, cFill));
        EXPECT_EQ(std::string(record.GetSwitchModel()), std::string(128, cFill));
        // What is kept is saved again as it was read, texts cut to their fields.
        ASSERT_EQ(catalogue.Write(), 1);
        CIDFManager reloaded;
        // ReadFile copies what Write saved before Load writes it back to the same path, so the
        // second manager reads exactly the saved bytes.
        ASSERT_EQ(Load(ReadFile(m_path), reloaded), 1);
        EXPECT_EQ(std::string(reloaded.GetObjList()->GetObjectAt(1)->GetVersion()),
                  std::string(128, cFill));
    }
}

// Image files whose header block is broken in some way: each read ends, with
// a result, and leaves every field terminated inside its width.
struct ImageCase {
    const char* name;
    std::string content;
    int nResult;
};

class BrokenImages : public testing::TestWithParam<ImageCase> {};

TEST_P(BrokenImages, ReadEndsWithEveryFieldInside) {
    TempDir dir;
    const std::string path = WriteFile(dir.File("image.bin"), GetParam().content);
    _IMAGEHEADER header;
    // Fills the header with nonzero bytes first. A text field the parser left alone would have no
    // terminator and fail below, and a size or mode it left alone would show as 0x5a bytes.
    std::memset(&header, 0x5a, sizeof header);
    EXPECT_EQ(ParseKelImageHdr(path.c_str(), &header), GetParam().nResult);
    ExpectFieldsTerminated(header);
    // The file size and the mode 0 are expected for refused blocks too.
    EXPECT_EQ(header.dwSize, GetParam().content.size());
    EXPECT_EQ(header.wCompressionMode, 0);
}

std::string BlockWith(const std::string& strImage, const std::string& strSysDescr) {
    vexlo::test::BlockValues values;
    values.image = strImage;
    values.sysdescr = strSysDescr;
    return MakeBlock(values);
}

// Some lengths sit around limits. BeginAtTheEnd is 8184 + 8 = 8192 bytes long, and the block of
// EndInTheNextChunk starts at 8000 and runs past 8192. An image name of 129 characters is accepted
// but still has to end inside its field, while 5000 are refused. In KeyValueIsTheEndsDollars the
// first dollars after QZ_IMAGE are those of QZ_END, and the read still gives 1. The s suffix on
// NulBytesInValues keeps its zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Images, BrokenImages,
    testing::Values(ImageCase{"Empty", "", 0}, ImageCase{"BeginOnly", "QZ_BEGIN", 0},
                    ImageCase{"BeginAtTheEnd", std::string(8184, 'x') + "QZ_BEGIN", 0},
                    ImageCase{"ValueWithoutClosingDollar", "QZ_BEGIN QZ_IMAGE$abc", 0},
                    ImageCase{"KeyValueIsTheEndsDollars", "QZ_BEGIN QZ_IMAGE abc QZ_END$$", 1},
                    ImageCase{"EndWithoutDollars", "QZ_BEGIN QZ_IMAGE$a$QZ_END", 0},
                    ImageCase{"EndWithOneDollar", "QZ_BEGIN QZ_IMAGE$a$QZ_END$", 0},
                    ImageCase{"NeverEndsOneMiB", "QZ_BEGIN QZ_IMAGE$" + std::string(1 << 20, 'v'),
                              0},
                    ImageCase{"NeverEndsDollars", "QZ_BEGIN" + std::string(20000, '$'), 0},
                    ImageCase{"NeverEndsAfterFiveKeys",
                              BlockWith("i", "s").substr(0, 90) + std::string(3 << 20, 'k'), 0},
                    ImageCase{"HugeImageName", BlockWith(std::string(5000, 'i'), "s"), 0},
                    ImageCase{"ImageNameTooLongByOne", BlockWith(std::string(129, 'i'), "s"), 1},
                    ImageCase{"HugeSystemDescription", BlockWith("i", std::string(3000, 's')), 1},
                    ImageCase{"BlockOver4096", BlockWith("i", std::string(4000, 's')) + "tail", 0},
                    ImageCase{"EndInTheNextChunk",
                              std::string(8000, 'x') + BlockWith("i", std::string(400, 's')), 1},
                    ImageCase{"NulBytesInValues",
                              "QZ_BEGIN QZ_IMAGE$a\0b$QZ_FAMILY$\0$"
                              "QZ_FEATURE$$QZ_VERSION$$QZ_MEDIA$$QZ_SYSDESCR$$QZ_END$$"s,
                              0},
                    ImageCase{"ManyBegins",
                              std::string(3000, 'x') + std::string(500, 'Q') +
                                  "QZ_BEGINQZ_BEGINQZ_BEGIN" + MakeBlock(),
                              1},
                    ImageCase{"KeysOutOfOrder",
                              "QZ_BEGIN QZ_FAMILY$f$QZ_IMAGE$i$QZ_FEATURE$$QZ_VERSION$$QZ_MEDIA$$"
                              "QZ_SYSDESCR$$QZ_END$$",
                              0}),
    kestrin::test::CaseName());

// Random image files with pieces of a header block scattered through them.
TEST(RandomImages, EveryReadEndsWithEveryFieldInside) {
    TempDir dir;
    const std::string path = dir.File("image.bin");
    const std::vector<std::string> pieces = {
        "QZ_BEGIN",    "QZ_IMAGE", "QZ_FAMILY", "QZ_FEATURE", "QZ_VERSION",          "QZ_MEDIA",
        "QZ_SYSDESCR", "QZ_END",   "$",         "$$",         std::string(600, 'v'), MakeBlock()};
    std::mt19937 random(7);
    for (int nRound = 0; nRound < 300; ++nRound) {
        std::string content = RandomBytes(random() % 20000, random);
        for (unsigned n = random() % 40; n > 0; --n) {
            const std::string& piece = pieces[random() % pieces.size()];
            // A later piece can land inside an earlier one and split it. The + 1 allows the place
            // after the last byte and keeps the divisor from being 0 when the content is empty.
            content.insert(random() % (content.size() + 1), piece);
        }
        WriteFile(path, content);
        CImageObject record;
        const int nResult = record.ReadImageHeader(path.c_str(), ParseKelImageHdr);
        // The record answers as the parser does on the same bytes, field for field.
        _IMAGEHEADER header{};
        EXPECT_EQ(nResult, ParseKelImageHdr(path.c_str(), &header));
        EXPECT_STREQ(record.GetImageName(), header.szImageName);
        EXPECT_STREQ(record.GetVersion(), header.szVersion);
        ExpectFieldsTerminated(record);
        EXPECT_EQ(record.GetSize(), content.size());
    }
}

// On Linux a directory can be opened for reading and fails only when it is read, so this is a
// different failure from a missing file. One header serves both calls, so its size has to be 0
// after both.
TEST(BrokenImages, ADirectoryOrAMissingFileIsNoImage) {
    TempDir dir;
    _IMAGEHEADER header{};
    EXPECT_EQ(ParseKelImageHdr(dir.Path().c_str(), &header), 0);
    EXPECT_EQ(ParseKelImageHdr(dir.File("missing").c_str(), &header), 0);
    EXPECT_EQ(header.dwSize, 0U);
}

// Table files of both kinds with lines no table expects.
struct TableCase {
    const char* name;
    std::string content;
    int nResult;
    const char* pszKey;  // looked up afterwards; null for none
    const char* pszValue;
};

class BadTableFiles : public testing::TestWithParam<std::tuple<bool, TableCase>> {};

TEST_P(BadTableFiles, LoadEndsAndEntriesFitTheirFields) {
    const auto& [bKey2Desc, row] = GetParam();
    TempDir dir;
    const std::string path = WriteFile(dir.File("table.ini"), row.content);
    if (bKey2Desc) {
        CKey2DescMapMngr table;
        EXPECT_EQ(table.LoadMappings(path.c_str()), row.nResult);
        // The lookup is made after failed loads too: entries read before the bad line stay in the
        // table.
        if (row.pszKey != nullptr) {
            const CKey2DescMapObject* entry = table.GetMapObject(row.pszKey);
            ASSERT_NE(entry, nullptr);
            EXPECT_LE(std::strlen(entry->GetKey()), 128U);
            EXPECT_LE(std::strlen(entry->GetDescription()), 1024U);
            EXPECT_EQ(std::string(entry->GetDescription()), row.pszValue);
        }
    } else {
        CPF2DMMapMngr map;
        EXPECT_EQ(map.LoadMappings(path.c_str()), row.nResult);
        if (row.pszKey != nullptr) {
            CPF2DMMapObject* mapping = map.GetMapObject(row.pszKey, CPF2DMMapMngr::KT_PF_NAME);
            ASSERT_NE(mapping, nullptr);
            EXPECT_EQ(std::string(mapping->GetDeviceModels()), row.pszValue);
        }
    }
}

const std::string kLongLine(100000, 'L');

// Traced by the rules of LoadTableFile: a line longer than a piece goes on as the next piece, so
// the rest of the long comment no longer starts with "#", has no "=" and gives 0. A zero byte ends
// the text for strchr: "B\0= 2" has no "=", while "A = 1\0junk" is just A = 1. A carriage return
// alone ends no line, so "A = 1\rB = 2\r" is one entry. The lengths 12 and 17 keep the bytes after
// the zero.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadTableFiles,
    testing::Combine(
        testing::Bool(),
        testing::Values(
            TableCase{"VeryLongLineWithoutEquals", "A = 1\n" + kLongLine + "\n", 0, "A", "1"},
            TableCase{"VeryLongLineEqualsAtTheStart", "A = 1\nK =" + kLongLine + "\n", 0, "A", "1"},
            TableCase{"VeryLongCommentOnly", "#" + kLongLine + "\n", 0, nullptr, nullptr},
            TableCase{"MissingEquals", "A = 1\nB 2\nC = 3\n", 0, "A", "1"},
            TableCase{"OnlyEquals", "=\n", 1, "", ""},
            TableCase{"NulBeforeEquals", std::string("A = 1\nB\0= 2\n", 12), 0, "A", "1"},
            TableCase{"NulAfterEquals", std::string("A = 1\0junk\nB = 2\n", 17), 1, "B", "2"},
            TableCase{"HighBytes", "K\xe9 = \xff\xfe\n", 1, "K\xe9", "\xff\xfe"},
            TableCase{"ControlBytes", "A = \x01\x02\x7f\n", 1, "A", "\x01\x02\x7f"},
            TableCase{"CrLfEverywhere", "A = 1\r\n\r\n# c\r\nB = 2\r\n", 1, "B", "2"},
            TableCase{"LoneCarriageReturns", "A = 1\rB = 2\r", 1, "A", "1\rB = 2"},
            TableCase{"NoFinalLineEnd", "A = 1\nB = 2", 1, "B", "2"},
            TableCase{"LongKeyAndValue",
                      std::string(300, 'k') + " = " + std::string(300, 'v') + "\n", 1, nullptr,
                      nullptr})),
    [](const testing::TestParamInfo<std::tuple<bool, TableCase>>& row) {
        return std::string(std::get<0>(row.param) ? "Key2Desc_" : "PF2DMMap_") +
               std::get<1>(row.param).name;
    });

// Version texts from a generated table: none may crash a parse, a
// comparison or the display text, and a text judged valid parses the same
// through every entry point.
std::vector<std::string> OddVersionTexts() {
    std::vector<std::string> texts = {"",           "(",
                                      ")",          "()",
                                      ".",          "..",
                                      "1.",         ".1",
                                      "1(1",        "1)1(",
                                      "1((1))",     "\xc3\xa9.1",
                                      "1.2(\xff)",  "2147483647.5",
                                      "2147483648", "99999999999999999999",
                                      "1e38",       "1e39(1)",
                                      "1e-3",       "1d9(1d9)",
                                      "11.2(8)B",   std::string(1, '\x80')};
    // 127, 128 and 129 lie around the 128 characters allowed for the display text below; the
    // larger ones go far beyond it.
    for (const std::size_t nLength : {127U, 128U, 129U, 1000U, 100000U}) {
        texts.emplace_back(nLength, '7');
        texts.emplace_back(nLength, '.');
        texts.push_back("1." + std::string(nLength, '9') + "(2)");
        texts.push_back("11.2(" + std::string(nLength, '3') + ")");
        texts.push_back(std::string(nLength, '1') + "(" + std::string(nLength, '2') + ")");
        std::string dots;
        for (std::size_t i = 0; i < nLength / 2; ++i) {
            dots += "1.";
        }
        texts.push_back(dots);
    }
    return texts;
}

TEST(OddVersionTexts, ParseCompareAndDisplayWithoutHarm) {
    const std::vector<std::string> texts = OddVersionTexts();
    const CKelVersion reference("11.2(8)");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        // IsValidSyntax sets the answer that ParseKelString and SetVersion have to repeat; the
        // test does not say which texts are valid.
        const int nValid = CKelVersion::IsValidSyntax(text.c_str());
        CKelVersion parsed;
        EXPECT_EQ(CKelVersion::ParseKelString(text.c_str(), &parsed), nValid);
        // Starts from a known version, so a refused SetVersion can be seen to keep 12.
        CKelVersion assigned("12.0");
        EXPECT_EQ(assigned.SetVersion(text.c_str()), nValid);
        if (nValid != 0) {
            EXPECT_EQ(assigned == parsed, 1);
            EXPECT_GE(assigned.GetMajorNumber(), 1);
            EXPECT_LE(std::strlen(assigned.GetDisplayVersion()), 128U);
        } else {
            EXPECT_EQ(assigned.GetMajorNumber(), 12) << "a failed SetVersion changes nothing";
        }
        // Whatever the text, the operators order it one way only.
        EXPECT_EQ(
            (reference < text.c_str()) + (text.c_str() == reference) + (reference > text.c_str()),
            1);
        // Equality and inequality have to disagree, whichever side the text stands on.
        EXPECT_NE(text.c_str() == reference, reference != text.c_str());
        // Whether or not the text is valid, the default read back has to have valid syntax.
        CKelVersion::SetDefaultVersion(text.c_str());
        EXPECT_EQ(CKelVersion::IsValidSyntax(CKelVersion::GetDefaultVersion()), 1);
    }
    // The default is static and outlives this test, so a known one takes the place of the last odd
    // text.
    CKelVersion::SetDefaultVersion("10.2");
}

}  // namespace
