// Clock and timer under the fake time source: tick interpolation, the 16-bit
// wrap of clock_us, clock_ms over the full tick count, every-second events and
// the vectors put back afterwards.
#include "NPD/DP/dpclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "platform/dos/interrupts.h"
#include "platform/dos/timesource.h"
#include "platform/dos/vectors.h"
#include "tests/dp/dp_support.h"

using namespace dptest;

_DPAPPS App0, App1;
_DPAPPS* DpAppsActive[3] = {&App0, &App1, nullptr};
_DPFILT* DpFiltAvailable[1] = {nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[1] = {nullptr};

namespace {

std::atomic<int> race_seconds{0};
int16_t RaceAppEvent(uint16_t ev)
{
    if (ev == DPEV_EVERYSECOND) ++race_seconds;
    return 0;
}

int ticks_seen = 0;
int usertick_calls = 0;
void CountTicks()
{
    ++ticks_seen;
}
void OtherUserTick()
{
    ++usertick_calls;
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DosVectorsReset();
        DosUseFakeTime(0);
        ResetRecording();
        ticks_seen = usertick_calls = 0;
    }
    void TearDown() override
    {
        DpTimerEnd();
        DosVectorsReset();
    }
};

TEST_F(ClockTest, ReadersInterpolateWithinATick)
{
    clock_init();
    EXPECT_EQ(clock_us(), 0u);
    EXPECT_EQ(clock_ms(), 0u);
    DosFakeAdvanceUs(30000);
    EXPECT_EQ(clock_us(), 30000u);
    EXPECT_EQ(clock_ms(), 30u);
    DosFakeAdvanceUs(24956);  // last microsecond of the tick
    EXPECT_EQ(clock_us(), 54956u);
    DosFakeAdvanceUs(1);
    EXPECT_EQ(clock_us(), CLOCK_TICK_US);
}

// The timer counts in steps shorter than a microsecond; read back, every
// microsecond of a tick is exact, so a difference of two readings is the
// time between them also when one falls on the tick's start.
TEST_F(ClockTest, EveryMicrosecondOfATickReadsExactly)
{
    clock_init();
    DosFakeAdvanceUs(3 * CLOCK_TICK_US);
    int wrong = 0;
    for (uint32_t us = 0; us < 2 * CLOCK_TICK_US; ++us) {
        const uint32_t want = 3 * CLOCK_TICK_US + us;
        if (clock_us() != want || clock_us_at(DosNowUs()) != want) ++wrong;
        DosFakeAdvanceUs(1);
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ClockTest, ClockMsGrowsByTheTickLengthOverNTicks)
{
    clock_init();
    DosFakeAdvanceUs(12345);
    for (uint32_t n : {1u, 18u, 1000u, 70000u}) {
        const uint32_t before = clock_ms();
        DosFakeAdvanceUs(static_cast<uint64_t>(n) * CLOCK_TICK_US);
        const uint32_t grown = clock_ms() - before;
        EXPECT_NEAR(grown, static_cast<uint64_t>(n) * CLOCK_TICK_US / 1000, 1) << n;
    }
}

TEST_F(ClockTest, ClockUsWrapsEvery65536TicksAndClockMsDoesNot)
{
    clock_init();
    DosFakeAdvanceUs(65536ull * CLOCK_TICK_US - 10);
    const uint32_t before = clock_us();
    EXPECT_GT(before, 3601661952u - 20);
    EXPECT_LE(before, 3601661951u);
    const uint32_t ms_before = clock_ms();
    DosFakeAdvanceUs(20);
    EXPECT_LT(clock_us(), 20u);
    EXPECT_EQ(clock_ms(), 3601661u);  // full tick count: no wrap here
    EXPECT_GE(clock_ms(), ms_before);
}

// A moment read back later gives what the clock read then: within a tick,
// several ticks back, before a wrap, and before the clock started.
TEST_F(ClockTest, ClockAtAnEarlierMomentReadsAsTheClockDidThen)
{
    DosFakeAdvanceUs(7777);
    const uint64_t beforeStart = DosNowUs() - 1;
    clock_init();
    std::vector<std::pair<uint64_t, uint32_t>> seen;
    const uint64_t steps[] = {0,     1,    30000, 24956, 1, 54957, 3 * 54957 + 17, 65530ull * 54957,
                              54957, 12345};
    for (uint64_t step : steps) {
        DosFakeAdvanceUs(step);
        EXPECT_EQ(clock_us_at(DosNowUs()), clock_us()) << DosNowUs();
        seen.emplace_back(DosNowUs(), clock_us());
    }
    DosFakeAdvanceUs(40 * CLOCK_TICK_US + 99);
    for (const auto& [at, then] : seen) EXPECT_EQ(clock_us_at(at), then) << at;
    EXPECT_EQ(clock_us_at(beforeStart), 0u);
    // A moment past ticks not yet fired (a late tick thread) reads as the
    // clock does once they have fired, within the tick and across the wrap.
    const uint64_t tick = CLOCK_TICK_US;
    for (uint64_t ahead : {uint64_t{30}, tick + 1, 3 * tick + 20000, 65536 * tick + 7}) {
        const uint32_t early = clock_us_at(DosNowUs() + ahead);
        DosFakeAdvanceUs(ahead);
        EXPECT_EQ(early, clock_us()) << ahead;
    }
}

TEST_F(ClockTest, ClockInitRestartsTheCountAndHooksVector08)
{
    DosFakeAdvanceUs(10 * CLOCK_TICK_US + 500);
    const DosIsr before = DosGetVect(DOS_VEC_TIMER);
    clock_init();
    EXPECT_NE(DosGetVect(DOS_VEC_TIMER), before);
    EXPECT_EQ(clock_ms(), 0u);
    clock_init();  // a second init must not chain the handler to itself
    DosFakeAdvanceUs(3 * CLOCK_TICK_US);
    EXPECT_EQ(clock_ms(), 3 * CLOCK_TICK_US / 1000);
    clock_exit();
    EXPECT_EQ(DosGetVect(DOS_VEC_TIMER), before);
}

TEST_F(ClockTest, EverySecondComes18Or19TicksApartToStartedApplications)
{
    App0 = MakeApp("App0", App0Event, 0x07FF, 0);
    App1 = MakeApp("App1", App1Event, 0x07FF, 0);
    TempConfig cfg;
    cfg.Write("");
    DpAppsInit();
    DpAppsEvent(0, DPEV_START);  // App1 stays stopped

    DosSetVect(DOS_VEC_USERTICK, CountTicks);  // the tick count, seen after the timer's
    DpTimerInit();
    std::vector<int> at;
    BehaviourOf(0).action = [&](uint16_t ev) -> int16_t {
        if (ev == DPEV_EVERYSECOND) at.push_back(ticks_seen + 1);
        return 0;
    };
    const int ticks = 1000;
    DosFakeAdvanceUs(static_cast<uint64_t>(ticks) * CLOCK_TICK_US);
    EXPECT_EQ(ticks_seen, ticks);  // the previous 1Ch handler still gets every tick
    ASSERT_EQ(at.size(), static_cast<size_t>(ticks) * CLOCK_TICK_US / 1000000);
    EXPECT_EQ(at[0], 19);  // 18 ticks are 989,226 us
    for (size_t i = 1; i < at.size(); ++i) {
        const int gap = at[i] - at[i - 1];
        EXPECT_TRUE(gap == 18 || gap == 19) << gap;
    }
    // The remainder is carried: the n-th second falls on tick ceil(n * 1e6 / 54957).
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_EQ(at[i], static_cast<int>(((i + 1) * 1000000 + CLOCK_TICK_US - 1) / CLOCK_TICK_US));
    EXPECT_EQ(EventsOf("App1", true), std::vector<uint16_t>{DPEV_INIT});  // stopped: no seconds
    EXPECT_EQ(App1.Profile[10], 0u);
}

TEST_F(ClockTest, VectorsHoldWhatTheyHeldBeforeAfterDpTimerEnd)
{
    DosSetVect(DOS_VEC_USERTICK, OtherUserTick);
    const DosIsr v08 = DosGetVect(DOS_VEC_TIMER);
    const DosIsr v1c = DosGetVect(DOS_VEC_USERTICK);
    DpTimerInit();
    EXPECT_NE(DosGetVect(DOS_VEC_TIMER), v08);
    EXPECT_EQ(DosGetVect(DOS_VEC_USERTICK), DpTimerIsr);
    DosFakeAdvanceUs(5 * CLOCK_TICK_US);
    EXPECT_EQ(usertick_calls, 5);
    DpTimerEnd();
    EXPECT_EQ(DosGetVect(DOS_VEC_TIMER), v08);
    EXPECT_EQ(DosGetVect(DOS_VEC_USERTICK), v1c);
    DosFakeAdvanceUs(CLOCK_TICK_US);
    EXPECT_EQ(usertick_calls, 6);
}

TEST_F(ClockTest, EverySecondFromTheRealTickThreadIsRaceFree)
{
    // The tick thread delivers DPEV_EVERYSECOND while the main flow changes
    // the application's status; TSan checks the shared words.
    App0 = MakeApp("App0", RaceAppEvent, 0x07FF, 0);
    DpAppsActive[1] = nullptr;
    TempConfig cfg;
    cfg.Write("");
    DpAppsInit();
    race_seconds = 0;
    DosUseRealTime();
    DpTimerInit();
    {
        // 17 ticks' worth of the second already counted, so the first event
        // comes within two real ticks.
        InterruptGuard guard;
        for (int i = 0; i < 17; ++i) DpTimerIsr();
    }
    DpAppsEvent(0, DPEV_START);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (race_seconds.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        DpAppsEvent(0, DPEV_SHOW);
        DpAppsEvent(0, DPEV_HIDE);
        (void)std::atomic_ref<uint32_t>(App0.Profile[10]).load();
    }
    DpTimerEnd();
    DosUseFakeTime(0);
    DpAppsActive[1] = &App1;
    EXPECT_GE(race_seconds.load(), 1);
}

}  // namespace
