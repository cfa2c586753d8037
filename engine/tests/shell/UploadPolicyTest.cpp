// What a write request may do under the policy's write mode and upload
// limit, against each state its target can be in: the client's answer, and
// the file and the root afterwards.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;
using WriteMode = kestrin::ServerPolicy::WriteMode;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// The state of the name "f" when the write request arrives. LinkOut is a symbolic link whose
// target lies outside the root.
enum class Target { New, Existing, BeingRead, BeingWritten, LinkOut };
// AccessViolation and CannotCreate both travel as error code 2 and differ only in their message,
// so the test compares whole packets.
enum class Answer { Accepted, AccessViolation, Exists, CannotCreate };

struct WriteModeCase {
    const char* name;
    WriteMode eMode;
    Target eTarget;
    Answer eAnswer;
};

constexpr const char* kOld = "old content";
// Longer than a block, so that a download of it stays under way.
const std::string kBusy(600, 'b');

// Runs the mode table with one client asking to write and a second one that can hold the target
// busy.
class UploadWriteMode : public EngineFixture, public ::testing::WithParamInterface<WriteModeCase> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        kestrin::ServerPolicy policy;
        policy.eWrites = GetParam().eMode;
        // The policy goes to the broker after the base set-up and before any request, so it
        // governs the second client's upload as well.
        m_pBroker->SetPolicy(policy);
    }

    EnginePeer m_peer;
    EnginePeer m_other;
};

// Brings the target into the row's state, sends one write request, then checks the answer, the
// file and the number of entries in the root.
TEST_P(UploadWriteMode, AnswerAndFileFollowTheMode) {
    const WriteModeCase& row = GetParam();
    // Stays empty where there is no old content to compare: for a new name, an unfinished upload
    // and the link.
    std::optional<std::string> before;
    switch (row.eTarget) {
        case Target::New:
            break;
        case Target::Existing:
            m_root.Write("f", kOld);
            before = kOld;
            break;
        case Target::BeingRead:
            m_root.Write("f", kBusy);
            before = kBusy;
            m_other.SendTo(m_nPort, Rrq("f"));
            // Waiting for DATA 1 makes sure the download is running before the write request goes
            // out. 88 of the 600 bytes are still to come, so it stays open.
            ASSERT_EQ(m_other.Receive(), Data(1, kBusy.substr(0, 512)));
            break;
        case Target::BeingWritten:
            // This step needs a mode that permits writing. Under Off the second client would
            // itself be refused, and the table has no such row.
            m_other.SendTo(m_nPort, Wrq("f"));
            ASSERT_EQ(m_other.Receive(), Ack(0));
            break;
        case Target::LinkOut:
            std::filesystem::create_symlink("/etc/passwd", m_root.Path() / "f");
            break;
    }

    m_peer.SendTo(m_nPort, Wrq("f"));
    const std::optional<Bytes> reply = m_peer.Receive();
    switch (row.eAnswer) {
        case Answer::Accepted:
            // Without a transfer there is nobody to send the data to, so the test stops here if
            // the request was refused.
            ASSERT_EQ(reply, Ack(0));
            m_peer.Reply(Data(1, "NEW"));
            EXPECT_EQ(m_peer.Receive(), Ack(1));
            // Replacing the link must put a plain file in its place. Writing through the link
            // would change a file outside the root and leave the link standing.
            EXPECT_FALSE(std::filesystem::is_symlink(m_root.Path() / "f"));
            EXPECT_EQ(m_root.Read("f"), "NEW");
            break;
        case Answer::AccessViolation:
            EXPECT_EQ(reply, Error(2, "Access violation"));
            break;
        case Answer::Exists:
            EXPECT_EQ(reply, Error(6, "File already exists"));
            break;
        case Answer::CannotCreate:
            EXPECT_EQ(reply, Error(2, "File cannot be created"));
            break;
    }
    if (row.eAnswer != Answer::Accepted) {
        if (row.eTarget == Target::LinkOut) {
            EXPECT_TRUE(std::filesystem::is_symlink(m_root.Path() / "f"));
        } else if (before) {
            EXPECT_EQ(m_root.Read("f"), *before);
        } else {
            // This covers an upload in progress too: the name does not appear in the root until
            // the upload is complete.
            EXPECT_FALSE(std::filesystem::exists(m_root.Path() / "f"));
        }
    }
    // Refused or done, the request leaves no temporary file behind.
    const bool bEntry = before || row.eTarget == Target::LinkOut || row.eAnswer == Answer::Accepted;
    // In the BeingWritten rows the second client's upload is still open at this point, and the
    // root is expected to show no entry for it.
    EXPECT_EQ(m_root.EntryCount(), bEntry ? 1U : 0U);
    // The second client's transfer may still be running, so it is ended before the fixture is torn
    // down.
    m_pBroker->AbortAllClients();
}

