// Real and fake time sources.
#include "platform/dos/timesource.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/dos/tick_internal.h"

namespace {

// A real-time clock step smaller than this is not followed: it is within what
// two samples of the same offset differ by on a busy machine.
constexpr int64_t STEP_US = 50;
// The real program looks for a step at most this often in each thread.
constexpr int64_t CHECK_US = 1000000;
constexpr int64_t NO_OFFSET = INT64_MIN;

std::atomic<bool> fake_in_use{false};
std::atomic<uint64_t> fake_now_us{0};
// The fake real-time clock: the fake source plus this, while it is in use.
std::atomic<bool> fake_real_in_use{false};
std::atomic<int64_t> fake_real_base{0};
// The offset every caller of DosRealToSourceUs shares.
std::atomic<int64_t> kept_offset{NO_OFFSET};
// CLOCK_MONOTONIC_COARSE at this thread's next look for a step.
thread_local int64_t next_check_us = 0;

int64_t ClockUs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Sample {
    int64_t offset;
    int64_t span;  // of the real-time readings around the source's: twice the error, at most
};

// Of a few readings the one taken in the shortest span counts, so that a
// preemption between the clock readings does not shift it.
Sample TakeSample()
{
    Sample best{0, INT64_MAX};
    for (int i = 0; i < 3 && best.span > 2; ++i) {
        const int64_t before = DosRealTimeUs();
        const int64_t source = static_cast<int64_t>(DosNowUs());
        const int64_t after = DosRealTimeUs();
        if (after - before < best.span)
            best = {source - before - (after - before) / 2, after - before};
    }
    return best;
}

// A new source or real-time clock: the next caller takes the offset afresh.
void ForgetOffset()
{
    kept_offset.store(NO_OFFSET, std::memory_order_release);
}

}  // namespace

uint64_t DosNowUs()
{
    if (fake_in_use.load(std::memory_order_acquire))
        return fake_now_us.load(std::memory_order_acquire);
    return static_cast<uint64_t>(ClockUs(CLOCK_MONOTONIC));
}

int64_t DosRealTimeUs()
{
    if (fake_real_in_use.load(std::memory_order_acquire))
        return static_cast<int64_t>(fake_now_us.load(std::memory_order_acquire)) +
               fake_real_base.load(std::memory_order_acquire);
    return ClockUs(CLOCK_REALTIME);
}

int64_t DosRealToSourceUs()
{
    int64_t kept = kept_offset.load(std::memory_order_acquire);
    // The fake source moves as a test says, so it is looked at every time.
    if (!fake_in_use.load(std::memory_order_acquire)) {
        const int64_t now = ClockUs(CLOCK_MONOTONIC_COARSE);
        if (kept != NO_OFFSET && now < next_check_us) return kept;
        next_check_us = now + CHECK_US;
    }
    const Sample fresh = TakeSample();
    // Renewed only past what the fresh sample's own error explains; when
    // another thread renews first, the fresh sample is judged against that.
    while (kept == NO_OFFSET || std::llabs(fresh.offset - kept) > STEP_US + fresh.span / 2) {
        if (kept_offset.compare_exchange_weak(kept, fresh.offset, std::memory_order_acq_rel))
            return fresh.offset;
    }
    return kept;
}

uint64_t DosCoarseNowUs()
{
    if (fake_in_use.load(std::memory_order_acquire))
        return fake_now_us.load(std::memory_order_acquire);
    return static_cast<uint64_t>(ClockUs(CLOCK_MONOTONIC_COARSE));
}

void DosUseFakeTime(uint64_t start_us)
{
    DosTickThreadStop();
    fake_now_us.store(start_us, std::memory_order_release);
    fake_real_in_use.store(false, std::memory_order_release);
    fake_in_use.store(true, std::memory_order_release);
    ForgetOffset();
    DosTickGridReset(start_us);
}

void DosUseRealTime()
{
    fake_in_use.store(false, std::memory_order_release);
    fake_real_in_use.store(false, std::memory_order_release);
    ForgetOffset();
    DosTickGridReset(DosNowUs());
    DosTickThreadUpdate();
}

void DosFakeRealTime(int64_t real_us)
{
    fake_real_base.store(
        real_us - static_cast<int64_t>(fake_now_us.load(std::memory_order_acquire)),
        std::memory_order_release);
    fake_real_in_use.store(true, std::memory_order_release);
}

bool DosFakeTimeInUse()
{
    return fake_in_use.load(std::memory_order_acquire);
}

void DosFakeAdvanceUs(uint64_t us)
{
    const uint64_t target = fake_now_us.load(std::memory_order_acquire) + us;
    // Each tick that falls due is fired at its own moment, so handlers that read
    // the clock see the time of their tick.
    for (;;) {
        const uint64_t next = DosTickLastUs() + DOS_TICK_US;
        if (next > target) break;
        fake_now_us.store(next, std::memory_order_release);
        DosTickFire();
    }
    fake_now_us.store(target, std::memory_order_release);
}
