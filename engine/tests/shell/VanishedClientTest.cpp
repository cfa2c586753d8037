// Clients that vanish mid-transfer, with virtual time: the transfer gives
// up on its own, and leaves no transfer, timer, socket or partial upload.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CaseName.h"
#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

struct VanishCase {
    std::string name;
    bool bDownload;
    int nBlocksBefore;  // blocks acknowledged (download) or sent (upload) before vanishing
};

class VanishedClient : public EngineFixture, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishedClient, TransferGivesUpAndLeavesNothing) {
    const VanishCase& row = GetParam();
    const std::string content(6 * 512 + 9, 'c');
    m_root.Write("f.bin", row.bDownload ? content : "old image");

    auto pPeer = std::make_unique<EnginePeer>();
    pPeer->SendTo(m_nPort, row.bDownload ? Rrq("f.bin") : Wrq("f.bin"));
    ASSERT_TRUE(pPeer->Receive().has_value());
    for (int nBlock = 1; nBlock <= row.nBlocksBefore; ++nBlock) {
        m_time.AdvanceBy(1);
        pPeer->Reply(row.bDownload
                         ? Ack(static_cast<std::uint16_t>(nBlock))
                         : Data(static_cast<std::uint16_t>(nBlock), content.substr(0, 512)));
        ASSERT_TRUE(pPeer->Receive().has_value()) << nBlock;
    }
    pPeer.reset();

    // The longest give-up from a fresh estimator is 225 seconds; a little
    // more than that in steps, so that every resend's timer gets its turn.
    for (int nSecond = 0; nSecond < 300 && m_pBroker->m_nDone == 0; ++nSecond) {
        m_time.AdvanceBy(1);
        platform::PumpEventLoop();
    }
    EXPECT_EQ(m_pBroker->m_nDone, 1);
    EXPECT_EQ(m_pBroker->m_eLastStatus, CKestrinBroker::eFinishTimeout);
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_time.PendingTimers(), 0U);
    if (!row.bDownload) {
        EXPECT_EQ(m_root.Read("f.bin"), "old image");
    }
    EXPECT_EQ(m_root.EntryCount(), 1U) << "a partial upload was left behind";
}

INSTANTIATE_TEST_SUITE_P(MidTransfer, VanishedClient,
                         ::testing::Values(VanishCase{"DownloadAfterFirstBlock", true, 0},
                                           VanishCase{"DownloadMidway", true, 3},
                                           VanishCase{"DownloadBeforeLastAck", true, 6},
                                           VanishCase{"UploadAfterRequest", false, 0},
                                           VanishCase{"UploadMidway", false, 3}),
                         CaseName());

}  // namespace
