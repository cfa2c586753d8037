#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "WorkGate.h"
#include "kestrin/platform/EventLoop.h"
#include "kestrin/platform/RepeatingTimer.h"
#include "platform/BackgroundTask.h"
#include "platform/TimeSource.h"

namespace {

// The event loop's own timers, run for real with zero and short delays.
std::vector<unsigned>& Fired() {
    static std::vector<unsigned> s_fired;
    return s_fired;
}

void Record(void* pContext, unsigned nId) {
    Fired().push_back(nId);
    if (pContext != nullptr) {
        ++*static_cast<int*>(pContext);
    }
}

void PumpUntilFired(std::size_t nCount) {
    for (int nPass = 0; nPass < 1000 && Fired().size() < nCount; ++nPass) {
        platform::PumpEventLoop();
    }
}

class LoopTimer : public ::testing::Test {
  protected:
    void SetUp() override { Fired().clear(); }
    void TearDown() override {
        platform::PumpEventLoop();
        EXPECT_EQ(platform::OpenHandleCount(), 0U);
        EXPECT_EQ(platform::CloseEventLoop(), 0);
    }
};

TEST_F(LoopTimer, FiresOnceWithItsId) {
    const unsigned nId = platform::Time().SetTimer(0, &Record, nullptr);
    ASSERT_NE(nId, 0U);
    PumpUntilFired(1);
    platform::PumpEventLoop();
    EXPECT_EQ(Fired(), std::vector<unsigned>{nId});
}

TEST_F(LoopTimer, EachTimerBringsItsOwnContext) {
    int nFirst = 0;
    int nSecond = 0;
    platform::Time().SetTimer(0, &Record, &nFirst);
    platform::Time().SetTimer(0, &Record, &nSecond);
    platform::Time().SetTimer(0, &Record, &nSecond);
    PumpUntilFired(3);
    EXPECT_EQ(nFirst, 1);
    EXPECT_EQ(nSecond, 2);
}

// A loop with a timer still set cannot close; once it fires it can, and the
// timers work again on the loop that follows.
TEST_F(LoopTimer, TheLoopClosesOnlyWhenNoTimerIsSet) {
    const unsigned nId = platform::Time().SetTimer(60000, &Record, nullptr);
    EXPECT_EQ(platform::CloseEventLoop(), -EBUSY);
    platform::Time().KillTimer(nId);
    EXPECT_EQ(platform::CloseEventLoop(), 0);
    const unsigned nAgain = platform::Time().SetTimer(0, &Record, nullptr);
    PumpUntilFired(1);
    EXPECT_EQ(Fired(), std::vector<unsigned>{nAgain});
}

TEST_F(LoopTimer, AKilledTimerNeverFires) {
    const unsigned nKilled = platform::Time().SetTimer(0, &Record, nullptr);
    const unsigned nKept = platform::Time().SetTimer(0, &Record, nullptr);
    platform::Time().KillTimer(nKilled);
    PumpUntilFired(1);
    EXPECT_EQ(Fired(), std::vector<unsigned>{nKept});
}

// A transfer may kill the id of a timer that has already fired, or hold an
// id while its handle is reused: neither may touch the new timer.
TEST_F(LoopTimer, AnOldIdDoesNotReachTheTimerThatReusesItsHandle) {
    const unsigned nOld = platform::Time().SetTimer(0, &Record, nullptr);
    PumpUntilFired(1);
    const unsigned nNew = platform::Time().SetTimer(0, &Record, nullptr);
    ASSERT_NE(nNew, nOld);
    platform::Time().KillTimer(nOld);
    PumpUntilFired(2);
    EXPECT_EQ(Fired(), (std::vector<unsigned>{nOld, nNew}));

    const unsigned nKilled = platform::Time().SetTimer(60000, &Record, nullptr);
    platform::Time().KillTimer(nKilled);
    const unsigned nReuse = platform::Time().SetTimer(0, &Record, nullptr);
    ASSERT_NE(nReuse, nKilled);
    platform::Time().KillTimer(nKilled);
    PumpUntilFired(3);
    EXPECT_EQ(Fired().back(), nReuse);
}

TEST_F(LoopTimer, UnknownIdsAreIgnored) {
    for (unsigned nId : {0U, 1U, 0xFFFFFU, 0xFFFFFFFFU}) {
        platform::Time().KillTimer(nId);
    }
    const unsigned nId = platform::Time().SetTimer(0, &Record, nullptr);
    platform::Time().KillTimer(nId ^ 0x80000000U);  // same handle, another use
    PumpUntilFired(1);
    EXPECT_EQ(Fired(), std::vector<unsigned>{nId});
}

TEST_F(LoopTimer, ManyLiveTimersEachFireOnce) {
    std::vector<unsigned> ids;
    ids.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        ids.push_back(platform::Time().SetTimer(0, &Record, nullptr));
    }
    for (std::size_t i = 0; i < ids.size(); i += 2) {
        platform::Time().KillTimer(ids[i]);
    }
    PumpUntilFired(500);
    platform::PumpEventLoop();
    std::vector<unsigned> expected;
    for (std::size_t i = 1; i < ids.size(); i += 2) {
        expected.push_back(ids[i]);
    }
    std::vector<unsigned> fired = Fired();
    std::sort(fired.begin(), fired.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fired, expected);
}

