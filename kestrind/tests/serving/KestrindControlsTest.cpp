// kestrind's write controls and its change of user, as an operator starts
// it: what a client is answered, what lands in the root, and who serves.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "LoopbackPeer.h"
#include "Packets.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// The lines of /proc/PID/status that say who a process is.
std::string Identity(pid_t pid) {
    // If the process is gone the file does not open, the loop reads nothing and the result is an
    // empty string, which fails a comparison with any real identity.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string strIdentity;
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.starts_with("Uid:") || strLine.starts_with("Gid:") ||
            strLine.starts_with("Groups:")) {
            // The kernel ends the list of groups with a space.
            strLine.erase(strLine.find_last_not_of(' ') + 1);
            // getline drops the newline, so it is put back. The lines keep the order of the status
            // file, and the comparison in the user test relies on it.
            strIdentity += strLine + "\n";
        }
    }
    return strIdentity;
}

// One single-block upload; the server's last answer.
std::optional<Bytes> Upload(std::uint16_t nPort, const std::string& strName) {
    LoopbackPeer peer;
    peer.SendTo(nPort, Wrq(strName));
    std::optional<Bytes> reply = peer.Receive();
    // A refusal ends the exchange here and is returned as the result. So is silence, as an empty
    // optional, which also differs from Ack(0).
    if (reply != Ack(0)) {
        return reply;
    }
    // Eight bytes are fewer than TFTP's 512-byte block, so this block is also the last, and Ack(1)
    // in return means the whole upload was taken.
    peer.Reply(Data(1, "uploaded"));
    return peer.Receive();
}

TEST(KestrindWrites, UploadsAreRefusedUnlessAskedFor) {
    TempDir root;
    root.Write("old", "old");
    // The link's target exists, so the refusal below is owed to where the link leads and not to a
    // dangling name.
    std::filesystem::create_symlink("/etc/passwd", root.Path() / "link-out");
    // No --writes is given, so this checks the default; the "Off" row below checks the flag
    // itself.
    ServerProcess server(root.Path().string(), "0", {}, true);
    ASSERT_NE(server.Port(), 0);
    EXPECT_EQ(Upload(server.Port(), "new"), Error(2, "Access violation"));
    EXPECT_EQ(Upload(server.Port(), "old"), Error(2, "Access violation"));
    EXPECT_EQ(root.Read("old"), "old");
    // The two entries are "old" and "link-out": neither refused upload left a file behind.
    EXPECT_EQ(root.EntryCount(), 2U);
    LoopbackPeer reader;
    reader.SendTo(server.Port(), Rrq("link-out"));
    // The client hears only that the file is not found, while the server's own message gives the
    // real reason, outside the root.
    EXPECT_EQ(reader.Receive(), Error(1, "File not found"));
    // Each refusal says why, on standard error.
    const std::string strMessages = server.Messages();
    EXPECT_NE(strMessages.find("kestrind: refused WRQ \"new\" from 127.0.0.1: writes are off\n"),
              std::string::npos)
        << strMessages;
    EXPECT_NE(strMessages.find("kestrind: refused RRQ \"link-out\" from 127.0.0.1: outside the "
                               "root\n"),
              std::string::npos)
        << strMessages;
    if (::geteuid() == 0) {
        EXPECT_NE(server.Messages().find("warning: serving as root"), std::string::npos);
    }
}

// The replies also decide what the root must hold afterwards: Ack(1) means the upload landed, and
// any other reply means it left no trace.
struct WritesCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<Bytes> newReply;
    std::optional<Bytes> oldReply;
};

class KestrindWriteModes : public ::testing::TestWithParam<WritesCase> {};

