/*
 * Runs a broker against loopback peers through setup, monitor registration, aborts and
 * destruction. The recording broker and monitors write their callbacks into one CallLog, so its
 * contents show which callbacks ran and in what order. TEST cases build their own broker, while
 * TEST_F cases find broker, root directory and port ready in the fixture. A transfer becomes live
 * when a peer sends a request and receives the first packet; the abort tests act only after that.
 * Inner blocks end the broker's life early, while the log and monitors it uses still exist to be
 * checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/EngineFixture.h"
#include "support/Packets.h"

namespace {

using namespace kestrin::test;

TEST(BrokerSetup, MonitorsNeedAReadyService) {
    CallLog log;
    {
        // Setup is not called here, so the status and both monitor calls are checked on a broker
        // without a service socket.
        RecordingBroker broker(log);
        EXPECT_EQ(broker.GetStatus(), CKestrinBroker::eSvcNotReady);
        RecordingMonitor monitor(log, "127.0.0.1", false, true, "/x");
        EXPECT_EQ(broker.AddClientMonitor(&monitor), CKestrinBroker::eMonitorSvcNotReady);
        EXPECT_EQ(broker.AbortClient(&monitor, true), 0);
    }
    // Checked after the block, so callbacks made while the broker is destroyed would show up too.
    EXPECT_TRUE(log.empty());
}

// Workers of one server share the service port; anyone else still finds it
// in use.
TEST(BrokerSetup, ASharedPortAdmitsOnlyOthersThatShare) {
    CallLog log;
    RecordingBroker first(log);
    // Port 0 lets the system pick a free port. GetServicePort must then give the port really
    // bound, because the other two brokers ask for that one.
    first.SetServicePort(0);
    first.SetServicePortShared(true);
    ASSERT_EQ(first.Setup(), CKestrinBroker::eSvcReady);
    RecordingBroker second(log);
    second.SetServicePort(first.GetServicePort());
    second.SetServicePortShared(true);
    EXPECT_EQ(second.Setup(), CKestrinBroker::eSvcReady);
    EXPECT_EQ(second.GetServicePort(), first.GetServicePort());
    // Sharing is left at its default here, so this also shows that a broker has to ask for it,
    // even on a port whose present holders all share.
    RecordingBroker outsider(log);
    outsider.SetServicePort(first.GetServicePort());
    EXPECT_EQ(outsider.Setup(), CKestrinBroker::eSvcPortInUse);
}

TEST(BrokerSetup, PortInUseIsReportedAndLeavesNoSocket) {
    CallLog log;
    RecordingBroker first(log);
    first.SetServicePort(0);
    ASSERT_EQ(first.Setup(), CKestrinBroker::eSvcReady);
    EXPECT_EQ(first.Setup(), CKestrinBroker::eSvcReady);  // a second call changes nothing
    {
        RecordingBroker second(log);
        second.SetServicePort(first.GetServicePort());
        EXPECT_EQ(second.Setup(), CKestrinBroker::eSvcPortInUse);
        // The setup error is a negated errno value, not the positive constant.
        EXPECT_EQ(second.GetSetupError(), -EADDRINUSE);
        // After a failed Setup the port reads 0, not the number that was asked for.
        EXPECT_EQ(second.GetServicePort(), 0);
        RecordingMonitor monitor(log, "127.0.0.1", false, true, "/x");
        EXPECT_EQ(second.AddClientMonitor(&monitor), CKestrinBroker::eMonitorSvcNotReady);
    }
    EXPECT_TRUE(log.empty());
}

TEST(BrokerSetup, DefaultPortIsTheServiceEntry) {
    CallLog log;
    RecordingBroker broker(log);
    const CKestrinBroker::eSvcSetupStatus eStatus = broker.Setup();
    // Unprivileged runs may not bind it, but never report it as ready elsewhere.
    if (eStatus == CKestrinBroker::eSvcReady) {
        // 69 is the well-known TFTP port; binding it usually takes privileges, hence the other
        // branch.
        EXPECT_EQ(broker.GetServicePort(), 69);
    } else {
        EXPECT_NE(broker.GetSetupError(), 0);
    }
}

using BrokerTest = EngineFixture;

TEST_F(BrokerTest, MonitorsCompareIgnoringCaseButNotFlags) {
    // The flags after the address are ASCII mode and read request, so false, true stands for an
    // octet download.
    RecordingMonitor first(m_log, "127.0.0.1", false, true, "/Srv/File");
    RecordingMonitor caseOnly(m_log, "127.0.0.1", false, true, "/srv/file");
    RecordingMonitor otherMode(m_log, "127.0.0.1", true, true, "/srv/file");
    EXPECT_EQ(m_pBroker->AddClientMonitor(&first), CKestrinBroker::eMonitorAdded);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&first), CKestrinBroker::eMonitorDuplicate);
    // A different object with the same address, flags and name apart from case is a duplicate too:
    // monitors are compared by content, not by pointer.
    EXPECT_EQ(m_pBroker->AddClientMonitor(&caseOnly), CKestrinBroker::eMonitorDuplicate);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&otherMode), CKestrinBroker::eMonitorAdded);
    EXPECT_TRUE(m_pBroker->RemoveClientMonitor(&first));
    EXPECT_FALSE(m_pBroker->RemoveClientMonitor(&first));
    m_pBroker->RemoveAllClientMonitors();
    EXPECT_FALSE(m_pBroker->RemoveClientMonitor(&otherMode));
}

TEST_F(BrokerTest, MonitorWithABareFileNameDoesNotMatch) {
    m_root.Write("f", "x");
    // Monitors are matched against the full path under the root, as PathOf builds it in the next
    // test; the name as the client sends it is not enough.
    RecordingMonitor bare(m_log, "127.0.0.1", false, true, "f");
    m_pBroker->AddClientMonitor(&bare);
    LoopbackPeer peer;
    peer.SendTo(m_nPort, Rrq("f"));
    // Waiting for the first packet makes sure the request has been handled before the log is
    // counted.
    ASSERT_TRUE(peer.Receive().has_value());
    EXPECT_EQ(m_log.size(), 1U);  // the request, and no OnStart
}

TEST_F(BrokerTest, AbortClientEndsTheMonitoredTransferAndUnregisters) {
    // 2000 bytes take four blocks of 512 (three full ones and 464 bytes), so with the first one
    // unacknowledged the transfer is still live when it is aborted.
    m_root.Write("f", std::string(2000, 'x'));
    RecordingMonitor monitor(m_log, "127.0.0.1", false, true, PathOf("f"));
    m_pBroker->AddClientMonitor(&monitor);
    LoopbackPeer peer;
    peer.SendTo(m_nPort, Rrq("f"));
    ASSERT_TRUE(peer.Receive().has_value());

    // The result counts the transfers ended; true also removes the registration, which the failing
    // RemoveClientMonitor below confirms.
    EXPECT_EQ(m_pBroker->AbortClient(&monitor, true), 1);
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_log.back(), "OnClientDone 127.0.0.1 octet read " + PathOf("f") + " 5 monitor");
    // The monitor hears OnStop before the broker's OnClientDone, both with the same status.
    EXPECT_EQ(m_log[m_log.size() - 2], "OnStop 5");
    EXPECT_FALSE(m_pBroker->RemoveClientMonitor(&monitor));
    // The abort is silent on the wire: the client gets neither an ERROR nor more data.
    EXPECT_TRUE(peer.NothingArrives());
}

TEST_F(BrokerTest, AbortClientWithoutLiveTransferOnlyUnregisters) {
    RecordingMonitor monitor(m_log, "127.0.0.1", false, true, PathOf("f"));
    m_pBroker->AddClientMonitor(&monitor);
    // With false the registration stays, so adding the monitor again is a duplicate. With true it
    // goes even though no transfer was ended, and the same add succeeds.
    EXPECT_EQ(m_pBroker->AbortClient(&monitor, false), 0);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&monitor), CKestrinBroker::eMonitorDuplicate);
    EXPECT_EQ(m_pBroker->AbortClient(&monitor, true), 0);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&monitor), CKestrinBroker::eMonitorAdded);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(BrokerTest, AbortAllClientsReportsEveryTransferNewestFirst) {
    m_root.Write("f", std::string(2000, 'x'));
    LoopbackPeer download;
    download.SendTo(m_nPort, Rrq("f"));
    ASSERT_TRUE(download.Receive().has_value());
    LoopbackPeer upload;
    upload.SendTo(m_nPort, Wrq("up"));
    ASSERT_TRUE(upload.Receive().has_value());
    // Drops the entries of the two requests, so the exact comparison below sees only what the
    // abort reports.
    m_log.clear();

    m_pBroker->AbortAllClients();
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_log, (CallLog{"OnClientDone 127.0.0.1 octet write " + PathOf("up") + " 5",
                              "OnClientDone 127.0.0.1 octet read " + PathOf("f") + " 5"}));
    // An upload cut short leaves no file under its final name.
    EXPECT_FALSE(m_root.Exists("up"));
    EXPECT_TRUE(download.NothingArrives());
}

// A host that hands out its own monitor without registering it.
class HandingBroker : public RecordingBroker {
  public:
    HandingBroker(CallLog& log, CMonitorClient* pMonitor)
        : RecordingBroker(log), m_pMonitor(pMonitor) {}
    CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                       const char* pszFileName, unsigned long dwFileSize) override {
        // The base call is kept for its log entry; its own choice of monitor is dropped in favour
        // of the one handed in.
        RecordingBroker::OnNewClientRequest(pszClientIP, bAscii, bReadReq, pszFileName, dwFileSize);
        return m_pMonitor;
    }
    // Not owned: the monitor must outlive the broker, so the test declares it outside the broker's
    // block.
    CMonitorClient* m_pMonitor;
};

TEST(BrokerAbort, UnregisteredMonitorOfALiveTransferAbortsNothing) {
    VirtualTimeSource time;
    TempDir root;
    root.Write("f", std::string(2000, 'x'));
    CallLog log;
    RecordingMonitor monitor(log, "127.0.0.1", false, true, root / "f");
    {
        HandingBroker broker(log, &monitor);
        broker.SetServicePort(0);
        ASSERT_EQ(broker.Setup(), CKestrinBroker::eSvcReady);
        broker.SetRoot(root.Path().c_str());
        LoopbackPeer peer;
        peer.SendTo(broker.GetServicePort(), Rrq("f"));
        ASSERT_TRUE(peer.Receive().has_value());
        // AbortClient goes by registration. This monitor was handed to the live transfer but never
        // added, so nothing is ended and the transfer still counts below.
        EXPECT_EQ(broker.AbortClient(&monitor, true), 0);
        EXPECT_EQ(broker.GetLiveTransferCount(), 1U);
    }
    // The transfer went with its broker: its socket and timer are gone.
    EXPECT_EQ(time.PendingTimers(), 0U);
    // The loop runs pending work before handles are counted, and is closed last.
    platform::PumpEventLoop();
    EXPECT_EQ(platform::OpenHandleCount(), 0U);
    EXPECT_EQ(platform::CloseEventLoop(), 0);
}

TEST(BrokerDestruction, AbortsLiveTransfersTellingOnlyTheMonitors) {
    VirtualTimeSource time;
    TempDir root;
    root.Write("a", std::string(2000, 'a'));
    root.Write("b", std::string(2000, 'b'));
    CallLog log;
    RecordingMonitor monitorA(log, "127.0.0.1", false, true, root / "a");
    // Both flags false make this an octet upload, matching the write request for b2 below.
    RecordingMonitor monitorB(log, "127.0.0.1", false, false, root / "b2");
    {
        RecordingBroker broker(log);
        broker.SetServicePort(0);
        ASSERT_EQ(broker.Setup(), CKestrinBroker::eSvcReady);
        broker.SetRoot(root.Path().c_str());
        broker.AddClientMonitor(&monitorA);
        broker.AddClientMonitor(&monitorB);
        LoopbackPeer peerA;
        LoopbackPeer peerB;
        peerA.SendTo(broker.GetServicePort(), Rrq("a"));
        ASSERT_TRUE(peerA.Receive().has_value());
        peerB.SendTo(broker.GetServicePort(), Wrq("b2"));
        ASSERT_TRUE(peerB.Receive().has_value());
        // Last statement before the block ends, so the log then holds only what destruction adds.
        // The peers are declared after the broker and are therefore destroyed before it.
        log.clear();
    }
    // Newest first; the derived broker's OnClientDone hears of neither.
    EXPECT_EQ(log, (CallLog{"OnStop 5", "OnStop 5"}));
    EXPECT_FALSE(root.Exists("b2"));
    EXPECT_EQ(time.PendingTimers(), 0U);
    platform::PumpEventLoop();
    EXPECT_EQ(platform::OpenHandleCount(), 0U);
    EXPECT_EQ(platform::CloseEventLoop(), 0);
}

}  // namespace
