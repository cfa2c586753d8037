/*
 * Runs table file texts through both map managers and checks what a lookup finds afterwards. The
 * parameterised tests write a text into a temporary directory, load it through the Table
 * interface, then compare the result of the load, 1 or 0, and the values found. Texts that both
 * managers must treat alike run on both, while texts that depend on a manager's line length name
 * the manager they are for. The last two tests go past the interface to the key types, copies and
 * length limits of the PF2DM classes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CaseName.h"
#include "Key2DescMapMngr.h"
#include "TempDir.h"
#include "vexlo/PF2DMMapMngr.h"

namespace {

using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::TempDir;
using kestrin::test::WriteFile;

// The two table files share their line syntax; each is reached through this.
class Table {
  public:
    // MakeTable hands out a unique_ptr to this base, so deleting through it must reach the derived
    // destructor and free the manager inside.
    virtual ~Table() = default;
    virtual int Load(const char* path) = 0;
    // The value of the first entry whose key is the name, or nothing.
    virtual std::optional<std::string> Lookup(const char* name) const = 0;
};

class Key2DescTable : public Table {
  public:
    int Load(const char* path) override { return m_table.LoadMappings(path); }
    // A null entry becomes nullopt, which keeps a missing key apart from a key with an empty
    // value: "K =" must give "" and not nothing. The text is copied into a string, so the result
    // does not depend on the entry afterwards.
    std::optional<std::string> Lookup(const char* name) const override {
        const CKey2DescMapObject* entry = m_table.GetMapObject(name);
        return entry == nullptr ? std::nullopt
                                : std::optional<std::string>(entry->GetDescription());
    }

  private:
    CKey2DescMapMngr m_table;
};

class PF2DMTable : public Table {
  public:
    int Load(const char* path) override { return m_map.LoadMappings(path); }
    std::optional<std::string> Lookup(const char* name) const override {
        // KT_PF_NAME searches the text left of the equals sign, which makes this lookup match the
        // one by key in Key2DescTable. KT_DM_NAME would search the values instead.
        CPF2DMMapObject* mapping = m_map.GetMapObject(name, CPF2DMMapMngr::KT_PF_NAME);
        return mapping == nullptr ? std::nullopt
                                  : std::optional<std::string>(mapping->GetDeviceModels());
    }

  private:
    CPF2DMMapMngr m_map;
};

// True selects the Key2Desc manager. The name generator of the Lines suite reads the flag the same
// way, so the two must change together.
std::unique_ptr<Table> MakeTable(bool key2desc) {
    if (key2desc) {
        return std::make_unique<Key2DescTable>();
    }
    return std::make_unique<PF2DMTable>();
}

// One text, the result its load must give, and the lookups to make afterwards. A nullopt in
// lookups means that the key must not be found.
struct LineCase {
    const char* name;
    std::string content;
    int result;
    std::vector<std::pair<const char*, std::optional<std::string>>> lookups;
};

// The bool picks the manager and the LineCase the text, so a new row is checked against both
// managers.
class TableFileLines : public testing::TestWithParam<std::tuple<bool, LineCase>> {};

// The lookups run even where the load must return 0. A line that is not an entry ends the load,
// but the entries read before it stay in the table.
TEST_P(TableFileLines, LoadsTheEntriesOfTheLines) {
    const auto& [key2desc, c] = GetParam();
    TempDir dir;
    const std::string path = WriteFile(dir.File("table.ini"), c.content);
    const std::unique_ptr<Table> table = MakeTable(key2desc);
    EXPECT_EQ(table->Load(path.c_str()), c.result);
    for (const auto& [name, value] : c.lookups) {
        EXPECT_EQ(table->Lookup(name), value) << name;
    }
}

// Differs from an optional holding "", which is what a key with an empty value gives.
const std::optional<std::string> kNone;

// Bool() times eleven rows gives 22 tests. A line splits at its first equals sign and both parts
// lose their outer blanks, so "KEY = first = second" gives KEY and "first = second". A "#" starts
// a comment where it is the first character after any blanks; in "A = x # y" it belongs to the
// value. "[section]" holds no equals sign, so the load stops there with 0: A and B are kept and C
// is never read. A line holding just a carriage return counts as blank.
INSTANTIATE_TEST_SUITE_P(
    Lines, TableFileLines,
    testing::Combine(
        testing::Bool(),
        testing::Values(
            LineCase{.name = "CommentsAndBlanks",
                     .content = "# c\n\n   \n\t # indented\n",
                     .result = 1,
                     .lookups = {{"#", kNone}, {"", kNone}}},
            LineCase{.name = "FurtherEqualsBelongToTheValue",
                     .content = "KEY = first = second\n",
                     .result = 1,
                     .lookups = {{"KEY", "first = second"}}},
            LineCase{
                .name = "NoSpaces", .content = "X=A=B", .result = 1, .lookups = {{"X", "A=B"}}},
            LineCase{
                .name = "EmptyValue", .content = "K =   \n", .result = 1, .lookups = {{"K", ""}}},
            LineCase{.name = "EmptyKey",
                     .content = "  = value\n",
                     .result = 1,
                     .lookups = {{"", "value"}}},
            LineCase{.name = "CaseSensitive",
                     .content = "IP = x\n",
                     .result = 1,
                     .lookups = {{"ip", kNone}, {"IP", "x"}}},
            LineCase{.name = "DuplicateKeysFirstWins",
                     .content = "K = one\nK = two\n",
                     .result = 1,
                     .lookups = {{"K", "one"}}},
            LineCase{.name = "SectionEndsTheLoad",
                     .content = "A = 1\nB = 2\n[section]\nC = 3\n",
                     .result = 0,
                     .lookups = {{"A", "1"}, {"B", "2"}, {"C", kNone}}},
            LineCase{.name = "FirstLineMalformed",
                     .content = "garbage\nA = 1\n",
                     .result = 0,
                     .lookups = {{"A", kNone}}},
            LineCase{.name = "CarriageReturns",
                     .content = "A = 1\r\n\r\nB=2\r\n",
                     .result = 1,
                     .lookups = {{"A", "1"}, {"B", "2"}}},
            LineCase{.name = "HashInsideALine",
                     .content = "A = x # y\n",
                     .result = 1,
                     .lookups = {{"A", "x # y"}}})),
    [](const auto& row) {
        // The prefix is needed because Combine uses each row name twice, and gtest wants the names
        // within a suite to be unique.
        return std::string(std::get<0>(row.param) ? "Key2Desc_" : "PF2DMMap_") +
               std::get<1>(row.param).name;
    });

class TableFileMissing : public testing::TestWithParam<bool> {};

// The good load comes first so that there is an entry to lose: a failed open must also drop what
// an earlier load left behind. Without the ASSERT, a table that had never held A would pass the
// lookup too. A null path must give 0 like a missing file.
TEST_P(TableFileMissing, GivesAnEmptyTable) {
    TempDir dir;
    const std::string path = WriteFile(dir.File("table.ini"), "A = 1\n");
    const std::unique_ptr<Table> table = MakeTable(GetParam());
    ASSERT_EQ(table->Load(path.c_str()), 1);
    EXPECT_EQ(table->Load(dir.File("missing.ini").c_str()), 0);
    EXPECT_EQ(table->Lookup("A"), kNone);
    EXPECT_EQ(table->Load(nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, TableFileMissing, testing::Bool());

// Unlike LineCase, a row names its manager, because the two read pieces of different lengths.
struct PieceCase {
    const char* name;
    bool key2desc;
    std::string content;
    int result;
    const char* key;
    std::optional<std::string> value;
};

class TableFilePieces : public testing::TestWithParam<PieceCase> {};

// The rest of an overlong line is treated as a line of its own, so it can add an entry or end the
// load.
TEST_P(TableFilePieces, LongLinesAreReadInPieces) {
    const PieceCase& c = GetParam();
    TempDir dir;
    const std::string path = WriteFile(dir.File("table.ini"), c.content);
    const std::unique_ptr<Table> table = MakeTable(c.key2desc);
    EXPECT_EQ(table->Load(path.c_str()), c.result);
    EXPECT_EQ(table->Lookup(c.key), c.value);
}

// Key2Desc reads 1152 characters at a time and PF2DMMap 640. In the RestHoldsAnEntry rows the "#"
// and its filler fill one piece exactly (1 + 1151 and 1 + 639), so "B = 2" starts the next piece
// and is loaded. In the cut rows "K = " and the value also fill a piece (4 + 1148 and 4 + 636);
// the value is then cut to 1024 or 512 characters, and the line end left over counts as a blank
// line, so the result stays 1. The lengths here must follow any change of those limits.
INSTANTIATE_TEST_SUITE_P(Lines, TableFilePieces,
                         testing::Values(
                             // 1152 characters of comment, then 48 that hold no "=".
                             PieceCase{.name = "Key2DescLongComment",
                                       .key2desc = true,
                                       .content = "A = 1\n#" + std::string(1199, 'c') + "\n",
                                       .result = 0,
                                       .key = "A",
                                       .value = "1"},
                             PieceCase{.name = "Key2DescRestHoldsAnEntry",
                                       .key2desc = true,
                                       .content = "#" + std::string(1151, 'c') + "B = 2\n",
                                       .result = 1,
                                       .key = "B",
                                       .value = "2"},
                             PieceCase{.name = "Key2DescDescriptionCut",
                                       .key2desc = true,
                                       .content = "K = " + std::string(1148, 'd') + "\n",
                                       .result = 1,
                                       .key = "K",
                                       .value = std::string(1024, 'd')},
                             PieceCase{.name = "PF2DMMapLongComment",
                                       .key2desc = false,
                                       .content = "A = 1\n#" + std::string(700, 'c') + "\n",
                                       .result = 0,
                                       .key = "A",
                                       .value = "1"},
                             PieceCase{.name = "PF2DMMapRestHoldsAnEntry",
                                       .key2desc = false,
                                       .content = "#" + std::string(639, 'c') + "B = 2\n",
                                       .result = 1,
                                       .key = "B",
                                       .value = "2"},
                             PieceCase{.name = "PF2DMMapModelsCut",
                                       .key2desc = false,
                                       .content = "K = " + std::string(636, 'm') + "\n",
                                       .result = 1,
                                       .key = "K",
                                       .value = std::string(512, 'm')}),
                         kestrin::test::CaseName());

TEST(PF2DMMapMngr, LooksUpByEitherListAndLoadsReplace) {
    TempDir dir;
    const std::string path = WriteFile(
        dir.File("PF2DMMap.ini"), "# comment\n\n   \nFAMILY1,FAMILY2 = MODEL1,MODEL2\nF3 = M3\n");
    CPF2DMMapMngr map(path.c_str());
    ASSERT_EQ(map.GetObjList()->GetSize(), 2);
    // FAMILY2 stands second in its list, so this shows that the whole list is searched and not
    // just its start. The object found still carries the full text of the left side.
    CPF2DMMapObject* first = map.GetMapObject("FAMILY2", CPF2DMMapMngr::KT_PF_NAME);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetPFName(), "FAMILY1,FAMILY2");
    EXPECT_EQ(map.GetMapObject("MODEL1", CPF2DMMapMngr::KT_DM_NAME), first);
    EXPECT_EQ(map.GetMapObject("MODEL1", CPF2DMMapMngr::KT_PF_NAME), nullptr);
    // A key type that is neither of the two must find nothing rather than fall back to one of the
    // lists.
    EXPECT_EQ(map.GetMapObject("FAMILY2", static_cast<CPF2DMMapMngr::KeyType>(2)), nullptr);

    // Loading the same file again must leave 2 objects and not 4, since a load replaces the old
    // entries.
    ASSERT_EQ(map.LoadMappings(path.c_str()), 1);
    EXPECT_EQ(map.GetObjList()->GetSize(), 2);

    // The copy is made before the original is emptied. Finding F3 in it afterwards shows that it
    // holds objects of its own.
    CPF2DMMapMngr copy(map);
    map.FreeMappings();
    EXPECT_EQ(map.GetMapObject("F3", CPF2DMMapMngr::KT_PF_NAME), nullptr);
    ASSERT_NE(copy.GetMapObject("F3", CPF2DMMapMngr::KT_PF_NAME), nullptr);
    // Assigning to the emptied map covers the other direction: it must be filled again from the
    // copy.
    map = copy;
    EXPECT_STREQ(map.GetMapObject("M3", CPF2DMMapMngr::KT_DM_NAME)->GetPFName(), "F3");

    CPF2DMMapMngr empty;
    EXPECT_EQ(empty.GetMapObject("F3", CPF2DMMapMngr::KT_PF_NAME), nullptr);
}

// The 200 character name is cut to its first 128, while the models fit and stay whole. "M2" must
// match although a blank follows the comma in the list.
TEST(PF2DMMapObject, CutsLongTextsAndCopiesWhole) {
    const std::string longName(200, 'p');
    CPF2DMMapObject mapping(longName.c_str(), "M1, M2");
    EXPECT_EQ(std::string(mapping.GetPFName()), longName.substr(0, 128));
    EXPECT_NE(mapping.IsInDeviceModelList("M2"), 0);
    // Starts from an empty object, so the texts compared after the assignment can have come from
    // mapping alone.
    CPF2DMMapObject copy;
    EXPECT_STREQ(copy.GetPFName(), "");
    copy = mapping;
    EXPECT_STREQ(copy.GetDeviceModels(), "M1, M2");
}

}  // namespace
