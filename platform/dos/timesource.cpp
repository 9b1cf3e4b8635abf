// Real and fake time sources.
#include "timesource.h"

#include <atomic>
#include <cstdint>
#include <ctime>

#include "tick_internal.h"

namespace {

std::atomic<bool> fake_in_use{false};
std::atomic<uint64_t> fake_now_us{0};

int64_t ClockUs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

uint64_t DosNowUs()
{
    if (fake_in_use.load(std::memory_order_acquire)) return fake_now_us.load(std::memory_order_acquire);
    return static_cast<uint64_t>(ClockUs(CLOCK_MONOTONIC));
}

int64_t DosRealTimeUs()
{
    return ClockUs(CLOCK_REALTIME);
}

int64_t DosRealToSourceUs()
{
    int64_t best = 0;
    int64_t span = INT64_MAX;
    for (int i = 0; i < 3 && span > 2; ++i) {
        const int64_t before = DosRealTimeUs();
        const int64_t source = static_cast<int64_t>(DosNowUs());
        const int64_t after = DosRealTimeUs();
        if (after - before < span) {
            span = after - before;
            best = source - before - span / 2;
        }
    }
    return best;
}

uint64_t DosCoarseNowUs()
{
    if (fake_in_use.load(std::memory_order_acquire)) return fake_now_us.load(std::memory_order_acquire);
    return static_cast<uint64_t>(ClockUs(CLOCK_MONOTONIC_COARSE));
}

void DosUseFakeTime(uint64_t start_us)
{
    DosTickThreadStop();
    fake_now_us.store(start_us, std::memory_order_release);
    fake_in_use.store(true, std::memory_order_release);
    DosTickGridReset(start_us);
}

void DosUseRealTime()
{
    fake_in_use.store(false, std::memory_order_release);
    DosTickGridReset(DosNowUs());
    DosTickThreadUpdate();
}

bool DosFakeTimeInUse() { return fake_in_use.load(std::memory_order_acquire); }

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
