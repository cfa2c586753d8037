/*
 * Runs real brokers and checks what their hosts see: setup statuses and ports, monitor
 * registration, and the ends of transfers. A test typically sets up a broker on port 0, starts a
 * transfer by sending a request from an EnginePeer, waits for the first reply so that the transfer
 * is live, and then aborts it or destroys the broker. Brokers and monitors write their
 * notifications to a CallLog they are given by reference, so its lines show the order across both.
 * The reentrant classes call back into the broker from inside those notifications, and the closing
 * checks look for leftover transfers, timers, handles and files.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineFixture.h"
#include "Packets.h"

namespace {

using namespace kestrin::test;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// Replies within a transfer that has already answered the peer: Reply takes no port, unlike
// SendTo, which opens a transfer at the service port. An empty result means that no answer came.
std::optional<Bytes> Exchange(EnginePeer& peer, const Bytes& packet) {
    peer.Reply(packet);
    return peer.Receive();
}

// Setup is never called here, so the broker stays in its initial not-ready state: it refuses the
// monitor, and an abort reports 0 transfers ended.
TEST(BrokerSetup, MonitorsNeedAReadyService) {
    CallLog log;
    {
        RecordingBroker broker(log);
        EXPECT_EQ(broker.GetStatus(), CKestrinBroker::eSvcNotReady);
        RecordingMonitor monitor(log, "127.0.0.1", false, true, "/x");
        EXPECT_EQ(broker.AddClientMonitor(&monitor), CKestrinBroker::eMonitorSvcNotReady);
        EXPECT_EQ(broker.AbortClient(&monitor, true), 0);
    }
    // Checked after the broker is gone, so that its destruction is covered too.
    EXPECT_TRUE(log.empty());
}

// Workers of one server share the service port; anyone else still finds it
// in use.
TEST(BrokerSetup, ASharedPortAdmitsOnlyOthersThatShare) {
    CallLog log;
    RecordingBroker first(log);
    // Port 0 lets the system pick a free port. GetServicePort then gives the port really bound,
    // which the other two brokers ask for.
    first.SetServicePort(0);
    first.SetServicePortShared(true);
    ASSERT_EQ(first.Setup(), CKestrinBroker::eSvcReady);
    RecordingBroker second(log);
    second.SetServicePort(first.GetServicePort());
    second.SetServicePortShared(true);
    EXPECT_EQ(second.Setup(), CKestrinBroker::eSvcReady);
    EXPECT_EQ(second.GetServicePort(), first.GetServicePort());
    // The outsider leaves sharing off. That both holders of the port share it does not help: the
    // newcomer has to share as well.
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
        // The setup error is a negated errno value.
        EXPECT_EQ(second.GetSetupError(), -EADDRINUSE);
        // After a failed setup the port reads 0, not the one asked for, and the broker refuses
        // monitors just like one that was never set up.
        EXPECT_EQ(second.GetServicePort(), 0);
        RecordingMonitor monitor(log, "127.0.0.1", false, true, "/x");
        EXPECT_EQ(second.AddClientMonitor(&monitor), CKestrinBroker::eMonitorSvcNotReady);
    }
    EXPECT_TRUE(log.empty());
}

// No port is set here, so Setup falls back on its default. Whether that bind succeeds depends on
// the rights of the process and on what else runs on the machine, hence the two branches.
TEST(BrokerSetup, DefaultPortIsTheServiceEntry) {
    CallLog log;
    RecordingBroker broker(log);
    const CKestrinBroker::eSvcSetupStatus eStatus = broker.Setup();
    // Unprivileged runs may not bind it, but never report it as ready
    // elsewhere; and their failure is the one binding port 69 itself meets,
    // which a default of a free higher port would not meet.
    if (eStatus == CKestrinBroker::eSvcReady) {
        EXPECT_EQ(broker.GetServicePort(), 69);
    } else {
        // A plain socket tries the same bind, to learn which error this process gets for port 69
        // at this moment.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(69);
        const int nBound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // errno is saved before close, which may overwrite it.
        const int nError = errno;
        ::close(fd);
        ASSERT_NE(nBound, 0) << "port 69 is free to this process, yet the broker did not bind it";
        EXPECT_EQ(broker.GetSetupError(), -nError);
    }
}

using BrokerTest = EngineFixture;

// The first two monitors differ only in the case of their paths, so the second counts as a
// duplicate. The third differs from caseOnly only in its ASCII flag and is accepted, which leaves
// two registered. Removing first works once, and RemoveAllClientMonitors takes otherMode, so the
// last removal finds nothing.
TEST_F(BrokerTest, MonitorsCompareIgnoringCaseButNotFlags) {
    RecordingMonitor first(m_log, "127.0.0.1", false, true, "/Srv/File");
    RecordingMonitor caseOnly(m_log, "127.0.0.1", false, true, "/srv/file");
    RecordingMonitor otherMode(m_log, "127.0.0.1", true, true, "/srv/file");
    EXPECT_EQ(m_pBroker->AddClientMonitor(&first), CKestrinBroker::eMonitorAdded);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&first), CKestrinBroker::eMonitorDuplicate);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&caseOnly), CKestrinBroker::eMonitorDuplicate);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&otherMode), CKestrinBroker::eMonitorAdded);
    EXPECT_TRUE(m_pBroker->RemoveClientMonitor(&first));
    EXPECT_FALSE(m_pBroker->RemoveClientMonitor(&first));
    m_pBroker->RemoveAllClientMonitors();
    EXPECT_FALSE(m_pBroker->RemoveClientMonitor(&otherMode));
}

// The monitor is accepted but never matched: the request for f is compared by its full path under
// the root, as the tests that register PathOf("f") show.
TEST_F(BrokerTest, MonitorWithABareFileNameDoesNotMatch) {
    m_root.Write("f", "x");
    RecordingMonitor bare(m_log, "127.0.0.1", false, true, "f");
    m_pBroker->AddClientMonitor(&bare);
    EnginePeer peer;
    peer.SendTo(m_nPort, Rrq("f"));
    ASSERT_TRUE(peer.Receive().has_value());
    EXPECT_EQ(m_log.size(), 1U);  // the request, and no OnStart
}

TEST_F(BrokerTest, AbortClientEndsTheMonitoredTransferAndUnregisters) {
    m_root.Write("f", std::string(2000, 'x'));
    RecordingMonitor monitor(m_log, "127.0.0.1", false, true, PathOf("f"));
    m_pBroker->AddClientMonitor(&monitor);
    EnginePeer peer;
    peer.SendTo(m_nPort, Rrq("f"));
    // The first DATA must have arrived before the abort, otherwise there might be no live transfer
    // to count.
    ASSERT_TRUE(peer.Receive().has_value());

    EXPECT_EQ(m_pBroker->AbortClient(&monitor, true), 1);
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_log.back(), "OnClientDone 127.0.0.1 octet read " + PathOf("f") + " 5 monitor");
    // The monitor hears of the end before the broker does: OnStop is the last line but one,
    // OnClientDone the last. The 5 in both is eFinishAborted.
    EXPECT_EQ(m_log[m_log.size() - 2], "OnStop 5");
    // The true passed to AbortClient has already unregistered the monitor, so there is nothing
    // left to remove.
    EXPECT_FALSE(m_pBroker->RemoveClientMonitor(&monitor));
    EXPECT_TRUE(peer.NothingArrives());
}

// Adding the monitor again reveals whether it is still registered. After an abort with false it is
// a duplicate, so it was kept; after one with true it is added afresh, so it was dropped. No
// transfer ran, so nothing is logged.
TEST_F(BrokerTest, AbortClientWithoutLiveTransferOnlyUnregisters) {
    RecordingMonitor monitor(m_log, "127.0.0.1", false, true, PathOf("f"));
    m_pBroker->AddClientMonitor(&monitor);
    EXPECT_EQ(m_pBroker->AbortClient(&monitor, false), 0);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&monitor), CKestrinBroker::eMonitorDuplicate);
    EXPECT_EQ(m_pBroker->AbortClient(&monitor, true), 0);
    EXPECT_EQ(m_pBroker->AddClientMonitor(&monitor), CKestrinBroker::eMonitorAdded);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(BrokerTest, AbortAllClientsReportsEveryTransferNewestFirst) {
    m_root.Write("f", std::string(2000, 'x'));
    EnginePeer download;
    download.SendTo(m_nPort, Rrq("f"));
    ASSERT_TRUE(download.Receive().has_value());
    EnginePeer upload;
    upload.SendTo(m_nPort, Wrq("up"));
    ASSERT_TRUE(upload.Receive().has_value());
    // Drops the lines of the two requests, so that the exact comparison below sees the abort
    // alone.
    m_log.clear();

    m_pBroker->AbortAllClients();
    EXPECT_TRUE(LiveTransfers().empty());
    EXPECT_EQ(m_log, (CallLog{"OnClientDone 127.0.0.1 octet write " + PathOf("up") + " 5",
                              "OnClientDone 127.0.0.1 octet read " + PathOf("f") + " 5"}));
    // The aborted upload leaves no file under its final name.
    EXPECT_FALSE(m_root.Exists("up"));
    EXPECT_TRUE(download.NothingArrives());
}

// A host that hands out its own monitor without registering it.
class HandingBroker : public RecordingBroker {
  public:
    // The monitor is held as a plain pointer and is not owned, so it must outlive the broker.
    HandingBroker(CallLog& log, CMonitorClient* pMonitor)
        : RecordingBroker(log), m_pMonitor(pMonitor) {}
    CMonitorClient* OnNewClientRequest(const char* pszClientIP, bool bAscii, bool bReadReq,
                                       const char* pszFileName, unsigned long dwFileSize) override {
        // Called for its log line only; the monitor it returns is dropped in favour of the one
        // handed in.
        RecordingBroker::OnNewClientRequest(pszClientIP, bAscii, bReadReq, pszFileName, dwFileSize);
        return m_pMonitor;
    }
    CMonitorClient* m_pMonitor;
};

// Hosts may end transfers from inside the engine's notifications: a transfer
// that ends has left the registry before its monitor and broker hear of it,
// and a transfer asked to end from inside its own step ends as soon as that
// notification returns.
class ReentrantBroker : public RecordingBroker {
  public:
    using RecordingBroker::RecordingBroker;
    // Records the end first and aborts afterwards, so the log keeps the order of the ends.
    // AbortAllClients comes back into this method for each transfer it ends. The recursion stops
    // because an ended transfer is no longer in the registry, so each nested call finds fewer of
    // them.
    void OnClientDone(const char* pszClientIP, bool bAscii, bool bReadReq, const char* pszFileName,
                      eClientFinishStatus eStatus, CMonitorClient* pMonitor) override {
        RecordingBroker::OnClientDone(pszClientIP, bAscii, bReadReq, pszFileName, eStatus,
                                      pMonitor);
        if (bAbortAllOnDone) {
            AbortAllClients();
        }
    }
    // Off by default, so that transfers can be started and ended normally until a test turns it
    // on.
    bool bAbortAllOnDone = false;
};

// A monitor that calls back into its broker from one of its notifications.
class ReentrantMonitor : public RecordingMonitor {
  public:
    enum class When { OnStart, OnSendBlock, OnStop };
    ReentrantMonitor(CallLog& log, CKestrinBroker& broker, When eWhen, const std::string& strPath)
        : RecordingMonitor(log, "127.0.0.1", false, true, strPath),
          m_broker(broker),
          m_eWhen(eWhen) {}

    void OnStart() override {
        RecordingMonitor::OnStart();
        CallBack(When::OnStart);
    }
    void OnSendBlock(unsigned long dwBlock, unsigned long dwTotal,
                     unsigned long dwRemaining) override {
        RecordingMonitor::OnSendBlock(dwBlock, dwTotal, dwRemaining);
        CallBack(When::OnSendBlock);
    }
    void OnStop(CKestrinBroker::eClientFinishStatus eStatus) override {
        RecordingMonitor::OnStop(eStatus);
        CallBack(When::OnStop);
    }

    // Stays -1 if the chosen notification never came, which keeps that case apart from an
    // AbortClient that returned 0.
    int nAbortResult = -1;

  private:
    // Acts in the one notification chosen at construction. AbortClient gets false, so the monitor
    // stays registered, and the AbortAllClients that follows asks for the same transfer again,
    // which must not end it twice. The overrides log before they call this, so a nested OnStop
    // appears after the notification that caused it.
    void CallBack(When eWhen) {
        if (eWhen == m_eWhen) {
            nAbortResult = m_broker.AbortClient(this, false);
            m_broker.AbortAllClients();
        }
    }

    CKestrinBroker& m_broker;
    When m_eWhen;
};

class Reentrancy : public ::testing::Test {
  protected:
    void SetUp() override {
        m_broker.SetServicePort(0);
        ASSERT_EQ(m_broker.Setup(), CKestrinBroker::eSvcReady);
        m_broker.SetRoot(m_root.Path().c_str());
        m_root.Write("f", std::string(2000, 'f'));
    }
    // Each test must end its own transfers, since the broker is still alive here. The event loop
    // gets a turn before the handles are counted, so that sockets still being closed are not taken
    // for leaks.
    void TearDown() override {
        EXPECT_EQ(m_broker.GetLiveTransferCount(), 0U);
        EXPECT_EQ(m_time.PendingTimers(), 0U);
        platform::PumpEventLoop();
        EXPECT_EQ(platform::OpenHandleCount(), 1U);  // the broker's service socket
    }

    int CountOf(const std::string& strPrefix) const {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // Text after the prefix, such as a trailing " monitor", does not matter.
        int nCount = 0;
        for (const std::string& line : m_log) {
            nCount += line.rfind(strPrefix, 0) == 0 ? 1 : 0;
        }
        return nCount;
    }

    VirtualTimeSource m_time;
    TempDir m_root;
    CallLog m_log;
    // Declared last, so it is destroyed first, while the log it refers to and the time source
    // still exist.
    ReentrantBroker m_broker{m_log};
};

TEST_F(Reentrancy, AbortAllFromOnClientDoneEndsEveryOtherTransferOnce) {
    std::vector<std::unique_ptr<EnginePeer>> peers;
    for (int i = 0; i < 4; ++i) {
        peers.push_back(std::make_unique<EnginePeer>());
        peers.back()->SendTo(m_broker.GetServicePort(), Rrq("f"));
        ASSERT_TRUE(peers.back()->Receive().has_value());
    }
    ASSERT_EQ(m_broker.GetLiveTransferCount(), 4U);
    // Set only once four transfers are live, so that the first end sets off the chain.
    m_broker.bAbortAllOnDone = true;
    // The client of the oldest transfer sends an ERROR: a state error ends
    // it, and its done notification aborts the other three.
    peers.front()->Reply(Error(0, "stop"));
    EXPECT_FALSE(peers.front()->Receive().has_value());
    // One state error (2) and three aborts (5) make four ends. A higher count would mean that a
    // nested abort had reported some transfer twice.
    EXPECT_EQ(m_broker.m_nDone, 4);
    EXPECT_EQ(CountOf("OnClientDone 127.0.0.1 octet read " + (m_root / "f") + " 2"), 1);
    EXPECT_EQ(CountOf("OnClientDone 127.0.0.1 octet read " + (m_root / "f") + " 5"), 3);
    EXPECT_EQ(m_broker.GetLiveTransferCount(), 0U);
}

struct ReentrantCase {
    const char* name;
    ReentrantMonitor::When eWhen;
    CallLog calls;     // the monitor's own, in order
    bool bFirstBlock;  // the client got DATA 1 before the end
    int nAbortResult;  // what AbortClient said from inside the notification
};

class ReentrantMonitorCases : public Reentrancy,
                              public ::testing::WithParamInterface<ReentrantCase> {};

// For each row, a monitor ends its own transfer from inside a notification. The later ACK 1 would
// draw DATA 2 from a live transfer, so silence shows that it is gone. One done notification with
// eFinishAborted shows that the doubled abort counted once.
TEST_P(ReentrantMonitorCases, TheTransferEndsOnceAndSendsNothingMore) {
    const ReentrantCase& row = GetParam();
    ReentrantMonitor monitor(m_log, m_broker, row.eWhen, m_root / "f");
    ASSERT_EQ(m_broker.AddClientMonitor(&monitor), CKestrinBroker::eMonitorAdded);
    EnginePeer peer;
    peer.SendTo(m_broker.GetServicePort(), Rrq("f"));
    const std::optional<Bytes> first = peer.Receive();
    EXPECT_EQ(first.has_value(), row.bFirstBlock);
    if (row.eWhen == ReentrantMonitor::When::OnStop) {
        // Ended from outside: the monitor's OnStop then calls back in.
        EXPECT_EQ(m_broker.AbortClient(&monitor, false), 1);
    }
    peer.Reply(Ack(1));
    EXPECT_FALSE(peer.Receive().has_value());

    CallLog calls;
    for (const std::string& line : m_log) {
        // Keeps the lines of the monitor and leaves out the two the broker writes, as all of them
        // start with "On" and share one log.
        if (line.rfind("On", 0) == 0 && line.rfind("OnNewClientRequest", 0) != 0 &&
            line.rfind("OnClientDone", 0) != 0) {
            calls.push_back(line);
        }
    }
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(m_broker.m_nDone, 1);
    EXPECT_EQ(m_broker.m_eLastStatus, CKestrinBroker::eFinishAborted);
    EXPECT_EQ(monitor.nAbortResult, row.nAbortResult);
}

// The file has 2000 bytes, so block 1 is logged with 512 bytes sent and 1488 remaining.
// AbortClient returns 1 from OnStart and OnSendBlock, where the transfer is still registered, and
// 0 from OnStop, where it has already left. An abort in OnStart comes before any DATA, while one
// in OnSendBlock still lets block 1 reach the client.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ReentrantMonitorCases,
    ::testing::Values(ReentrantCase{"AbortFromOnStart", ReentrantMonitor::When::OnStart,
                                    CallLog{"OnStart", "OnStop 5"}, false, 1},
                      ReentrantCase{"AbortFromOnSendBlock", ReentrantMonitor::When::OnSendBlock,
                                    CallLog{"OnStart", "OnSendBlock 1 512 1488", "OnStop 5"}, true,
                                    1},
                      ReentrantCase{"AbortFromOnStop", ReentrantMonitor::When::OnStop,
                                    CallLog{"OnStart", "OnSendBlock 1 512 1488", "OnStop 5"}, true,
                                    0}),
    kestrin::test::CaseName());

// Two brokers in one process each keep their own transfers.
TEST_F(BrokerTest, TwoBrokersInOneProcessKeepApart) {
    m_root.Write("f", std::string(2000, 'x'));
    CallLog otherLog;
    auto pOther = std::make_unique<RecordingBroker>(otherLog);
    pOther->SetServicePort(0);
    ASSERT_EQ(pOther->Setup(), CKestrinBroker::eSvcReady);
    pOther->SetRoot(m_root.Path().c_str());

    EnginePeer mine;
    mine.SendTo(m_nPort, Rrq("f"));
    ASSERT_TRUE(mine.Receive().has_value());
    EnginePeer theirs;
    theirs.SendTo(pOther->GetServicePort(), Rrq("f"));
    ASSERT_TRUE(theirs.Receive().has_value());
    EXPECT_EQ(m_pBroker->GetLiveTransferCount(), 1U);
    EXPECT_EQ(pOther->GetLiveTransferCount(), 1U);

    pOther->AbortAllClients();
    EXPECT_EQ(pOther->m_nDone, 1);
    EXPECT_EQ(m_pBroker->m_nDone, 0);
    // DATA 2 in answer to ACK 1 shows that this transfer is still running after the other broker
    // aborted all of its own.
    EXPECT_EQ(Exchange(mine, Ack(1)), Data(2, std::string(512, 'x')));

    // The abort ended the first transfer, so a new one is needed for the destruction below to have
    // something to end.
    theirs.SendTo(pOther->GetServicePort(), Rrq("f"));
    ASSERT_TRUE(theirs.Receive().has_value());
    pOther.reset();  // its destruction ends its own transfer only
    EXPECT_EQ(m_pBroker->GetLiveTransferCount(), 1U);
    EXPECT_EQ(Exchange(mine, Ack(2)), Data(3, std::string(512, 'x')));
    EXPECT_EQ(m_pBroker->m_nDone, 0);
}

// The live transfer carries the monitor that OnNewClientRequest returned, but AbortClient goes by
// registration: it returns 0 and the transfer stays.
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
        EnginePeer peer;
        peer.SendTo(broker.GetServicePort(), Rrq("f"));
        ASSERT_TRUE(peer.Receive().has_value());
        EXPECT_EQ(broker.AbortClient(&monitor, true), 0);
        EXPECT_EQ(broker.GetLiveTransferCount(), 1U);
    }
    // The transfer went with its broker: its socket and timer are gone.
    EXPECT_EQ(time.PendingTimers(), 0U);
    platform::PumpEventLoop();
    // Not even a service socket is left, since the broker is destroyed by now. The Reentrancy
    // fixture expects 1 because its broker still lives at that point.
    EXPECT_EQ(platform::OpenHandleCount(), 0U);
    EXPECT_EQ(platform::CloseEventLoop(), 0);
}

// Ends a download and an upload by destroying their broker. A virtual call from a base destructor
// cannot reach an override in a derived part that is already destroyed, so a host must not count
// on OnClientDone for these ends. The monitors are separate objects declared outside the block, so
// they are still there to be told.
TEST(BrokerDestruction, AbortsLiveTransfersTellingOnlyTheMonitors) {
    VirtualTimeSource time;
    TempDir root;
    root.Write("a", std::string(2000, 'a'));
    root.Write("b", std::string(2000, 'b'));
    CallLog log;
    RecordingMonitor monitorA(log, "127.0.0.1", false, true, root / "a");
    RecordingMonitor monitorB(log, "127.0.0.1", false, false, root / "b2");
    {
        RecordingBroker broker(log);
        broker.SetServicePort(0);
        ASSERT_EQ(broker.Setup(), CKestrinBroker::eSvcReady);
        broker.SetRoot(root.Path().c_str());
        broker.AddClientMonitor(&monitorA);
        broker.AddClientMonitor(&monitorB);
        EnginePeer peerA;
        EnginePeer peerB;
        peerA.SendTo(broker.GetServicePort(), Rrq("a"));
        ASSERT_TRUE(peerA.Receive().has_value());
        peerB.SendTo(broker.GetServicePort(), Wrq("b2"));
        ASSERT_TRUE(peerB.Receive().has_value());
        // Cleared as the last step of the block, so what the log holds afterwards comes from the
        // destruction alone.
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