// Where several reasons to refuse apply, the rows fix which one is told. Off answers the same
// whatever the target is. Create reports a name that exists, even a link or a file being read. A
// file being uploaded for the first time does not exist yet, so there the answer is CannotCreate.
INSTANTIATE_TEST_SUITE_P(
    Modes, UploadWriteMode,
    ::testing::Values(
        WriteModeCase{"OffNew", WriteMode::Off, Target::New, Answer::AccessViolation},
        WriteModeCase{"OffExisting", WriteMode::Off, Target::Existing, Answer::AccessViolation},
        WriteModeCase{"OffBeingRead", WriteMode::Off, Target::BeingRead, Answer::AccessViolation},
        WriteModeCase{"OffLinkOut", WriteMode::Off, Target::LinkOut, Answer::AccessViolation},
        WriteModeCase{"CreateNew", WriteMode::Create, Target::New, Answer::Accepted},
        WriteModeCase{"CreateExisting", WriteMode::Create, Target::Existing, Answer::Exists},
        WriteModeCase{"CreateBeingRead", WriteMode::Create, Target::BeingRead, Answer::Exists},
        WriteModeCase{"CreateBeingWritten", WriteMode::Create, Target::BeingWritten,
                      Answer::CannotCreate},
        WriteModeCase{"CreateOverLink", WriteMode::Create, Target::LinkOut, Answer::Exists},
        WriteModeCase{"ReplaceNew", WriteMode::Replace, Target::New, Answer::Accepted},
        WriteModeCase{"ReplaceExisting", WriteMode::Replace, Target::Existing, Answer::Accepted},
        WriteModeCase{"ReplaceBeingRead", WriteMode::Replace, Target::BeingRead,
                      Answer::CannotCreate},
        WriteModeCase{"ReplaceBeingWritten", WriteMode::Replace, Target::BeingWritten,
                      Answer::CannotCreate},
        WriteModeCase{"ReplaceOverLinkOut", WriteMode::Replace, Target::LinkOut, Answer::Accepted}),
    CaseName());

class UploadLimit : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        kestrin::ServerPolicy policy;
        // Not a multiple of 512, so the limit falls inside the second block: 488 more bytes fit, a
        // full block does not.
        policy.nMaxUpload = 1000;
        m_pBroker->SetPolicy(policy);
        m_root.Write("up", kOld);
    }

    EnginePeer m_peer;
};

TEST_F(UploadLimit, AnUploadUpToTheLimitLands) {
    m_peer.SendTo(m_nPort, Wrq("up"));
    ASSERT_EQ(m_peer.Receive(), Ack(0));
    m_peer.Reply(Data(1, std::string(512, 'a')));
    ASSERT_EQ(m_peer.Receive(), Ack(1));
    // 512 + 488 = 1000 meets the limit exactly, which is still allowed, and the short block ends
    // the upload.
    m_peer.Reply(Data(2, std::string(1000 - 512, 'a')));
    ASSERT_EQ(m_peer.Receive(), Ack(2));
    EXPECT_EQ(m_root.Read("up"), std::string(1000, 'a'));
}

