/*
 * Checks CIDFManager from the outside: adding, finding, deleting and copying records, reading and
 * saving a catalogue file, and selecting records by key or size. Tests build records with
 * MakeRecord and Fill, and Names and Query turn a resulting list into file names that can be
 * compared. Two pieces of state reach beyond a single test: the shared mapping table, which
 * IDFManagerQuery loads before its tests and frees after them, and the process's file size limit,
 * which FileSizeLimit lowers and restores.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ImageBlock.h"
#include "TempDir.h"
#include "vexlo/IDFManager.h"
#include "vexlo/KelImageHdr.h"
#include "vexlo/PF2DMMapMngr.h"

namespace {

using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::ReadFile;
using kestrin::test::TempDir;
using kestrin::test::WriteFile;

// Defaults let a row name just the fields it is about; designated initializers have to follow this
// order. file has no default, so each row sets it.
struct RecordFields {
    const char* file;
    const char* version = "11.1";
    const char* family = "F1";
    const char* media = "flash";
    unsigned long size = 100;
    unsigned short mode = 0;
};

CImageObject* MakeRecord(const RecordFields& fields) {
    auto* record = new CImageObject;
    record->SetFileName(fields.file);
    record->SetVersion(fields.version);
    record->SetFamily(fields.family);
    record->SetMedia(fields.media);
    record->SetSize(fields.size);
    record->SetCompressionMode(fields.mode);
    return record;
}

void Fill(CIDFManager& manager, const std::vector<RecordFields>& records) {
    for (const RecordFields& fields : records) {
        // A failed ASSERT returns from Fill alone; the calling test goes on with the records added
        // so far.
        ASSERT_EQ(manager.Add(MakeRecord(fields)), 1);
    }
}

// Null and an empty list both give no names, so Query has to mark null by itself. The names are
// copied and outlive the list.
std::vector<std::string> Names(const CImageObjList* list) {
    std::vector<std::string> names;
    if (list != nullptr) {
        for (int i = 0; i < list->GetSize(); ++i) {
            names.emplace_back(list->GetObjectAt(i)->GetFileName());
        }
    }
    return names;
}

// The names a query selects; "null" marks a null result.
std::vector<std::string> Query(const CIDFManager& manager, const char* key, int kind) {
    // kind is an int so that rows can pass values outside the enum, such as 4 and -1. The list
    // belongs to the caller, and unique_ptr deletes it.
    const std::unique_ptr<CImageObjList> list(
        manager.GetObjList(key, static_cast<CIDFManager::KeyType>(kind)));
    return list ? Names(list.get()) : std::vector<std::string>{"null"};
}

// The constructor with a path reads that file at once and takes a missing one as an empty
// catalogue. Saved without records, the file is just the count 0 in four bytes.
TEST(IDFManager, MissingFileGivesAnEmptyCatalogueThatWriteCreates) {
    TempDir dir;
    const std::string path = dir.File("new.idf");
    CIDFManager manager(path.c_str());
    EXPECT_EQ(manager.GetObjList()->GetSize(), 0);
    EXPECT_STREQ(manager.GetIDFName(), path.c_str());
    ASSERT_EQ(manager.Write(), 1);
    EXPECT_EQ(ReadFile(path), std::string(4, '\0'));
}

TEST(IDFManager, NoNameMeansNoReadAndNoWrite) {
    CIDFManager manager;
    EXPECT_STREQ(manager.GetIDFName(), "");
    EXPECT_EQ(manager.Read(), 0);
    EXPECT_EQ(manager.Write(), 0);
}

TEST(IDFManager, LongNameIsCutToTheBuffer) {
    const std::string longName(400, 'n');
    CIDFManager manager(longName.c_str());
    EXPECT_EQ(std::string(manager.GetIDFName()), longName.substr(0, 260));
}

// Read adds to what is held: the constructor reads two records and the second read makes four. A
// failed read has two forms, both returning 0: a file of the wrong length empties the manager,
// while a missing file leaves c.bin in place.
TEST(IDFManager, ReadingTwiceDoublesAndABadFileEmptiesTheManager) {
    TempDir dir;
    const std::string path = dir.File("cat.idf");
    {
        CIDFManager writer(path.c_str());
        Fill(writer, {{.file = "a.bin"}, {.file = "b.bin"}});
        ASSERT_EQ(writer.Write(), 1);
    }
    CIDFManager manager(path.c_str());
    ASSERT_EQ(manager.GetObjList()->GetSize(), 2);
    ASSERT_EQ(manager.Read(), 1);
    EXPECT_EQ(Names(manager.GetObjList()),
              (std::vector<std::string>{"a.bin", "b.bin", "a.bin", "b.bin"}));

    WriteFile(path, ReadFile(path) + "x");
    EXPECT_EQ(manager.Read(), 0);
    EXPECT_EQ(manager.GetObjList()->GetSize(), 0);

    std::filesystem::remove(path);
    Fill(manager, {{.file = "c.bin"}});
    EXPECT_EQ(manager.Read(), 0);
    EXPECT_EQ(manager.GetObjList()->GetSize(), 1);
}

// A record whose every byte is a letter has no terminator in any text field;
// each text is cut to its field, so queries and getters stay in the record.
TEST(IDFManager, TextsFillingTheirFieldsInTheFileAreCutToTheField) {
    TempDir dir;
    // The length 4 is given because the count holds zero bytes, which would otherwise end the text
    // after its first byte.
    const std::string path =
        WriteFile(dir.File("full.idf"), std::string("\x01\0\0\0", 4) + std::string(1940, 'A'));
    CIDFManager manager(path.c_str());
    ASSERT_EQ(manager.GetObjList()->GetSize(), 1);
    const CImageObject* record = manager.GetObjList()->GetObjectAt(0);
    EXPECT_EQ(std::string(record->GetFileName()), std::string(260, 'A'));
    EXPECT_EQ(std::string(record->GetVersion()), std::string(128, 'A'));
    EXPECT_EQ(std::string(record->GetSwitchModel()), std::string(128, 'A'));
    // A row of letters is no valid version, so the version query selects nothing. The media text
    // is cut to 64 characters, and a key of that length equals it.
    EXPECT_EQ(Query(manager, "11.2", CIDFManager::KT_VERSION), std::vector<std::string>{"null"});
    EXPECT_EQ(Query(manager, "C2900", CIDFManager::KT_FAMILY), std::vector<std::string>{"null"});
    EXPECT_EQ(Query(manager, std::string(64, 'A').c_str(), CIDFManager::KT_MEDIA),
              std::vector<std::string>{std::string(260, 'A')});
}

TEST(IDFManager, LookupAndDeleteTakeTheFirstRecordOfAName) {
    CIDFManager manager;
    Fill(manager, {{.file = "a.bin", .size = 1}, {.file = "b.bin"}, {.file = "a.bin", .size = 2}});
    // The lookup drops the directories, here parted by backslashes, and compares the name with its
    // case.
    EXPECT_EQ(manager.GetImageObject("C:\\images\\a.bin")->GetSize(), 1u);
    EXPECT_EQ(manager.GetImageObject("A.BIN"), nullptr);

    manager.Delete("missing.bin");
    EXPECT_EQ(manager.GetObjList()->GetSize(), 3);
    manager.Delete("a.bin");
    EXPECT_EQ(Names(manager.GetObjList()), (std::vector<std::string>{"b.bin", "a.bin"}));
    EXPECT_EQ(manager.GetImageObject("a.bin")->GetSize(), 2u);
    manager.Delete("a.bin");
    EXPECT_EQ(Names(manager.GetObjList()), (std::vector<std::string>{"b.bin"}));
}

// The same image added twice gives two records, as Add does not look for duplicates. A file
// without a header block and a null parser both return 0 and add nothing.
TEST(IDFManager, AddingFromAnImageKeepsEveryRecordAndRefusesNoBlock) {
    TempDir dir;
    const std::string image = WriteFile(dir.File("img.bin"), vexlo::test::MakeBlock());
    const std::string plain = WriteFile(dir.File("plain.bin"), "no block here");
    CIDFManager manager;
    EXPECT_EQ(manager.Add(image.c_str(), ParseKelImageHdr), 1);
    EXPECT_EQ(manager.Add(image.c_str(), ParseKelImageHdr), 1);
    EXPECT_EQ(manager.Add(plain.c_str(), ParseKelImageHdr), 0);
    EXPECT_EQ(manager.Add(image.c_str(), nullptr), 0);
    ASSERT_EQ(manager.GetObjList()->GetSize(), 2);
    EXPECT_STREQ(manager.GetObjList()->GetObjectAt(0)->GetVersion(), "11.2(8)B");
}

TEST(IDFManager, CopiesOwnRecordsOfTheirOwn) {
    CIDFManager manager;
    Fill(manager, {{.file = "a.bin"}});
    CIDFManager copy(manager);
    CIDFManager assigned;
    assigned = manager;
    // Emptying the source first makes the lookups below fail if a copy shared its records; the
    // last check shows that the two copies do not share with each other either.
    manager.DeleteAll();
    ASSERT_NE(copy.GetImageObject("a.bin"), nullptr);
    ASSERT_NE(assigned.GetImageObject("a.bin"), nullptr);
    EXPECT_NE(copy.GetImageObject("a.bin"), assigned.GetImageObject("a.bin"));
}

// Kinds 0 to 3 are real and 4 is none. Without records even a size query returns null, whereas a
// catalogue with records gives a list, if perhaps an empty one.
TEST(IDFManager, EmptyManagerSelectsNothing) {
    CIDFManager manager;
    for (int kind = 0; kind < 5; ++kind) {
        EXPECT_EQ(manager.GetObjList("11.2", static_cast<CIDFManager::KeyType>(kind)), nullptr);
    }
    EXPECT_EQ(manager.GetObjListBySize(100, 100), nullptr);
}

struct QueryCase {
    const char* name;
    const char* key;
    int kind;
    std::vector<std::string> expected;
};

class IDFManagerQuery : public testing::TestWithParam<QueryCase> {
  protected:
    static void SetUpTestSuite() {
        TempDir dir;
        // F1 stands in two lines, and a record of family F1 goes by the first: M1 selects it and
        // M9 does not. No line names the whole text "F2,F3", so v112 is left out for M3 although
        // F3 is among its families.
        const std::string map =
            WriteFile(dir.File("PF2DMMap.ini"), "F1,F2 = M1,M2\nF3 = M3\nF1 = M9\n");
        ASSERT_EQ(GetPF2DMMapMngr()->LoadMappings(map.c_str()), 1);
    }
    static void TearDownTestSuite() { GetPF2DMMapMngr()->FreeMappings(); }

    void SetUp() override {
        Fill(m_manager,
             {
                 {.file = "v111", .version = "11.1", .family = "F1", .media = "flash"},
                 {.file = "v112", .version = "11.2", .family = "F2,F3", .media = "Flash"},
                 {.file = "v120", .version = "12.0(3)", .family = "F3", .media = "rom"},
                 {.file = "bad", .version = "junk", .family = "F4", .media = ""},
             });
    }

    CIDFManager m_manager;
};

TEST_P(IDFManagerQuery, SelectsTheRecordsOfTheKey) {
    EXPECT_EQ(Query(m_manager, GetParam().key, GetParam().kind), GetParam().expected);
}

// A version key selects records strictly above it: 11.2 leaves out v112 itself, and 12.0(3), the
// highest here, gives null. The version junk is not selected even by 1.0, and a key with a blank,
// "12.0 (3)", selects nothing. The empty media key is a real key and finds the record with empty
// media.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IDFManagerQuery,
    testing::Values(
        QueryCase{.name = "VersionAbove112", .key = "11.2", .kind = 0, .expected = {"v120"}},
        QueryCase{.name = "VersionAboveAll", .key = "12.0(3)", .kind = 0, .expected = {"null"}},
        QueryCase{.name = "VersionBelowAll",
                  .key = "1.0",
                  .kind = 0,
                  .expected = {"v111", "v112", "v120"}},
        QueryCase{.name = "VersionKeyInvalid", .key = "12.0 (3)", .kind = 0, .expected = {"null"}},
        QueryCase{
            .name = "FamilyAmongSeveral", .key = "F3", .kind = 1, .expected = {"v112", "v120"}},
        QueryCase{.name = "FamilyUnknown", .key = "F9", .kind = 1, .expected = {"null"}},
        QueryCase{
            .name = "DeviceModelFirstMappingOnly", .key = "M1", .kind = 2, .expected = {"v111"}},
        QueryCase{
            .name = "DeviceModelOfLaterMapping", .key = "M9", .kind = 2, .expected = {"null"}},
        QueryCase{
            .name = "DeviceModelWholeFamilyText", .key = "M3", .kind = 2, .expected = {"v120"}},
        QueryCase{.name = "MediaCaseSensitive", .key = "flash", .kind = 3, .expected = {"v111"}},
        QueryCase{.name = "MediaEmpty", .key = "", .kind = 3, .expected = {"bad"}},
        QueryCase{.name = "KindOutOfRange", .key = "flash", .kind = 4, .expected = {"null"}},
        QueryCase{.name = "KindNegative", .key = "flash", .kind = -1, .expected = {"null"}}),
    kestrin::test::CaseName());

// A TEST_F on a parameterized fixture runs without a row, so it must not call GetParam().
TEST_F(IDFManagerQuery, NullKeySelectsNothing) {
    EXPECT_EQ(m_manager.GetObjList(nullptr, CIDFManager::KT_MEDIA), nullptr);
}

struct SizeCase {
    const char* name;
    unsigned long limit0;
    unsigned long limit1;
    std::vector<std::string> expected;
};

class IDFManagerBySize : public testing::TestWithParam<SizeCase> {};

TEST_P(IDFManagerBySize, FirstLimitForUncompressedSecondForAll) {
    CIDFManager manager;
    Fill(manager,
         {{.file = "plain", .size = 5000, .mode = 0}, {.file = "packed", .size = 5000, .mode = 1}});
    const std::unique_ptr<CImageObjList> list(
        manager.GetObjListBySize(GetParam().limit0, GetParam().limit1));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Names(list.get()), GetParam().expected);
}

// A record of mode 0 is taken when its size is within either limit, one of mode 1 only within the
// second. At 5000 bytes, limits 1000 and 6000 take both, while 6000 and 1000 take plain alone.
// Limits are inclusive.
INSTANTIATE_TEST_SUITE_P(
    Limits, IDFManagerBySize,
    testing::Values(
        SizeCase{.name = "NoneFits", .limit0 = 0, .limit1 = 0, .expected = {}},
        SizeCase{.name = "FirstLimit", .limit0 = 6000, .limit1 = 1000, .expected = {"plain"}},
        SizeCase{
            .name = "SecondLimit", .limit0 = 1000, .limit1 = 6000, .expected = {"plain", "packed"}},
        SizeCase{.name = "FirstLimitInclusive", .limit0 = 5000, .limit1 = 0, .expected = {"plain"}},
        SizeCase{.name = "SecondLimitInclusive",
                 .limit0 = 0,
                 .limit1 = 5000,
                 .expected = {"plain", "packed"}}),
    kestrin::test::CaseName());

// Lowers the file size limit so that writes past it fail, as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Has to come before the lower limit: a write past it raises SIGXFSZ, which ends the
        // process by default. With the signal ignored, the write fails with an error instead.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        // Only the soft limit goes down; the hard limit stays, so the destructor may raise the
        // soft one again.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

  private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST(IDFManager, FailedSaveLeavesTheFormerCatalogue) {
    TempDir dir;
    const std::string path = dir.File("cat.idf");
    CIDFManager manager(path.c_str());
    Fill(manager, {{.file = "a.bin"}});
    ASSERT_EQ(manager.Write(), 1);
    const std::string former = ReadFile(path);

    Fill(manager, {{.file = "b.bin"}, {.file = "c.bin"}});
    {
        // One record takes 4 + 1940 = 1944 bytes and would fit; three take 5824 and do not.
        const FileSizeLimit limit(3000);
        EXPECT_EQ(manager.Write(), 0);
    }
    EXPECT_EQ(ReadFile(path), former);
    // The directory holds just the catalogue, so the failed save left no partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);

    // The manager kept its three records through the failure, so the same call succeeds once the
    // limit is back.
    ASSERT_EQ(manager.Write(), 1);
    EXPECT_EQ(ReadFile(path).size(), 4u + 3 * 1940);
}

// The missing path just gives an empty manager; the save then fails because Write does not create
// directories.
TEST(IDFManager, SaveIntoAMissingDirectoryFails) {
    TempDir dir;
    const std::string path = dir.File("no/such/cat.idf");
    CIDFManager manager(path.c_str());
    EXPECT_EQ(manager.Write(), 0);
}

}  // namespace
