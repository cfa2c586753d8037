/*
 * Checks the text helpers and the pointer list that the library builds on. The strip and list
 * lookups run from tables of rows; the list class has one test that carries its state from step to
 * step.
 */
#include <gtest/gtest.h>

#include <string>

#include "CaseName.h"
#include "seqlist/Seqlist.h"
#include "tavik/tavik.h"

namespace {

using kestrin::test::PrintTo;  // gtest prints each row as its name

struct StripCase {
    const char* name;
    const char* text;
    const char* leading;
    const char* trailing;
    const char* both;
};

class TavikStrip : public testing::TestWithParam<StripCase> {};

TEST_P(TavikStrip, RemovesBlanksAndLineEnds) {
    std::string leading = GetParam().text;
    // The functions change the text in place, so each gets a string with storage of its own.
    std::string trailing = leading;
    std::string both = leading;
    StripLeading(leading.data());
    StripTrailing(trailing.data());
    StripBlanks(both.data());
    // Compared as C strings, because a change made through data() leaves the size of the
    // std::string as it was.
    EXPECT_STREQ(leading.c_str(), GetParam().leading);
    EXPECT_STREQ(trailing.c_str(), GetParam().trailing);
    EXPECT_STREQ(both.c_str(), GetParam().both);
}

INSTANTIATE_TEST_SUITE_P(Texts, TavikStrip,
                         testing::Values(StripCase{"Plain", "a b", "a b", "a b", "a b"},
                                         StripCase{"Around", " \ta b \r\n", "a b \r\n", " \ta b",
                                                   "a b"},
                                         StripCase{"OnlyBlanks", "  \t\n", "", "", ""},
                                         StripCase{"Empty", "", "", "", ""}),
                         kestrin::test::CaseName());

struct ListCase {
    const char* name;
    const char* list;
    const char* item;
    int expected;
};

class TavikIsInList : public testing::TestWithParam<ListCase> {};

TEST_P(TavikIsInList, MatchesWholeEntries) {
    EXPECT_EQ(IsInList(GetParam().list, GetParam().item, ','), GetParam().expected);
}

// An item must equal one whole entry: "A" is not in "AB,C", and "A,B" is not in itself, as it is
// cut at the comma. Blanks around an entry are ignored, so "A , B" holds "B". The gap in "A,,B"
// counts as an empty entry and matches "".
INSTANTIATE_TEST_SUITE_P(
    Lists, TavikIsInList,
    testing::Values(ListCase{"Single", "A", "A", 1}, ListCase{"Last", "A,B,C", "C", 1},
                    ListCase{"BlanksAroundEntries", "A , B", "B", 1},
                    ListCase{"Prefix", "AB,C", "A", 0}, ListCase{"Case", "A,B", "b", 0},
                    ListCase{"WholeListIsNoEntry", "A,B", "A,B", 0},
                    ListCase{"EmptyEntry", "A,,B", "", 1}, ListCase{"EmptyList", "", "A", 0}),
    kestrin::test::CaseName());

TEST(Seqlist, KeepsOrderRemovesAndCopiesIntoStorageOfItsOwn) {
    int a = 0;
    int b = 0;
    int c = 0;
    CSeqlist list;
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_NE(list.Add(&a), 0);
    list.Add(&b);
    list.Add(&c);
    // Takes out &b, so &c moves from index 2 to index 1.
    list.RemoveAt(1, 1);
    ASSERT_EQ(list.GetSize(), 2);
    EXPECT_EQ(list.GetAt(1), &c);

    CSeqlist copy(list);
    // Writing to the source after the copy shows that the two do not share storage.
    list[0] = &b;
    EXPECT_EQ(copy[0], &a);
    CSeqlist assigned;
    assigned = copy;
    copy.RemoveAll();
    EXPECT_EQ(copy.GetSize(), 0);
    EXPECT_EQ(assigned.GetSize(), 2);
}

}  // namespace