// A host's housekeeping ticks until stopped, also by itself from inside a
// tick, and never holds a loop open that has nothing else to do.
TEST_F(LoopTimer, ARepeatingTimerTicksUntilStoppedAndKeepsNoLoopAlive) {
    int nTicks = 0;
    platform::RepeatingTimer timer;
    ASSERT_EQ(timer.Start(1,
                          [&] {
                              if (++nTicks == 3) {
                                  timer.Stop();
                              }
                          }),
              0);
    EXPECT_EQ(platform::RunEventLoop(), 0);  // returns: nothing else is waited for
    // Something else to wait for, as a server's socket is.
    const unsigned nKeepAlive = platform::Time().SetTimer(60000, &Record, nullptr);
    for (int nPass = 0; nPass < 2000 && timer.IsRunning(); ++nPass) {
        platform::PumpEventLoop();
        ::usleep(500);
    }
    EXPECT_FALSE(timer.IsRunning());
    for (int nPass = 0; nPass < 10; ++nPass) {
        platform::PumpEventLoop();
        ::usleep(2000);
    }
    EXPECT_EQ(nTicks, 3);
    platform::Time().KillTimer(nKeepAlive);
}

// Work on the loop's thread pool, held at a gate so that the test sees the
// loop while it is outstanding.
class BackgroundWork : public ::testing::Test {
  protected:
    void TearDown() override {
        m_gate.Open();
        EXPECT_TRUE(kestrin::test::PumpUntilWorkReturns());
        EXPECT_EQ(platform::OpenHandleCount(), 0U);
        EXPECT_EQ(platform::CloseEventLoop(), 0);
    }

    // Readable within the time: the loop has something to handle.
    static bool LoopWakes(int nTimeoutMs) {
        pollfd ready{platform::EventLoopFd(), POLLIN, 0};
        return ::poll(&ready, 1, nTimeoutMs) > 0;
    }

    kestrin::test::WorkGate m_gate;
};

// A host that pumps the loop from its own (the console) watches the loop's
// descriptor: the work's return must wake it, with no timer to fall back on.
TEST_F(BackgroundWork, TheWorksReturnWakesTheLoopWhoseThreadThenCompletesIt) {
    std::atomic<bool> bWorked{false};
    std::thread::id worker;
    bool bWorkedBeforeDone = false;
    std::thread::id completer;
    platform::BackgroundTask task;
    const std::function<void()> wait = m_gate.Waiter();
    ASSERT_EQ(task.Start(
                  [&] {
                      wait();
                      worker = std::this_thread::get_id();
                      bWorked = true;
                  },
                  [&] {
                      bWorkedBeforeDone = bWorked;
                      completer = std::this_thread::get_id();
                  }),
              0);
    EXPECT_EQ(task.Start([] {}, [] {}), -EBUSY);
    platform::PumpEventLoop();
    ASSERT_TRUE(
        kestrin::test::WaitFor([&] { return m_gate.Arrived() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(platform::EventLoopTimeout(), -1);  // no timer: only the descriptor tells
    EXPECT_FALSE(LoopWakes(0));
    EXPECT_TRUE(task.IsRunning());
    m_gate.Open();
    EXPECT_TRUE(LoopWakes(10000));
    platform::PumpEventLoop();
    EXPECT_FALSE(task.IsRunning());
    EXPECT_TRUE(bWorkedBeforeDone);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(completer, std::this_thread::get_id());
    EXPECT_EQ(platform::BackgroundTask::Outstanding(), 0U);
}

// A requester that goes while its work runs: the work ends on its thread,
// the completion never comes, and the loop closes once the work is back.
struct GoneCase {
    const char* name;
    bool bDestroyed;  // else cancelled
};

void PrintTo(const GoneCase& row, std::ostream* pOut) {
    *pOut << row.name;
}

class BackgroundWorkGone : public BackgroundWork, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(BackgroundWorkGone, NeverCompletes) {
    auto pTask = std::make_unique<platform::BackgroundTask>();
    auto pOwned = std::make_shared<int>(7);
    std::atomic<int> nSeen{0};
    int nDone = 0;
    const std::function<void()> wait = m_gate.Waiter();
    ASSERT_EQ(pTask->Start(
                  [&nSeen, pOwned, wait] {
                      wait();
                      nSeen = *pOwned;  // what the work owns is still there
                  },
                  [&nDone] { ++nDone; }),
              0);
    ASSERT_TRUE(
        kestrin::test::WaitFor([&] { return m_gate.Arrived() == 1; }, std::chrono::seconds(10)));
    if (GetParam().bDestroyed) {
        pTask.reset();
    } else {
        pTask->Cancel();
        EXPECT_FALSE(pTask->IsRunning());
    }
    pOwned.reset();
    EXPECT_EQ(platform::CloseEventLoop(), -EBUSY);  // the work is not back yet
    m_gate.Open();
    ASSERT_TRUE(kestrin::test::PumpUntilWorkReturns());
    EXPECT_EQ(nSeen, 7);
    EXPECT_EQ(nDone, 0);
}

INSTANTIATE_TEST_SUITE_P(Requesters, BackgroundWorkGone,
                         ::testing::Values(GoneCase{"Destroyed", true},
                                           GoneCase{"Cancelled", false}),
                         kestrin::test::CaseName());

// A completion may destroy its own task, or start it again.
TEST_F(BackgroundWork, ACompletionMayDestroyOrRestartItsTask) {
    int nDone = 0;
    auto pTask = std::make_unique<platform::BackgroundTask>();
    ASSERT_EQ(pTask->Start([] {},
                           [&] {
                               ++nDone;
                               EXPECT_EQ(pTask->Start([] {},
                                                      [&] {
                                                          ++nDone;
                                                          pTask.reset();
                                                      }),
                                         0);
                           }),
              0);
    ASSERT_TRUE(kestrin::test::PumpUntilWorkReturns());
    EXPECT_EQ(nDone, 2);
    EXPECT_EQ(pTask, nullptr);
}

}  // namespace
