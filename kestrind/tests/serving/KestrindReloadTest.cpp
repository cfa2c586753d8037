// kestrind reloads its configuration file on SIGHUP: running transfers end
// as they started, the next requests get the new settings, and a file that
// fails to load leaves the old ones in place.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "Packets.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;

constexpr std::size_t kBlock = 512;

// A download in lock-step, one block at a time, so that a test can stop it
// half-way; repeats of a block the server resent are passed over.
class Download {
  public:
    Download(std::uint16_t nPort, const std::string& strName) {
        m_peer.SendTo(nPort, Rrq(strName));
    }

    // Takes blocks up to nLast (or the end); false when the server fell silent.
    bool TakeUpTo(std::uint16_t nLast) {
        while (!m_bDone && m_nNext <= nLast) {
            const std::optional<Bytes> packet = m_peer.Receive();
            if (!packet || packet->size() < 4 || Opcode(*packet) != kOpData) {
                return false;
            }
            if (Block(*packet) != m_nNext) {
                continue;
            }
            m_strContent.append(packet->begin() + 4, packet->end());
            m_bDone = packet->size() - 4 < kBlock;
            m_peer.Reply(Ack(m_nNext++));
        }
        return true;
    }

    std::string TakeAll() {
        return TakeUpTo(0xFFFF) ? m_strContent : "(silent after " + m_strContent + ")";
    }

  private:
    LoopbackPeer m_peer;
    std::uint16_t m_nNext = 1;
    bool m_bDone = false;
    std::string m_strContent;
};

std::string Fetch(std::uint16_t nPort, const std::string& strName) {
    return Download(nPort, strName).TakeAll();
}

TEST(KestrindReload, RunningDownloadsEndFromTheOldRootTheNextComeFromTheNew) {
    TempDir oldRoot;
    TempDir newRoot;
    const std::string strOld(3 * kBlock + 100, 'o');
    const std::string strNew(2 * kBlock + 7, 'n');
    oldRoot.Write("image.bin", strOld);
    newRoot.Write("image.bin", strNew);
    TempDir files;
    const std::string strConfig =
        files.Write("kestrind.toml", "root = \"" + oldRoot.Path().string() + "\"\n");
    ServerProcess server("", "0", {"--config", strConfig});
    ASSERT_NE(server.Port(), 0) << server.Messages();

    constexpr int kRunning = 100;
    std::vector<std::unique_ptr<Download>> running;
    running.reserve(kRunning);
    for (int i = 0; i < kRunning; ++i) {
        running.push_back(std::make_unique<Download>(server.Port(), "image.bin"));
    }
    for (auto& pDownload : running) {
        ASSERT_TRUE(pDownload->TakeUpTo(1));
    }
    files.Write("kestrind.toml", "root = \"" + newRoot.Path().string() + "\"\n");
    server.Process().Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return server.Messages().find("reloaded") != std::string::npos; },
                        std::chrono::seconds(5)))
        << server.Messages();
    for (auto& pDownload : running) {
        EXPECT_EQ(pDownload->TakeAll(), strOld);
    }
    EXPECT_EQ(Fetch(server.Port(), "image.bin"), strNew);

    // A file that does not load keeps the settings as they were, the old
    // root among them: an unknown key, the root not TOML, a key twice.
    const std::string strOldRoot = oldRoot.Path().string();
    const struct {
        std::string strContent;
        std::string strTold;
    } bad[] = {
        {"root = \"" + strOldRoot + "\"\nprot = 1\n", "kestrind.toml:2: unknown key prot"},
        {"root = " + strOldRoot + "\n", "kestrind.toml:1: key root: " + strOldRoot + " is not"},
        {"root = \"" + strOldRoot + "\"\nport = 0\nroot = \"" + strOldRoot + "\"\n",
         "kestrind.toml:3: key root: given twice"},
    };
    std::size_t nNotReloaded = 0;
    for (const auto& c : bad) {
        files.Write("kestrind.toml", c.strContent);
        server.Process().Signal(SIGHUP);
        ++nNotReloaded;
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::string strMessages = server.Messages();
                std::size_t nTold = 0;
                for (std::size_t n = strMessages.find("not reloaded"); n != std::string::npos;
                     n = strMessages.find("not reloaded", n + 1)) {
                    ++nTold;
                }
                return nTold == nNotReloaded;
            },
            std::chrono::seconds(5)))
            << c.strContent << server.Messages();
        EXPECT_NE(server.Messages().find(c.strTold), std::string::npos) << server.Messages();
        EXPECT_EQ(Fetch(server.Port(), "image.bin"), strNew) << c.strContent;
    }
    EXPECT_EQ(server.Stop(), 0);
}

