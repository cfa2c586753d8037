/*
 * Runs the built command as a separate process and checks its exit code and both output streams. A
 * ToolSession keeps a copy of the program in a temporary directory beside the table files and
 * images it works on, and Run turns "@" names into paths there. The ToolCommand rows start from a
 * catalogue that SetUp has scanned, while the two ToolSession tests prepare their own. In the
 * rows, exit code 0 means success, 1 that nothing matched or an input was turned down, and 2 wrong
 * usage or a file that could not be used.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "ImageBlock.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

using kestrin::test::PrintTo;  // gtest prints each row as its name
using kestrin::test::TempDir;
using kestrin::test::WriteFile;
using vexlo::test::BlockValues;
using vexlo::test::MakeBlock;
using vexlo::test::ProgramResult;

// A copy of the command beside table files of its own, and a catalogue built
// by scanning two images.
class ToolSession {
  public:
    // The program is copied so that it stands beside this session's table files and not those of
    // the build.
    ToolSession() : m_tool(vexlo::test::CopyProgramTo(VEXLO_TOOL, m_dir.Path().string())) {
        // The quotes around plus are there for the output rows: the table must print them as they
        // are, and the JSON must escape them.
        WriteFile(m_dir.File("Key2Desc.ini"), "IPBASE = IP base\nENT = Enterprise \"plus\"\n");
        WriteFile(m_dir.File("PF2DMMap.ini"), "C2900 = WS-C2924\nC3500 = WS-C3524,WS-C3548\n");
        // The literal is split after \x7f because E and F are hex digits; written in one piece,
        // the escape would swallow the E. These four bytes also put the header block at offset 4
        // instead of at the start of the file. With the default block of 135 bytes the file is 139
        // bytes long.
        WriteFile(m_dir.File("a.bin"),
                  "\x7f"
                  "ELF" +
                      MakeBlock());
        // The block is 129 bytes long and the padding 10000, which gives the size 10129 that the
        // list rows look for. Changing a value here changes that number.
        WriteFile(m_dir.File("b.bin"), MakeBlock(BlockValues{.image = "c3500-image",
                                                             .family = "C3500",
                                                             .feature = "ENT",
                                                             .version = "12.0(3)",
                                                             .media = "rom"}) +
                                           std::string(10000, '\0'));
        // Has no header block at all, for the row in which a scan must skip a file and still add
        // the next one.
        WriteFile(m_dir.File("plain.bin"), "no header block here");
    }

    std::string File(const char* name) const { return m_dir.File(name); }

    // Runs the command with the arguments; "@name" stands for a file of the session.
    ProgramResult Run(std::vector<std::string> args) const {
        // args is a copy, so the rewriting does not touch the row it came from. "@cat.idf" becomes
        // the path of cat.idf in the session's directory; an argument without the sign, such as
        // "C2900", passes unchanged.
        for (std::string& arg : args) {
            if (arg.starts_with("@")) {
                arg = File(arg.c_str() + 1);
            }
        }
        return vexlo::test::RunProgram(m_tool, args);
    }

  private:
    // Must stay declared before m_tool: members are built in order of declaration, and the
    // constructor copies the program into this directory.
    TempDir m_dir;
    std::string m_tool;
};

struct ToolCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // a text the output must hold
    std::string err;  // a text the error output must hold; empty: no error output
};

// gtest builds a new fixture for each row, so a row that scans again or deletes works on its own
// directory and cannot disturb the others.
class ToolCommand : public testing::TestWithParam<ToolCase> {
  protected:
    void SetUp() override {
        // A failed ASSERT here keeps the test body from running, so a broken scan shows up as such
        // and not as a wrong list or query.
        const ProgramResult scan = m_session.Run({"scan", "@cat.idf", "@a.bin", "@b.bin"});
        ASSERT_EQ(scan.exitCode, 0) << scan.err;
        ASSERT_NE(scan.out.find("added 2 records"), std::string::npos) << scan.out;
    }

    ToolSession m_session;
};

TEST_P(ToolCommand, RunsEndToEnd) {
    const ToolCase& c = GetParam();
    const ProgramResult result = m_session.Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // An empty out is found at position 0, so such a row leaves the standard output unchecked. An
    // empty err is stricter: nothing at all may be written there.
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    if (c.err.empty()) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

// The rows rest on the session's files. WS-C3548 is the second model of C3500 in PF2DMMap.ini, so
// --model reaches c3500-image through that table. --newer-than is strict: 12.0(3) is the newest
// version held, and asking for newer finds nothing. "Flash" does not match the medium "flash", as
// case counts. The limits 200 and 0 must let through a.bin with its 139 bytes. The JSON text ends
// in "}" and "]", which also shows that b.bin, scanned second, is listed last.
INSTANTIATE_TEST_SUITE_P(
    Commands, ToolCommand,
    testing::Values(
        ToolCase{
            .name = "Help", .args = {"--help"}, .exitCode = 0, .out = "usage: vexlo", .err = ""},
        ToolCase{.name = "ListTable",
                 .args = {"list", "@cat.idf"},
                 .exitCode = 0,
                 .out = "c3500-image  C3500   12.0(3)   rom    Enterprise \"plus\"  10129",
                 .err = ""},
        ToolCase{.name = "ListJson",
                 .args = {"list", "@cat.idf", "--json"},
                 .exitCode = 0,
                 .out = "\"features\": \"Enterprise \\\"plus\\\"\", \"size\": 10129}\n]",
                 .err = ""},
        ToolCase{.name = "QueryNewer",
                 .args = {"query", "@cat.idf", "--newer-than", "11.2(8)"},
                 .exitCode = 0,
                 .out = "c3500-image",
                 .err = ""},
        ToolCase{.name = "QueryNewerNone",
                 .args = {"query", "@cat.idf", "--newer-than", "12.0(3)"},
                 .exitCode = 1,
                 .out = "",
                 .err = "no record matches"},
        ToolCase{.name = "QueryBadVersion",
                 .args = {"query", "@cat.idf", "--newer-than", "x"},
                 .exitCode = 2,
                 .out = "",
                 .err = "not a valid version"},
        ToolCase{.name = "QueryFamily",
                 .args = {"query", "@cat.idf", "--family", "C2900", "--json"},
                 .exitCode = 0,
                 .out = "\"image\": \"c2900-image\"",
                 .err = ""},
        ToolCase{.name = "QueryModel",
                 .args = {"query", "@cat.idf", "--model", "WS-C3548"},
                 .exitCode = 0,
                 .out = "c3500-image",
                 .err = ""},
        ToolCase{.name = "QueryMedia",
                 .args = {"query", "@cat.idf", "--media", "Flash"},
                 .exitCode = 1,
                 .out = "",
                 .err = "no record matches"},
        ToolCase{.name = "QuerySize",
                 .args = {"query", "@cat.idf", "--size", "200", "0"},
                 .exitCode = 0,
                 .out = "c2900-image",
                 .err = ""},
        ToolCase{.name = "QuerySizeBadLimit",
                 .args = {"query", "@cat.idf", "--size", "1k", "0"},
                 .exitCode = 2,
                 .out = "",
                 .err = "--size takes two limits"},
        ToolCase{.name = "QueryUnknown",
                 .args = {"query", "@cat.idf", "--colour", "red"},
                 .exitCode = 2,
                 .out = "",
                 .err = "unknown selection"},
        ToolCase{.name = "DeleteMissing",
                 .args = {"delete", "@cat.idf", "nothing.bin"},
                 .exitCode = 1,
                 .out = "",
                 .err = "no record of file name"},
        ToolCase{.name = "ListMissingCatalogue",
                 .args = {"list", "@none.idf"},
                 .exitCode = 2,
                 .out = "",
                 .err = "no catalogue at"},
        ToolCase{.name = "ScanSkipsNoHeader",
                 .args = {"scan", "@cat.idf", "@plain.bin", "@a.bin"},
                 .exitCode = 1,
                 .out = "added 1 record to",
                 .err = "has no image header block"},
        ToolCase{.name = "ScanUnreadable",
                 .args = {"scan", "@cat.idf", "@missing.bin"},
                 .exitCode = 2,
                 .out = "added 0 records",
                 .err = "cannot read image"},
        ToolCase{.name = "VersionCompare",
                 .args = {"version", "11.2(8)B", "12.0"},
                 .exitCode = 0,
                 .out = "11.2(8)B: valid; major 11, minor 0.2, release 8; shown as 11.20 (8.00)\n"
                        "12.0: valid; major 12, minor 0, release none; shown as 12.00\n"
                        "11.2(8)B is below 12.0\n",
                 .err = ""},
        ToolCase{.name = "VersionInvalid",
                 .args = {"version", "12.0 (5)"},
                 .exitCode = 1,
                 .out = "not a valid version",
                 .err = ""},
        ToolCase{.name = "NoCommand", .args = {}, .exitCode = 2, .out = "", .err = "usage: vexlo"},
        ToolCase{.name = "UnknownCommand",
                 .args = {"frobnicate"},
                 .exitCode = 2,
                 .out = "",
                 .err = "unknown command"},
        ToolCase{.name = "MissingArguments",
                 .args = {"delete", "@cat.idf"},
                 .exitCode = 2,
                 .out = "",
                 .err = "delete needs"}),
    kestrin::test::CaseName());

TEST(ToolSession, DeleteRemovesTheFirstRecordAndKeepsTheRest) {
    const ToolSession session;
    // Scanning a.bin twice gives the order a, b, a. Deleting by file name must take out the first
    // a and leave b, a, so c3500-image has to come before c2900-image in the listing.
    ASSERT_EQ(session.Run({"scan", "@cat.idf", "@a.bin", "@b.bin", "@a.bin"}).exitCode, 0);
    const ProgramResult deleted = session.Run({"delete", "@cat.idf", "@a.bin"});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    const ProgramResult listed = session.Run({"list", "@cat.idf", "--json"});
    ASSERT_EQ(listed.exitCode, 0);
    const std::size_t b = listed.out.find("c3500-image");
    const std::size_t a = listed.out.find("c2900-image");
    ASSERT_NE(b, std::string::npos);
    EXPECT_GT(a, b);
    // The search goes on just past the first hit, so a second record of a.bin would be found.
    EXPECT_EQ(listed.out.find("c2900-image", a + 1), std::string::npos);
}

// The scan is given an image that it could add, so the refusal must come from the catalogue alone.
TEST(ToolSession, BadCatalogueIsReportedAndLeftAsItIs) {
    const ToolSession session;
    const std::string bad = WriteFile(session.File("bad.idf"), "not a catalogue");
    const ProgramResult scanned = session.Run({"scan", "@bad.idf", "@a.bin"});
    EXPECT_EQ(scanned.exitCode, 2);
    EXPECT_NE(scanned.err.find("is not a catalogue file"), std::string::npos) << scanned.err;
    // Comparing the whole content shows that the file was neither rewritten nor extended, nor
    // removed, since ReadFile gives an empty string for a file it cannot read.
    EXPECT_EQ(kestrin::test::ReadFile(bad), "not a catalogue");
}

}  // namespace
