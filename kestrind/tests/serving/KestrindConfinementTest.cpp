// Real TFTP clients ask kestrind for names that lead out of its root: each
// request is refused and nothing outside the root changes.
#include <gtest/gtest.h>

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

struct ClientCase {
    const char* name;
    RealClient eClient;
    bool bDownload;
    std::string strRemote;
};

class KestrindConfinement : public ::testing::TestWithParam<ClientCase> {};

TEST_P(KestrindConfinement, RequestIsRefusedAndNothingOutsideChanges) {
    const ClientCase& row = GetParam();
    TempDir parent;
    TempDir work;
    ConfinedRoot layout(parent.Path());
    const auto before = layout.OutsideSnapshot();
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
    ChildProcess client(
        TimeLimited(60, command.args),
        ChildProcess::Streams{.strStdout = work / "client.out", .strStderr = work / "client.err"});
    const int nExit = client.Wait();
    EXPECT_NE(nExit, 124) << "the client timed out instead of being refused";
    EXPECT_TRUE(nExit >= 0 && nExit != 126 && nExit != 127) << "the client did not start";
    EXPECT_EQ(server.Stop(), 0);
    // The refusal itself: an ERROR packet with the code the client reports.
    // A read is refused as a name that is not there (1), a write as one
    // that cannot be created (2).
    const std::string strOutput = work.Read("client.out") + work.Read("client.err");
    EXPECT_EQ(ReportedErrorCode(row.eClient, strOutput), row.bDownload ? 1 : 2)
        << "the client reported no refusal: " << strOutput;

    if (row.bDownload) {
        EXPECT_EQ(work.Read("local").find("CANARY"), std::string::npos);
    }
    EXPECT_EQ(layout.OutsideSnapshot(), before) << "a file outside the root was touched";
    EXPECT_EQ(server.Log(), "") << "a refused request starts no transfer";
}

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

}  // namespace
