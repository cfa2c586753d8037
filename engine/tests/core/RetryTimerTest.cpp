/*
 * Checks the timeouts a retransmission timer hands out, in whole seconds, under a clock the tests
 * move by hand. A round asks RetryTimerNext for the timeout of a packet being sent, then reports
 * either its answer or its expiry, which returns true once it is time to give up. Answers shape
 * the later timeouts through an estimate, and expiries lengthen them and count towards giving up.
 * The fixture holds the clock and the timer, and gtest builds a new one for each test, so no state
 * carries over.
 */
#include <gtest/gtest.h>

#include "CaseName.h"

#include <ctime>
#include <string>
#include <vector>

#include "src/RetryTimer.h"

namespace {

using kestrin::test::PrintTo;  // gtest prints each row as its name

class RetryTimerTest : public ::testing::Test {
  protected:
    RetryTimerTest() {
        RetryTimerInit(&m_timer);
        RetryTimerReset(&m_timer);
    }

    // The estimator reads no clock: each step is told the time, in seconds.
    struct Clock {
        std::time_t now = 1'000'000'000;
        void AdvanceBy(std::time_t nSeconds) { now += nSeconds; }
    } m_time;
    RetryTimer m_timer{};
};

struct AnsweredCase {
    const char* name;
    int nAnswerAfter;  // seconds from each send to its answer
    // Its length also sets how many packets are sent and answered.
    std::vector<short> timeouts;
};

// Takes WithParamInterface and not TestWithParam, which would bring in a second ::testing::Test
// beside the fixture's.
class AnsweredSchedule : public RetryTimerTest,
                         public ::testing::WithParamInterface<AnsweredCase> {};

TEST_P(AnsweredSchedule, TimeoutsFollowTheEstimate) {
    std::vector<short> timeouts;
    for (std::size_t i = 0; i < GetParam().timeouts.size(); ++i) {
        timeouts.push_back(RetryTimerNext(&m_timer, m_time.now));
        m_time.AdvanceBy(GetParam().nAnswerAfter);
        RetryTimerAnswer(&m_timer, m_time.now);
    }
    EXPECT_EQ(timeouts, GetParam().timeouts);
}

// The first timeout is 3 in each row, as no answer has been timed yet. Quick answers bring it down
// to 2, and 100-second ones raise it to 120, where it stays. Those come long after 3 seconds have
// passed, but no expiry is reported, so no back-off mixes in.
INSTANTIATE_TEST_SUITE_P(
    Clients, AnsweredSchedule,
    ::testing::Values(
        AnsweredCase{.name = "SameSecond", .nAnswerAfter = 0, .timeouts = {3, 2, 2, 2, 2, 2}},
        AnsweredCase{.name = "OneSecond", .nAnswerAfter = 1, .timeouts = {3, 3, 3, 3, 2, 2}},
        AnsweredCase{.name = "TwoSeconds", .nAnswerAfter = 2, .timeouts = {3, 4, 4, 4, 4, 4}},
        AnsweredCase{.name = "SlowClientStaysCapped",
                     .nAnswerAfter = 100,
                     .timeouts = {3, 65, 106, 120, 120, 120}}),
    kestrin::test::CaseName());

TEST_F(RetryTimerTest, FirstPacketIsTimedWithThreeSeconds) {
    EXPECT_EQ(RetryTimerNext(&m_timer, m_time.now), 3);
}

TEST_F(RetryTimerTest, UnansweredPacketBacksOffAndGivesUpAtTheFourthExpiry) {
    std::vector<short> timeouts{RetryTimerNext(&m_timer, m_time.now)};
    int nElapsed = 0;
    bool bGiveUp = false;
    // The size bound ends the loop even if the timer never gives up; the comparison below then
    // fails instead of the test hanging.
    while (!bGiveUp && timeouts.size() < 10) {
        nElapsed += timeouts.back();
        m_time.AdvanceBy(timeouts.back());
        bGiveUp = RetryTimerExpired(&m_timer, m_time.now);
        if (!bGiveUp) {
            timeouts.push_back(RetryTimerNext(&m_timer, m_time.now));
        }
    }
    // Each expiry multiplies the timeout before it, by 2, 4 and then 8. 192 shows that the 120
    // seconds that cap the estimate do not cap the back-off. The sum, 3 + 6 + 24 + 192, includes
    // the last wait.
    EXPECT_EQ(timeouts, (std::vector<short>{3, 6, 24, 192}));
    EXPECT_EQ(nElapsed, 225);
}

TEST_F(RetryTimerTest, AnswerAfterResendKeepsTheBackedOffTimeoutForOneMorePacket) {
    RetryTimerNext(&m_timer, m_time.now);
    m_time.AdvanceBy(3);
    ASSERT_FALSE(RetryTimerExpired(&m_timer, m_time.now));
    EXPECT_EQ(RetryTimerNext(&m_timer, m_time.now), 6);
    m_time.AdvanceBy(6);
    ASSERT_FALSE(RetryTimerExpired(&m_timer, m_time.now));
    EXPECT_EQ(RetryTimerNext(&m_timer, m_time.now), 24);
    m_time.AdvanceBy(10);
    RetryTimerAnswer(&m_timer, m_time.now);

    // The answer may belong to any of the three sends, so it gives no usable time, and the next
    // packet keeps 24.
    EXPECT_EQ(RetryTimerNext(&m_timer, m_time.now), 24);
    m_time.AdvanceBy(1);
    RetryTimerAnswer(&m_timer, m_time.now);
    const short nNext = RetryTimerNext(&m_timer, m_time.now);
    EXPECT_GE(nNext, 2);
    EXPECT_LE(nNext, 120);
}

TEST_F(RetryTimerTest, ThreeExpiriesThenAnAnswerStartTheCountAgain) {
    RetryTimerNext(&m_timer, m_time.now);
    // The clock stands still here: expiries are counted, not measured.
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(RetryTimerExpired(&m_timer, m_time.now));
        RetryTimerNext(&m_timer, m_time.now);
    }
    RetryTimerAnswer(&m_timer, m_time.now);
    EXPECT_EQ(m_timer.m_nRetries, 0);
    RetryTimerNext(&m_timer, m_time.now);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(RetryTimerExpired(&m_timer, m_time.now));
        RetryTimerNext(&m_timer, m_time.now);
    }
    EXPECT_TRUE(RetryTimerExpired(&m_timer, m_time.now));
}

TEST_F(RetryTimerTest, BackOffPastSixteenBitsHoldsAtTheLimit) {
    m_timer.m_nSaved = 7680;
    EXPECT_EQ(RetryTimerNext(&m_timer, m_time.now), 7680);
    ASSERT_FALSE(RetryTimerExpired(&m_timer, m_time.now));
    EXPECT_EQ(RetryTimerNext(&m_timer, m_time.now), 15360);
    ASSERT_FALSE(RetryTimerExpired(&m_timer, m_time.now));
    // Four times 15360 is 61440, more than a short holds, so the result stays at 32767 and does
    // not turn negative.
    EXPECT_EQ(RetryTimerNext(&m_timer, m_time.now), 32767);
}

}  // namespace