TEST_F(UploadLimit, GrowthPastTheLimitEndsWithDiskFullAndKeepsTheOldFile) {
    // The data has no newlines, so both modes yield the same number of bytes and pass the limit at
    // the same block.
    for (const std::string strMode : {"octet", "netascii"}) {
        m_peer.SendTo(m_nPort, Wrq("up", strMode));
        ASSERT_EQ(m_peer.Receive(), Ack(0));
        m_peer.Reply(Data(1, std::string(512, 'a')));
        ASSERT_EQ(m_peer.Receive(), Ack(1));
        // This would bring the file to 1024 bytes. The block is refused as a whole, with an ERROR
        // in place of its ACK.
        m_peer.Reply(Data(2, std::string(512, 'a')));
        EXPECT_EQ(m_peer.Receive(), Error(3, "Disk full or allocation exceeded")) << strMode;
        EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishFileError);
        EXPECT_EQ(m_root.Read("up"), kOld);
        EXPECT_EQ(m_root.EntryCount(), 1U) << "a temporary file is left";
        // The next round sends its request from the same port, where a transfer still alive would
        // absorb it as a repeat.
        EXPECT_TRUE(LiveTransfers().empty());
    }
}

// A file system that fills up mid-upload: a small tmpfs mounted in a mount
// namespace of this test's own, so that nothing outside the test sees it.
class UploadFullDisk : public EngineFixture {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a file system needs root";
        }
        // Mounted before the engine opens its root: a descriptor opened
        // earlier would still see the mounts of the namespace it came from.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        // A new mount namespace starts with copies of the old mounts, which may still pass changes
        // on to their originals. Making them private, recursively from the root, keeps the mount
        // below inside this test.
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        std::filesystem::create_directory(m_root.Path() / "small");
        // 64 KiB can hold at most 128 blocks of 512 bytes, so the upload below runs out of room
        // long before its bound of 1000 blocks.
        ASSERT_EQ(::mount("kestrin-test", (m_root / "small").c_str(), "tmpfs", 0, "size=64k"), 0);
        // Set right after the mount succeeds, so that TearDown undoes exactly what was done.
        m_bMounted = true;
        m_root.Write("small/up", kOld);
        EngineFixture::SetUp();
    }

    void TearDown() override {
        // gtest calls TearDown even when SetUp skipped or failed, so this has to be checked first.
        if (!m_bMounted) {
            return;  // skipped before the engine was set up
        }
        // The engine goes first, since it may hold the root open. MNT_DETACH then takes the mount
        // out of the tree even if something in it is still in use.
        EngineFixture::TearDown();
        ::umount2((m_root / "small").c_str(), MNT_DETACH);
    }

    bool m_bMounted = false;
    EnginePeer m_peer;
};

TEST_F(UploadFullDisk, AnUploadThatDoesNotFitEndsWithDiskFullAndKeepsTheOldFile) {
    m_peer.SendTo(m_nPort, Wrq("small/up"));
    ASSERT_EQ(m_peer.Receive(), Ack(0));
    std::optional<Bytes> reply;
    std::uint16_t nBlock = 1;
    // Sends full blocks, so that the upload never ends by itself, and stops at the first answer
    // that is not an ACK.
    for (; nBlock < 1000; ++nBlock) {
        m_peer.Reply(Data(nBlock, std::string(512, 'f')));
        reply = m_peer.Receive();
        if (!reply || Opcode(*reply) != kOpAck) {
            break;
        }
    }
    // Silence leaves reply empty and fails here as well, so a transfer that ends without telling
    // the client does not pass.
    EXPECT_EQ(reply, Error(3, "Disk full or allocation exceeded"));
    EXPECT_LT(nBlock, 1000);
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishFileError);
    EXPECT_EQ(m_root.Read("small/up"), kOld);
    std::size_t nEntries = 0;
    // Counts inside the mounted folder, where the old file must be the only entry left.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(m_root.Path() / "small")) {
        ++nEntries;
    }
    EXPECT_EQ(nEntries, 1U) << "a temporary file is left";
    EXPECT_TRUE(LiveTransfers().empty());
}

}  // namespace
