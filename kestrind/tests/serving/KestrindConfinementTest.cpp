// Real TFTP clients ask kestrind for names that lead out of its root: each
// request is refused and nothing outside the root changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ChildProcess.h"
#include "ConfinedRoot.h"
#include "RealClients.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// One request per row. bDownload settles three things in the test: the direction of the transfer,
// the error code expected, and whether a local file is prepared beforehand or inspected
// afterwards.
struct ClientCase {
    const char* name;
    RealClient eClient;
    bool bDownload;
    std::string strRemote;
};

class KestrindConfinement : public ::testing::TestWithParam<ClientCase> {};

TEST_P(KestrindConfinement, RequestIsRefusedAndNothingOutsideChanges) {
    const ClientCase& row = GetParam();
    // The client's files get a directory apart from the one the layout is built in, so its output
    // cannot pass for a change around the root. Both directories are declared before the server
    // and client objects and are therefore destroyed after them.
    TempDir parent;
    TempDir work;
    ConfinedRoot layout(parent.Path());
    // Taken before the server starts, so that whatever the server or the client does later shows
    // as a difference in the final comparison.
    const auto before = layout.OutsideSnapshot();
    // An upload needs something to send. For a download nothing is put at "local", so whatever
    // turns up there came from the client.
    if (!row.bDownload) {
        work.Write("local", "UPLOADED BY THE CLIENT");
    }

    ServerProcess server(layout.Root().string());
    ASSERT_NE(server.Port(), 0) << server.Messages();
    const ClientCommand command = RealClientCommand(
        row.eClient, {.eDirection = row.bDownload ? Direction::Download : Direction::Upload,
                      .nPort = server.Port(),
                      .strLocal = work / "local",
                      .strRemote = row.strRemote});
    // The limit keeps a client that gets no answer from holding up the test. Both streams go to
    // files, which are read once the client has ended.
    ChildProcess client(
        TimeLimited(60, command.args),
        ChildProcess::Streams{.strStdout = work / "client.out", .strStderr = work / "client.err"});
    const int nExit = client.Wait();
    // Only a timeout or a failed start counts against the exit status. Other values pass, zero or
    // not, because the refusal is judged from the client's output further down.
    EXPECT_NE(nExit, 124) << "the client timed out instead of being refused";
    EXPECT_TRUE(nExit >= 0 && nExit != 126 && nExit != 127) << "the client did not start";
    // Stopping comes before the snapshot and the log are compared, so both are read when the
    // server can no longer add to them.
    EXPECT_EQ(server.Stop(), 0);
    // The refusal itself: an ERROR packet with the code the client reports.
    // A read is refused as a name that is not there (1), a write as one
    // that cannot be created (2).
    const std::string strOutput = work.Read("client.out") + work.Read("client.err");
    EXPECT_EQ(ReportedErrorCode(row.eClient, strOutput), row.bDownload ? 1 : 2)
        << "the client reported no refusal: " << strOutput;

    // This looks at content, not existence: an empty local file left by a refused download passes.
    // An upload skips it, since its local file is the one the test wrote.
    if (row.bDownload) {
        EXPECT_EQ(work.Read("local").find("CANARY"), std::string::npos);
    }
    EXPECT_EQ(layout.OutsideSnapshot(), before) << "a file outside the root was touched";
    EXPECT_EQ(server.Log(), "") << "a refused request starts no transfer";
}

// Backslashes are doubled for C++, so the second row asks for sub\..\..\x. Read with slashes, its
// first ".." undoes "sub" and its second climbs above the root. gtest wants test name suffixes
// that are unique and made of letters, digits and underscores, so the row names keep to that.
INSTANTIATE_TEST_SUITE_P(
    Names, KestrindConfinement,
    ::testing::Values(
        ClientCase{"tftphpa_get_parent", RealClient::TftpHpa, true, "../canary"},
        ClientCase{"tftphpa_get_backslash_parent", RealClient::TftpHpa, true, "sub\\..\\..\\x"},
        ClientCase{"tftphpa_get_link_out", RealClient::TftpHpa, true, "link-out"},
        ClientCase{"tftphpa_get_directory_link_out", RealClient::TftpHpa, true, "dir-out/canary"},
        ClientCase{"tftphpa_put_parent", RealClient::TftpHpa, false, "../x"},
        ClientCase{"tftphpa_put_directory_link_out", RealClient::TftpHpa, false, "dir-out/canary"},
        ClientCase{"busybox_get_link_out", RealClient::Busybox, true, "link-abs"},
        ClientCase{"busybox_put_directory_link_out", RealClient::Busybox, false, "dir-abs/passwd"}),
    kestrin::test::CaseName());

// Real clients ask for names as the fleet writes them, through kestrind's
// rewrites: remap rules as tftpd-hpa's manual shows them, names in another
// letter case, an absolute name under the root. Each gets its file, and the
// log names the path served.
struct NamesCase {
    const char* name;
    RealClient eClient;
    std::string strRemote;  // "@ROOT@" stands for the root's own path
    // An element that is exactly "@RULES@" is replaced by the path of the rules file, known only
    // at run time. The mark must stand alone: "--remap=@RULES@" would reach the server unchanged.
    std::vector<std::string> args;
    std::string strServed;  // beneath the root; empty: refused by a rule
};

class KestrindNames : public ::testing::TestWithParam<NamesCase> {};

