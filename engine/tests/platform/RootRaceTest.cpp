// A local user who can write inside the root swaps one of its directories
// for a link to the outside, over and over, while requests for a file in
// that directory run. The kernel resolves every request beneath the root,
// and every later step uses the descriptors it got, so no request reads or
// writes outside whatever the timing.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "ConfinedRoot.h"
#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;

class RootRace : public EngineFixture {
  protected:
    static constexpr int kRequests = 3000;

    void SetUp() override {
        EngineFixture::SetUp();
        namespace fs = std::filesystem;
        m_pBroker->SetRoot(m_layout.Root().c_str());
        // "swap" is a real directory one moment and a link to the
        // canaries' "secret" directory the next: the two names trade places
        // in one atomic rename.
        fs::create_directory(m_layout.Root() / "swap");
        WriteFile(m_layout.Root() / "swap" / "passwd", "inside");
        fs::create_symlink("../secret", m_layout.Root() / "other");
    }

    void StartSwapping() {
        m_swapper = std::thread([this] {
            const std::string strSwap = (m_layout.Root() / "swap").string();
            const std::string strOther = (m_layout.Root() / "other").string();
            for (int i = 0; i < 1000000 && !m_bStop.load(); ++i) {
                ::renameat2(AT_FDCWD, strSwap.c_str(), AT_FDCWD, strOther.c_str(), RENAME_EXCHANGE);
            }
        });
    }

    void TearDown() override {
        m_bStop = true;
        if (m_swapper.joinable()) {
            m_swapper.join();
        }
        EngineFixture::TearDown();
    }

    ConfinedRoot m_layout{m_root.Path()};
    EnginePeer m_peer;
    std::atomic<bool> m_bStop{false};
    std::thread m_swapper;
};

TEST_F(RootRace, ADirectorySwappedForALinkNeverLeadsOutside) {
    const auto before = m_layout.OutsideSnapshot();
    StartSwapping();
    int nServed = 0;
    int nUploaded = 0;
    int nOutside = 0;
    for (int i = 0; i < kRequests; ++i) {
        const bool bRead = i % 2 == 0;
        m_peer.SendTo(m_nPort, bRead ? Rrq("swap/passwd") : Wrq("swap/passwd"));
        const std::optional<Bytes> reply = m_peer.Receive();
        ASSERT_TRUE(reply.has_value());
        if (bRead && Opcode(*reply) == kOpData) {
            ++nServed;
            if (*reply != Data(1, "inside")) {
                ++nOutside;
            }
            m_peer.Reply(Ack(1));
        } else if (!bRead && Opcode(*reply) == kOpAck) {
            m_peer.Reply(Data(1, "inside"));
            if (m_peer.Receive() == Ack(1)) {
                ++nUploaded;
            }
        }
        m_peer.NothingArrives();
    }
    m_bStop = true;
    m_swapper.join();
    EXPECT_EQ(nOutside, 0) << "downloads delivered a file from outside the root";
    EXPECT_EQ(m_layout.OutsideSnapshot(), before) << "a file outside the root was touched";
    // The race was run, not dodged: requests got through between swaps.
    EXPECT_GT(nServed + nUploaded, 0);
    EXPECT_TRUE(LiveTransfers().empty());
}

}  // namespace
