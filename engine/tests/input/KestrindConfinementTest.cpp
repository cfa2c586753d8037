// Real TFTP clients ask kestrind for names that lead out of its root: each
// request is refused and nothing outside the root changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfinedRoot.h"
#include "TempDir.h"
#include "support/ChildProcess.h"
#include "support/ServerProcess.h"

namespace {

using namespace kestrin::test;

struct ClientCase {
    const char* name;
    const char* client;  // "tftp" (tftp-hpa) or "busybox"
    bool bDownload;
    std::string strRemote;
};

std::vector<std::string> Command(const ClientCase& row, const std::string& strPort,
                                 const std::string& strLocal) {
    // Limits the client to 60 seconds and kills it 5 seconds later if it ignores the first signal,
    // so a client that goes on waiting cannot hang the test.
    std::vector<std::string> args{"timeout", "-k", "5", "60"};
    // Made a string because comparing the two character pointers would compare addresses and not
    // text.
    if (std::string(row.client) == "tftp") {
        args.insert(args.end(), {"tftp", "-m", "octet", "127.0.0.1", strPort, "-c"});
        if (row.bDownload) {
            args.insert(args.end(), {"get", row.strRemote, strLocal});
        } else {
            args.insert(args.end(), {"put", strLocal, row.strRemote});
        }
    } else {
        args.insert(args.end(), {"busybox", "tftp", row.bDownload ? "-g" : "-p", "-r",
                                 row.strRemote, "-l", strLocal, "127.0.0.1", strPort});
    }
    return args;
}

void PrintTo(const ClientCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class KestrindConfinement : public ::testing::TestWithParam<ClientCase> {};

TEST_P(KestrindConfinement, RequestIsRefusedAndNothingOutsideChanges) {
    const ClientCase& row = GetParam();
    TempDir parent;
    // The client's files get a directory of their own, apart from the one that holds the root, so
    // that they do not mix with what the snapshot compares.
    TempDir work;
    ConfinedRoot layout(parent.Path());
    const auto before = layout.OutsideSnapshot();
    if (!row.bDownload) {
        work.Write("local", "UPLOADED BY THE CLIENT");
    }

    ServerProcess server(layout.Root().string());
    // Stops the test here, because the port goes into the client's command line.
    ASSERT_NE(server.Port(), 0) << server.Messages();
    ChildProcess client(
        Command(row, std::to_string(server.Port()), work / "local"),
        ChildProcess::Streams{.strStdout = work / "client.out", .strStderr = work / "client.err"});
    // 124 is the exit status of timeout when the time ran out. Any other status passes: whether
    // the request was refused is judged by the files and the log below.
    EXPECT_NE(client.Wait(), 124) << "the client timed out instead of being refused";
    // The server is stopped before the snapshot and the log are read, so that it can no longer
    // change either.
    EXPECT_EQ(server.Stop(), 0);

    if (row.bDownload) {
        // Looks for the marker text and not for a missing file, since a client may create its
        // local file before it learns of the refusal.
        EXPECT_EQ(work.Read("local").find("CANARY"), std::string::npos);
    }
    EXPECT_EQ(layout.OutsideSnapshot(), before) << "a file outside the root was touched";
    EXPECT_EQ(server.Log(), "") << "a refused request starts no transfer";
}

// The names climb out by "..", by backslashes or through links. Taken as separators, the
// backslashes in sub\..\..\x enter sub, return to the root and then leave it. Case names use
// underscores because gtest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Names, KestrindConfinement,
    ::testing::Values(ClientCase{"tftphpa_get_parent", "tftp", true, "../canary"},
                      ClientCase{"tftphpa_get_backslash_parent", "tftp", true, "sub\\..\\..\\x"},
                      ClientCase{"tftphpa_get_link_out", "tftp", true, "link-out"},
                      ClientCase{"tftphpa_get_directory_link_out", "tftp", true, "dir-out/canary"},
                      ClientCase{"tftphpa_put_parent", "tftp", false, "../x"},
                      ClientCase{"tftphpa_put_directory_link_out", "tftp", false, "dir-out/canary"},
                      ClientCase{"busybox_get_link_out", "busybox", true, "link-abs"},
                      ClientCase{"busybox_put_directory_link_out", "busybox", false,
                                 "dir-abs/passwd"}),
    [](const ::testing::TestParamInfo<ClientCase>& row) { return row.param.name; });

}  // namespace