// tftpd-hpa's example rules, less the one that puts names under /tftpboot.
const std::string kRules =
    "ri\t^[a-z]:\t\t\t\t# Remove \"drive letters\"\n"
    "rg\t\\\\\t\t/\t\t# Convert backslashes to slashes\n"
    "rg\t\\#\t\t@\t\t# Convert hash marks to @ signs\n"
    "rg\t/../\t\t/..no../\t# Convert /../ to /..no../\n"
    "e\t^ok/\t\t\t\t# These are always ok\n"
    "r\t^/tftpboot/\n"
    "a\t\\.pvt$\t\t\t\t# Reject requests for private files\n";

TEST_P(KestrindNames, AreServedWhereTheRewritesLead) {
    const NamesCase& row = GetParam();
    TempDir root;
    TempDir work;
    // The directories come first because files are written into them. Names on disk are all in
    // lower case, so a row such as "PXELINUX.CFG/Default" depends on --ignore-case to find its
    // file.
    for (const char* pszDir : {"boot", "pxelinux.cfg"}) {
        std::filesystem::create_directory(root.Path() / pszDir);
    }
    // Each file holds a different text, so comparing contents at the end also shows that the right
    // file was served.
    root.Write("boot/bcd", "the BCD");
    root.Write("pxelinux.0", "PXELINUX");
    root.Write("pxelinux.cfg/default", "DEFAULT menu");
    // This file exists, so the refusal of its name comes from the rule and not from a missing
    // file.
    root.Write("keys.pvt", "PRIVATE");
    const std::string strRules = work.Write("kestrind.remap", kRules);
    std::vector<std::string> args = row.args;
    for (std::string& strArg : args) {
        if (strArg == "@RULES@") {
            strArg = strRules;
        }
    }
    ServerProcess server(root.Path().string(), "0", args);
    ASSERT_NE(server.Port(), 0) << server.Messages();
    std::string strRemote = row.strRemote;
    // The temporary root's path is not known when the rows are built. "@ROOT@" is 6 characters
    // long, so "@ROOT@/pxelinux.0" becomes the root's path followed by "/pxelinux.0".
    if (const auto nAt = strRemote.find("@ROOT@"); nAt != std::string::npos) {
        strRemote.replace(nAt, 6, root.Path().string());
    }
    const ClientCommand command = RealClientCommand(
        row.eClient, {.nPort = server.Port(), .strLocal = work / "local", .strRemote = strRemote});
    ChildProcess client(
        TimeLimited(60, command.args),
        ChildProcess::Streams{.strStdout = work / "client.out", .strStderr = work / "client.err"});
    const int nExit = client.Wait();
    EXPECT_TRUE(nExit >= 0 && nExit != 124 && nExit != 126 && nExit != 127) << nExit;
    const std::string strOutput = work.Read("client.out") + work.Read("client.err");
    // Code 2 tells a refusal by a rule from a name that is not there, which is code 1 in the suite
    // above. The test returns here because there is no served file to compare.
    if (row.strServed.empty()) {
        EXPECT_EQ(ReportedErrorCode(row.eClient, strOutput), 2) << strOutput;
        EXPECT_EQ(server.Log(), "");
        EXPECT_EQ(server.Stop(), 0);
        return;
    }
    EXPECT_EQ(work.Read("local"), root.Read(row.strServed)) << strOutput;
    // The server learns that a transfer succeeded from the client's last acknowledgement, so the
    // client may finish first. Stopping the server before reading the log gives it time to write
    // its lines.
    EXPECT_EQ(server.Stop(), 0);
    // The path expected is the one on disk, not the name asked for. The newline closes the match,
    // so a longer path that merely starts the same way fails.
    EXPECT_NE(server.Log().find("File Name = " + (root.Path() / row.strServed).string() + "\n"),
              std::string::npos)
        << server.Log();
    EXPECT_NE(server.Log().find("Transfer Status = Successful"), std::string::npos) << server.Log();
}

// Traced for atftp_drive_letter: the "ri" rule strips "C:", the "rg" rule turns "\Boot\BCD" into
// "/Boot/BCD", and --ignore-case then leads to boot/bcd. In atftp_old_layout the "r" rule cuts
// "/tftpboot/" and leaves "pxelinux.0".
INSTANTIATE_TEST_SUITE_P(Rewrites, KestrindNames,
                         ::testing::Values(NamesCase{"tftphpa_windows_name",
                                                     RealClient::TftpHpa,
                                                     "\\Boot\\BCD",
                                                     {"--ignore-case"},
                                                     "boot/bcd"},
                                           NamesCase{"atftp_drive_letter",
                                                     RealClient::Atftp,
                                                     "C:\\Boot\\BCD",
                                                     {"--remap", "@RULES@", "--ignore-case"},
                                                     "boot/bcd"},
                                           NamesCase{"atftp_old_layout",
                                                     RealClient::Atftp,
                                                     "/tftpboot/pxelinux.0",
                                                     {"--remap", "@RULES@"},
                                                     "pxelinux.0"},
                                           NamesCase{"curl_other_case",
                                                     RealClient::Curl,
                                                     "PXELINUX.CFG/Default",
                                                     {"--ignore-case"},
                                                     "pxelinux.cfg/default"},
                                           NamesCase{"tftphpa_absolute_under_the_root",
                                                     RealClient::TftpHpa,
                                                     "@ROOT@/pxelinux.0",
                                                     {},
                                                     "pxelinux.0"},
                                           NamesCase{"tftphpa_refused_by_a_rule",
                                                     RealClient::TftpHpa,
                                                     "keys.pvt",
                                                     {"--remap", "@RULES@"},
                                                     ""}),
                         kestrin::test::CaseName());

}  // namespace