// With workers, the first process passes the reload on: each worker serves
// the new root, and the one line about it comes from the first process.
TEST(KestrindReload, EveryWorkerTakesTheNewRootAndAUserChangeIsNamed) {
    TempDir oldRoot;
    TempDir newRoot;
    oldRoot.Write("f", "old");
    newRoot.Write("f", "new");
    TempDir files;
    const std::string strConfig =
        files.Write("kestrind.toml", "root = \"" + oldRoot.Path().string() + "\"\n");
    ServerProcess server("", "0", {"--config", strConfig, "--workers", "3"});
    ASSERT_NE(server.Port(), 0) << server.Messages();
    EXPECT_EQ(Fetch(server.Port(), "f"), "old");
    files.Write("kestrind.toml", "root = \"" + newRoot.Path().string() + "\"\nuser = \"nobody\"\n");
    server.Process().Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return server.Messages().find("reloaded") != std::string::npos; },
                        std::chrono::seconds(5)))
        << server.Messages();
    // The workers read the file on their own; a moment for the slowest.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int i = 0; i < 12; ++i) {
                if (Fetch(server.Port(), "f") != "new") {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(5)));
    const std::string strMessages = server.Messages();
    EXPECT_EQ(strMessages.find("reloaded"), strMessages.rfind("reloaded")) << strMessages;
    EXPECT_NE(strMessages.find("; user changed, which takes a restart\n"), std::string::npos)
        << strMessages;
    EXPECT_EQ(server.Stop(), 0);
}

// Remap rules without a configuration file: SIGHUP reads them again, a file
// with a mistake keeps the old rules, and a bad file at the start stops it
// with status 2, naming its file and line.
TEST(KestrindReload, TheRemapRulesAreReadAgainAndABadFileKeepsTheOld) {
    TempDir root;
    root.Write("one.bin", "one");
    root.Write("two.bin", "two");
    TempDir files;
    const std::string strRules = files.Write("kestrind.remap", "r ^image$ one.bin\n");
    ServerProcess server(root.Path().string(), "0", {"--remap", strRules});
    ASSERT_NE(server.Port(), 0) << server.Messages();
    EXPECT_EQ(Fetch(server.Port(), "image"), "one");

    files.Write("kestrind.remap", "r ^image$ two.bin\nq bad\n");
    server.Process().Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return server.Messages().find("not reloaded") != std::string::npos; },
                        std::chrono::seconds(5)))
        << server.Messages();
    EXPECT_NE(
        server.Messages().find("kestrind: --remap: " + strRules + ":2: unknown operation 'q'"),
        std::string::npos)
        << server.Messages();
    EXPECT_EQ(Fetch(server.Port(), "image"), "one");

    files.Write("kestrind.remap", "r ^image$ two.bin\n");
    server.Process().Signal(SIGHUP);
    ASSERT_TRUE(WaitFor(
        [&] {
            return server.Messages().find("kestrind: reloaded the remap rules " + strRules) !=
                   std::string::npos;
        },
        std::chrono::seconds(5)))
        << server.Messages();
    EXPECT_EQ(Fetch(server.Port(), "image"), "two");
    EXPECT_EQ(server.Stop(), 0);

    files.Write("kestrind.remap", "# rules\nr (unclosed x\n");
    ServerProcess refused(root.Path().string(), "0", {"--remap", strRules});
    EXPECT_EQ(refused.Process().Wait(), 2);
    EXPECT_NE(
        refused.Messages().find("kestrind: --remap: " + strRules + ":2: expression (unclosed"),
        std::string::npos)
        << refused.Messages();
}

}  // namespace
