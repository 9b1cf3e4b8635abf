// Interrupt lock, vectors 08h/1Ch, the emulated interval timer and the time sources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dos/interrupts.h"
#include "platform/dos/timesource.h"
#include "platform/dos/vectors.h"

namespace {

std::atomic<int> timer_calls{0};
std::atomic<int> usertick_calls{0};
std::atomic<uint64_t> last_timer_now{0};
DosIsr bios_timer = nullptr;

void CountingTimer()
{
    ++timer_calls;
    last_timer_now = DosNowUs();
    if (bios_timer) bios_timer();
}
void CountingUserTick()
{
    ++usertick_calls;
}

uint16_t LatchCount()
{
    DosOutPort(0x43, 0x00);
    const uint8_t lo = DosInPort(0x40);
    const uint8_t hi = DosInPort(0x40);
    return static_cast<uint16_t>(lo | (hi << 8));
}

// With the lock held once by this thread, another thread must wait for it:
// it gets in only after this thread's release.
void ExpectOthersWaitForTheRelease()
{
    std::atomic<bool> entered{false};
    std::thread other([&] {
        InterruptGuard guard;
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    EnableInterrupts();
    other.join();
    EXPECT_TRUE(entered.load());
}

class DosTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DosVectorsReset();
        DosUseFakeTime(1000000);
        timer_calls = 0;
        usertick_calls = 0;
        bios_timer = DosGetVect(DOS_VEC_TIMER);
    }
    void TearDown() override
    {
        DosVectorsReset();
        DosUseFakeTime(0);
    }
};

TEST(InterruptLock, NestsWithinAThreadAndExcludesOthers)
{
    DisableInterrupts();
    DisableInterrupts();
    EnableInterrupts();
    // Still held after one release: another thread must not get in.
    ExpectOthersWaitForTheRelease();

    // A plain counter guarded only by the lock stays exact (and clean under TSan).
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                InterruptGuard guard;
                ++counter;
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(counter, 80000);
}

TEST(InterruptLock, ReleaseByAThreadThatDoesNotHoldItIsIgnored)
{
    DisableInterrupts();
    std::thread([] { EnableInterrupts(); }).join();
    ExpectOthersWaitForTheRelease();
}

TEST_F(DosTest, VectorsHoldDefaultsAndNullRestoresThem)
{
    const DosIsr def08 = DosGetVect(DOS_VEC_TIMER);
    const DosIsr def1c = DosGetVect(DOS_VEC_USERTICK);
    ASSERT_NE(def08, nullptr);
    ASSERT_NE(def1c, nullptr);
    EXPECT_EQ(DosGetVect(0x21), nullptr);
    DosSetVect(DOS_VEC_USERTICK, CountingUserTick);
    EXPECT_EQ(DosGetVect(DOS_VEC_USERTICK), CountingUserTick);
    DosSetVect(DOS_VEC_USERTICK, nullptr);
    EXPECT_EQ(DosGetVect(DOS_VEC_USERTICK), def1c);
    DosSetVect(DOS_VEC_TIMER, CountingTimer);
    DosVectorsReset();
    EXPECT_EQ(DosGetVect(DOS_VEC_TIMER), def08);
}

TEST_F(DosTest, FakeTimeFiresEachTickAtItsOwnMomentAndDefaultTimerCallsUserTick)
{
    DosSetVect(DOS_VEC_USERTICK, CountingUserTick);
    DosSetVect(DOS_VEC_TIMER, CountingTimer);
    DosFakeAdvanceUs(3 * DOS_TICK_US - 1);
    EXPECT_EQ(timer_calls.load(), 2);
    EXPECT_EQ(last_timer_now.load(), 1000000u + 2 * DOS_TICK_US);
    EXPECT_EQ(DosNowUs(), 1000000u + 3 * DOS_TICK_US - 1);
    DosFakeAdvanceUs(1);
    EXPECT_EQ(timer_calls.load(), 3);
    // The default 08h handler is the BIOS tick, which calls 1Ch.
    EXPECT_EQ(usertick_calls.load(), 3);
    DosSetVect(DOS_VEC_TIMER, nullptr);
    DosFakeAdvanceUs(DOS_TICK_US);
    EXPECT_EQ(timer_calls.load(), 3);
    EXPECT_EQ(usertick_calls.load(), 4);
}

TEST_F(DosTest, LatchedCountRunsDownThroughTheTick)
{
    struct Case {
        uint64_t us;
        uint16_t count;
    };
    // counts = us * 65536 / 54957, count = 65535 - counts.
    const Case cases[] = {{0, 65535}, {1, 65534}, {27478, 65535 - 32767}, {54956, 1}};
    for (const Case& c : cases) {
        DosUseFakeTime(5000000);
        DosFakeAdvanceUs(c.us);
        EXPECT_EQ(LatchCount(), c.count) << c.us;
    }
    // Low byte first, then high byte; reading alternates.
    DosUseFakeTime(0);
    DosFakeAdvanceUs(100);
    DosOutPort(0x43, 0x00);
    const uint16_t expect = static_cast<uint16_t>(65535 - 100 * 65536 / DOS_TICK_US);
    EXPECT_EQ(DosInPort(0x40), expect & 0xFF);
    EXPECT_EQ(DosInPort(0x40), expect >> 8);
    EXPECT_EQ(DosInPort(0x40), expect & 0xFF);
    EXPECT_EQ(DosInPort(0x41), 0xFF);
}

TEST_F(DosTest, ProgrammingChannel0RestartsTheCount)
{
    DosFakeAdvanceUs(30000);
    EXPECT_LT(LatchCount(), 65535 - 30000);
    DosOutPort(0x43, 0x34);
    DosOutPort(0x40, 0);
    EXPECT_LT(LatchCount(), 65535 - 30000);  // only after the second reload byte
    DosOutPort(0x40, 0);
    EXPECT_EQ(LatchCount(), 65535);
    DosSetVect(DOS_VEC_TIMER, CountingTimer);
    DosFakeAdvanceUs(DOS_TICK_US - 1);
    EXPECT_EQ(timer_calls.load(), 0);
    DosFakeAdvanceUs(1);
    EXPECT_EQ(timer_calls.load(), 1);
}

TEST_F(DosTest, RealTimeTickThreadRunsOnlyWhileAVectorIsHooked)
{
    DosUseRealTime();
    DosSetVect(DOS_VEC_TIMER, CountingTimer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (timer_calls.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(timer_calls.load(), 3);
    EXPECT_GE(usertick_calls.load(), 0);
    DosSetVect(DOS_VEC_TIMER, nullptr);  // joins the tick thread
    const int after = timer_calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(timer_calls.load(), after);
}

TEST_F(DosTest, SwitchingToFakeTimeStopsTheTickThread)
{
    DosUseRealTime();
    DosSetVect(DOS_VEC_USERTICK, CountingUserTick);
    DosUseFakeTime(0);
    const int after = usertick_calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(usertick_calls.load(), after);
    DosFakeAdvanceUs(DOS_TICK_US);
    EXPECT_EQ(usertick_calls.load(), after + 1);
}

// The real-time clock's offset is kept: a small difference of a fresh sample
// is sampling error and left alone, a step of the real-time clock is followed.
TEST_F(DosTest, RealTimeOffsetFollowsAStepAndNotJitter)
{
    const struct {
        int64_t step;
        bool followed;
    } cases[] = {{1, false}, {-30, false},     {50, false},       {-51, true},
                 {51, true}, {-2000000, true}, {3600000000, true}};
    for (const auto& c : cases) {
        DosUseFakeTime(5000000);
        DosFakeRealTime(1800000000000000);
        const int64_t kept = DosRealToSourceUs();
        EXPECT_EQ(kept, 5000000 - 1800000000000000);
        DosFakeAdvanceUs(1000000);  // both clocks run on: no change
        EXPECT_EQ(DosRealToSourceUs(), kept);
        DosFakeRealTime(DosRealTimeUs() + c.step);
        EXPECT_EQ(DosRealToSourceUs(), c.followed ? kept - c.step : kept) << c.step;
        EXPECT_EQ(DosRealToSourceUs(), c.followed ? kept - c.step : kept) << c.step;
    }
}

// On the real clocks every thread reads the one offset, however its own
// samples would differ.
TEST_F(DosTest, RealTimeOffsetIsOneValueForEveryThread)
{
    DosUseRealTime();
    const int64_t kept = DosRealToSourceUs();
    std::atomic<int> differ{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                if (DosRealToSourceUs() != kept) ++differ;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(differ.load(), 0);
    // As the source and the real-time clock read now, within the sample's error.
    const int64_t real = DosRealTimeUs();
    const int64_t source = static_cast<int64_t>(DosNowUs());
    EXPECT_NEAR(static_cast<double>(source - real), static_cast<double>(kept), 2000);
}

}  // namespace
