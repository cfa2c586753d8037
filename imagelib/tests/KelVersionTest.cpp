/*
 * Checks CKelVersion, which reads texts such as "11.2(8)B" into a major number, a fractional minor
 * number and a release number, then compares and displays them. The tables feed parsing, every
 * operator in its three operand forms, and the two-decimal display. A release of -1 stands for a
 * text without parentheses. The default version and the display text are static, so tests that
 * touch them have to mind what they leave behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vexlo/KelVersion.h"

namespace {

// The minor number a leading value gives: its single-precision fraction.
float MinorOf(float leading) {
    // Expected values must go through the same float arithmetic to be equal exactly: 11.2F minus
    // 11 is about 0.1999998, which is not the float 0.2F.
    return leading - std::trunc(leading);
}

struct ParseCase {
    const char* text;
    int valid;
    int major = 0;
    float leading = 0.0F;
    float release = -1.0F;
};

class KelVersionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(KelVersionParse, ChecksAndReadsTheText) {
    const ParseCase& c = GetParam();
    // The starting numbers are unlike those in the table, so a refused text can be seen to leave
    // them alone, and a valid text without a release to reset the 7 to -1.
    CKelVersion out("99.5(7)");
    EXPECT_EQ(CKelVersion::IsValidSyntax(c.text), c.valid);
    ASSERT_EQ(CKelVersion::ParseKelString(c.text, &out), c.valid);
    if (c.valid == 0) {
        EXPECT_EQ(out.GetMajorNumber(), 99);
        EXPECT_EQ(out.GetReleaseNumber(), 7.0F);
        return;
    }
    EXPECT_EQ(out.GetMajorNumber(), c.major);
    EXPECT_EQ(out.GetMinorNumber(), MinorOf(c.leading));
    EXPECT_EQ(out.GetReleaseNumber(), c.release);
}

const float kInf = INFINITY;

// Reading stops at the first character that does not continue the number: "1.2.3" gives 1.2 and
// "1.5e" gives 1.5. The letter d works as an exponent like e, so "2d2" is 200. The major number
// must be at least 1 and fit an int: 2147483520 is the largest float below 2^31, and 2147483648 is
// refused. A release must be above 0 but may overflow to infinity. A space, comma, minus sign or
// non-ASCII byte makes these texts invalid.
INSTANTIATE_TEST_SUITE_P(
    Texts, KelVersionParse,
    testing::Values(
        ParseCase{.text = "11.2(8)B", .valid = 1, .major = 11, .leading = 11.2F, .release = 8},
        ParseCase{.text = "10.3(13a)", .valid = 1, .major = 10, .leading = 10.3F, .release = 13},
        ParseCase{.text = "12.0", .valid = 1, .major = 12, .leading = 12.0F},
        ParseCase{.text = "12.0(5)X1", .valid = 1, .major = 12, .leading = 12.0F, .release = 5},
        ParseCase{.text = "11.2(8.1)", .valid = 1, .major = 11, .leading = 11.2F, .release = 8.1F},
        ParseCase{.text = "1e3(4)", .valid = 1, .major = 1000, .leading = 1000.0F, .release = 4},
        ParseCase{.text = "2d2", .valid = 1, .major = 200, .leading = 200.0F},
        ParseCase{.text = "1.5e", .valid = 1, .major = 1, .leading = 1.5F},
        ParseCase{.text = "11.2)", .valid = 1, .major = 11, .leading = 11.2F},
        ParseCase{.text = "11.2abc", .valid = 1, .major = 11, .leading = 11.2F},
        ParseCase{.text = "1.2.3", .valid = 1, .major = 1, .leading = 1.2F},
        ParseCase{.text = "1(1e999)", .valid = 1, .major = 1, .leading = 1.0F, .release = kInf},
        ParseCase{.text = "2147483520", .valid = 1, .major = 2147483520, .leading = 2147483520.0F},
        ParseCase{.text = "", .valid = 0}, ParseCase{.text = "0.9", .valid = 0},
        ParseCase{.text = "(3)", .valid = 0}, ParseCase{.text = "abc", .valid = 0},
        ParseCase{.text = "11.2(0)", .valid = 0}, ParseCase{.text = "11.2()", .valid = 0},
        ParseCase{.text = "11.2(x)", .valid = 0}, ParseCase{.text = "11.2(3", .valid = 0},
        ParseCase{.text = ")11.2(3", .valid = 0},
        ParseCase{.text = "11.2(0.0000001e-0)", .valid = 0},
        ParseCase{.text = "12.0(5)Q(1)", .valid = 0}, ParseCase{.text = "11.2(8))", .valid = 0},
        ParseCase{.text = "12.0 (5)", .valid = 0}, ParseCase{.text = "12.0-1", .valid = 0},
        ParseCase{.text = "11,2", .valid = 0}, ParseCase{.text = "11.2(8)\xE9", .valid = 0},
        ParseCase{.text = "2147483648", .valid = 0}, ParseCase{.text = "1e999", .valid = 0}));

struct CompareCase {
    const char* left;
    const char* op;
    const char* right;
    int expected;
};

// The operator named by op, for operands of any of the three forms.
template <typename Left, typename Right>
int Apply(const std::string& op, const Left& l, const Right& r) {
    if (op == "==")
        return l == r;
    if (op == "!=")
        return l != r;
    if (op == "<")
        return l < r;
    if (op == "<=")
        return l <= r;
    if (op == ">")
        return l > r;
    // Any other text for op ends up here as well, so a mistyped operator in the table would be
    // tested as >=.
    return l >= r;
}

class KelVersionCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(KelVersionCompare, EveryFormOfTheOperatorAgrees) {
    const CompareCase& c = GetParam();
    const CKelVersion left(c.left);
    const CKelVersion right(c.right);
    EXPECT_EQ(Apply(c.op, left, right), c.expected) << "version, version";
    EXPECT_EQ(Apply(c.op, left, c.right), c.expected) << "version, text";
    EXPECT_EQ(Apply(c.op, c.left, right), c.expected) << "text, version";
}

// The part after the point is a decimal fraction, not a counter: 11.1 equals 11.10, and 11.10 is
// below 11.9. A missing release counts as -1 and so sorts before (1), while letters after the
// parentheses are ignored. Invalid texts compare as equal to each other and below 1.0.
INSTANTIATE_TEST_SUITE_P(
    Relations, KelVersionCompare,
    testing::Values(CompareCase{"11.1", "==", "11.10", 1}, CompareCase{"11.1", "==", "11.100", 1},
                    CompareCase{"11.10", "<", "11.9", 1}, CompareCase{"11.9", "<", "11.10", 0},
                    CompareCase{"11.2", "<", "11.2(1)", 1},
                    CompareCase{"11.2(8)", "==", "11.2(8)B", 1},
                    CompareCase{"11.2(8)", "!=", "11.2(9)", 1},
                    CompareCase{"11.0", "!=", "11.0", 0}, CompareCase{"11.0", ">", "10.0", 1},
                    CompareCase{"10.0", "<", "11.0", 1}, CompareCase{"10.0", ">", "11.0", 0},
                    CompareCase{"11.0", "<=", "11.0", 1}, CompareCase{"11.0", "<=", "12.0", 1},
                    CompareCase{"12.0", "<=", "11.0", 0}, CompareCase{"12.0", ">=", "12.0(1)", 0},
                    CompareCase{"12.1", ">=", "12.0(1)", 1},
                    CompareCase{"13.0", ">", "12.9(99)", 1}, CompareCase{"1.0", ">", "junk", 1},
                    CompareCase{"junk", "==", "", 1}));

struct DisplayCase {
    const char* text;
    const char* display;
};

class KelVersionDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(KelVersionDisplay, WritesTwoDecimals) {
    EXPECT_STREQ(CKelVersion(GetParam().text).GetDisplayVersion(), GetParam().display);
}

// Major and minor are rounded as one number, so 9.999 shows as 10.00. The release 8.125 lies
// exactly halfway and goes up to 8.13.
INSTANTIATE_TEST_SUITE_P(
    Texts, KelVersionDisplay,
    testing::Values(DisplayCase{"11.2(8)B", "11.20 (8.00)"},
                    DisplayCase{"10.3(13a)", "10.30 (13.00)"}, DisplayCase{"12.0", "12.00"},
                    DisplayCase{"11.2(8.1)", "11.20 (8.10)"}, DisplayCase{"11.1", "11.10"},
                    DisplayCase{"11.10", "11.10"}, DisplayCase{"1(0.05)", "1.00 (0.05)"},
                    DisplayCase{"1(0.004)", "1.00 (0.00)"}, DisplayCase{"1(8.125)", "1.00 (8.13)"},
                    DisplayCase{"9.999", "10.00"}, DisplayCase{"1(1e999)", "1.00 (inf)"}));

TEST(KelVersion, DisplaysValuesWithoutAFixedTextAsPrintfDoes) {
    EXPECT_STREQ(CKelVersion::MakeDisplayVersion(-3, 0.0F, -1.0F), "-3.00");
    // Only -1 hides the release; another negative value such as -2.5 is still printed.
    EXPECT_STREQ(CKelVersion::MakeDisplayVersion(1, 0.0F, -2.5F), "1.00 (-2.50)");
    EXPECT_STREQ(CKelVersion::MakeDisplayVersion(0, 0.05F, -1.0F), "0.05");
    EXPECT_STREQ(CKelVersion::MakeDisplayVersion(0, NAN, -1.0F), "nan");
}

TEST(KelVersion, DisplayTextLivesInOneBuffer) {
    const char* first = CKelVersion("11.2").GetDisplayVersion();
    const char* second = CKelVersion("12.0(3)").GetDisplayVersion();
    // This compares addresses: the second call has overwritten the first text, so a caller must
    // copy a text it wants to keep.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "12.00 (3.00)");
}

TEST(KelVersion, DefaultVersionStandsInForNoText) {
    EXPECT_STREQ(CKelVersion::GetDefaultVersion(), "10.2");
    EXPECT_EQ(CKelVersion::GetDefaultVersion(), CKelVersion::m_szDefaultVersion);
    CKelVersion::SetDefaultVersion("abc");
    EXPECT_STREQ(CKelVersion::GetDefaultVersion(), "10.2");
    // The number itself would be readable; the text is refused for its 202 characters, and the
    // former default stays.
    const std::string tooLong = "1." + std::string(200, '0');
    CKelVersion::SetDefaultVersion(tooLong.c_str());
    EXPECT_STREQ(CKelVersion::GetDefaultVersion(), "10.2");

    CKelVersion::SetDefaultVersion("11.3(2)");
    const CKelVersion version;
    EXPECT_EQ(version.GetMajorNumber(), 11);
    EXPECT_EQ(version.GetMinorNumber(), MinorOf(11.3F));
    EXPECT_EQ(version.GetReleaseNumber(), 2.0F);
    // Other tests expect 10.2, so the default is put back. The version built before keeps 11.3(2),
    // as it took its numbers on construction.
    CKelVersion::SetDefaultVersion("10.2");
    EXPECT_EQ(version, "11.3(2)");
}

TEST(KelVersion, SetVersionKeepsTheNumbersOfAnInvalidText) {
    CKelVersion version("12.1(4)");
    EXPECT_EQ(version.SetVersion("x"), 0);
    EXPECT_EQ(version, "12.1(4)");
    // A null text is not an error but selects the default version.
    EXPECT_EQ(version.SetVersion(nullptr), 1);
    EXPECT_EQ(version, "10.2");

    CKelVersion assigned;
    assigned = "11.2(8)";
    EXPECT_EQ(assigned.GetReleaseNumber(), 8.0F);
    // Unlike SetVersion, assigning an invalid text does not keep the old numbers: the major number
    // drops from 11 to 0.
    assigned = "junk";
    EXPECT_EQ(assigned.GetMajorNumber(), 0);
    assigned = version;
    EXPECT_EQ(assigned, version);
}

}  // namespace