TEST_P(KestrindWriteModes, EachModeAnswersAsTheHelpSays) {
    TempDir root;
    root.Write("old", "old");
    ServerProcess server(root.Path().string(), "0", GetParam().args, true);
    ASSERT_NE(server.Port(), 0);
    EXPECT_EQ(Upload(server.Port(), "new"), GetParam().newReply);
    EXPECT_EQ(Upload(server.Port(), "old"), GetParam().oldReply);
    // With "create", newReply is Ack(1) and oldReply is an error, so "old" keeps its text and the
    // root has 2 entries. With "off" it has 1.
    EXPECT_EQ(root.Read("old"), GetParam().oldReply == Ack(1) ? "uploaded" : "old");
    EXPECT_EQ(root.EntryCount(), GetParam().newReply == Ack(1) ? 2U : 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, KestrindWriteModes,
    ::testing::Values(
        WritesCase{
            "Off", {"--writes", "off"}, Error(2, "Access violation"), Error(2, "Access violation")},
        WritesCase{"Create", {"--writes", "create"}, Ack(1), Error(6, "File already exists")},
        WritesCase{"Replace", {"--writes", "replace"}, Ack(1), Ack(1)},
        WritesCase{"CreateThreeWorkers",
                   {"--writes", "create", "--workers", "3"},
                   Ack(1),
                   Error(6, "File already exists")},
        WritesCase{"OffThreeWorkers",
                   {"--workers", "3"},
                   Error(2, "Access violation"),
                   Error(2, "Access violation")}),
    kestrin::test::CaseName());

TEST(KestrindWrites, AnUploadOfANewNameHoldsItOnEveryWorker) {
    // The kernel spreads client ports over the workers, so some of the
    // other clients reach a worker other than the first one's.
    TempDir root;
    // Both modes share one root, so the name carries the mode; otherwise the second round would
    // find the first round's file already there.
    for (const char* pszMode : {"create", "replace"}) {
        ServerProcess server(root.Path().string(), "0", {"--writes", pszMode, "--workers", "3"},
                             true);
        ASSERT_NE(server.Port(), 0);
        const std::string strName = std::string("new-") + pszMode;
        LoopbackPeer first;
        // This upload is left open after Ack(0), with no data sent, so the name is claimed while
        // the others ask for it.
        first.SendTo(server.Port(), Wrq(strName));
        ASSERT_EQ(first.Receive(), Ack(0));
        // If ports spread evenly over 3 workers, all twelve clients would land on the first one's
        // worker only once in 3^12, or 531441, runs.
        for (int i = 0; i < 12; ++i) {
            LoopbackPeer other;
            other.SendTo(server.Port(), Wrq(strName));
            EXPECT_EQ(other.Receive(), Error(2, "File cannot be created")) << pszMode << i;
        }
        // The first upload then finishes with its own data, which shows that the refused requests
        // did not disturb it.
        first.Reply(Data(1, "first"));
        EXPECT_EQ(first.Receive(), Ack(1));
        EXPECT_EQ(root.Read(strName), "first");
    }
}

TEST(KestrindWrites, BadValuesStopTheStartWithAUsageError) {
    TempDir root;
    // The outer vector type is spelled out because nested braces alone give a range-based for no
    // type to deduce.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--writes", "on"}, {"--max-upload", "10X"}, {"--user", "no-such-user-here"}}) {
        ServerProcess server(root.Path().string(), "0", args, true);
        // Port 0 means the server never came up. It ends by itself, so the test waits for its
        // status instead of stopping it.
        EXPECT_EQ(server.Port(), 0) << args[0];
        EXPECT_EQ(server.Process().Wait(), 2) << args[0];
    }
}

TEST(KestrindUser, ServesAsTheUserItIsGivenWithNoOtherGroups) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing user needs root";
    }
    // getpwnam returns static storage that a later lookup in this process may overwrite, so add no
    // other user lookup while pNobody is in use.
    const passwd* pNobody = ::getpwnam("nobody");
    ASSERT_NE(pNobody, nullptr);
    TempDir root;
    // The test runs as root here and so owns the directory; without write permission for others,
    // nobody could not create the upload.
    std::filesystem::permissions(root.Path(), std::filesystem::perms::all);
    ServerProcess server(root.Path().string(), "0", {"--user", "nobody", "--writes", "create"},
                         true);
    ASSERT_NE(server.Port(), 0) << server.Messages();
    const std::string strUid = std::to_string(pNobody->pw_uid);
    const std::string strGid = std::to_string(pNobody->pw_gid);
    // The four numbers are the real, effective, saved and filesystem ids. All must be nobody's,
    // since a saved id of 0 would let the process become root again.
    EXPECT_EQ(Identity(server.Process().Pid()),
              "Uid:\t" + strUid + "\t" + strUid + "\t" + strUid + "\t" + strUid + "\n" + "Gid:\t" +
                  strGid + "\t" + strGid + "\t" + strGid + "\t" + strGid + "\n" + "Groups:\t\n");
    EXPECT_EQ(server.Messages().find("warning"), std::string::npos);
    ASSERT_EQ(Upload(server.Port(), "up"), Ack(1));
    struct stat st {};
    ASSERT_EQ(::stat((root / "up").c_str(), &st), 0);
    // The owner of the stored file shows that the upload was written under the new identity, not
    // just that the process reports it.
    EXPECT_EQ(st.st_uid, pNobody->pw_uid);
    EXPECT_EQ(st.st_gid, pNobody->pw_gid);
    EXPECT_EQ(root.EntryCount(), 1U) << "a temporary file is left";
}

}  // namespace
