#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EnginePeer.h"
#include "Recorder.h"
#include "TempDir.h"
#include "VirtualTimeSource.h"
#include "kestrin/platform/EventLoop.h"
#include "src/TransferRegistry.h"

namespace kestrin::test {

// An engine on a free port over a temporary root, with virtual time and a
// broker that records its calls. Ends by destroying the broker and proving
// that no transfer, socket or timer is left behind: the event loop must
// close cleanly.
class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        m_pBroker = std::make_unique<RecordingBroker>(m_log);
        m_pBroker->SetServicePort(0);
        ASSERT_EQ(m_pBroker->Setup(), CKestrinBroker::eSvcReady);
        m_pBroker->SetRoot(m_root.Path().c_str());
        m_nPort = m_pBroker->GetServicePort();
    }

    void TearDown() override {
        m_pBroker.reset();
        EXPECT_EQ(m_time.PendingTimers(), 0U);
        platform::PumpEventLoop();
        EXPECT_EQ(platform::OpenHandleCount(), 0U);
        EXPECT_EQ(platform::CloseEventLoop(), 0);
    }

    // The broker's live transfers.
    const kestrin::TransferRegistry& LiveTransfers() const {
        return m_pBroker->GetListener().GetTransfers();
    }

    std::string PathOf(const std::string& strName) const { return m_root / strName; }

    VirtualTimeSource m_time;
    TempDir m_root;
    CallLog m_log;
    std::unique_ptr<RecordingBroker> m_pBroker;
    std::uint16_t m_nPort = 0;
};

}  // namespace kestrin::test
