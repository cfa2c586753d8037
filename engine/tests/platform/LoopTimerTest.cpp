#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kestrin/platform/EventLoop.h"
#include "kestrin/platform/RepeatingTimer.h"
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

}  // namespace
