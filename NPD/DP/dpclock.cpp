// Clock and timer on the emulated interval timer and vectors 08h and 1Ch.
#include "NPD/DP/dpclock.h"

#include <atomic>

#include "NPD/DP/dpapps.h"
#include "platform/dos/interrupts.h"
#include "platform/dos/timesource.h"
#include "platform/dos/vectors.h"

namespace {

constexpr uint16_t PORT_TIMER_CONTROL = 0x43;
constexpr uint16_t PORT_TIMER_CHANNEL0 = 0x40;
// Channel 0, low byte then high byte, mode 2 (rate generator), binary count.
constexpr uint8_t TIMER_MODE2 = 0x34;
constexpr uint8_t TIMER_LATCH0 = 0x00;
constexpr uint32_t ONE_SECOND_US = 1000000;
// The interpolation between ticks reads the emulated timer, which runs at this rate.
static_assert(CLOCK_TICK_US == DOS_TICK_US);

// Written by the tick handler, read by the clock readers.
std::atomic<uint32_t> clock_ticks{0};
std::atomic<DosIsr> clock_oldint8{nullptr};
// Touched by the tick handler only while vector 1Ch is hooked.
std::atomic<uint32_t> DpTimerUs{0};
std::atomic<DosIsr> DpTimerSaved{nullptr};

// Vector 08h: count the tick, then let the previous handler do the BIOS's
// tick work (which calls vector 1Ch).
void clock_tick()
{
    clock_ticks.fetch_add(1, std::memory_order_relaxed);
    const DosIsr old = clock_oldint8.load(std::memory_order_acquire);
    if (old) old();
}

// Microseconds gone in the current tick for a count of the timer's counts.
// A count (0.84 us) is shorter than a microsecond, so rounding up gives back
// exactly the whole microseconds the timer counted: truncated, every reading
// but one at a tick's start came out 1 us short, and two moments' difference
// was 1 us off when one of them fell on the tick.
uint32_t CountsToUs(uint32_t counts)
{
    return (counts * CLOCK_TICK_US + 0xFFFFu) >> 16;
}

// Latches channel 0 and reads the tick count as one reading: read again when
// a tick came in between, so the pair always belongs to the same moment. The
// receive path reads the clock for every frame, so this takes no lock that
// the main flow would wait for.
void ReadClock(uint32_t& ticks, uint32_t& f)
{
    uint8_t lo, hi;
    uint32_t seq;
    do {
        seq = DosTickSeqBegin();
        DosOutPort(PORT_TIMER_CONTROL, TIMER_LATCH0);
        lo = DosInPort(PORT_TIMER_CHANNEL0);
        hi = DosInPort(PORT_TIMER_CHANNEL0);
        ticks = clock_ticks.load(std::memory_order_acquire);
    } while (DosTickSeqRetry(seq));
    const uint16_t count = static_cast<uint16_t>(lo | (hi << 8));
    f = CountsToUs(65535u - count);  // counts gone in this tick: 0 .. 54956 us
}

}  // namespace

void clock_init()
{
    DisableInterrupts();
    DosOutPort(PORT_TIMER_CONTROL, TIMER_MODE2);
    DosOutPort(PORT_TIMER_CHANNEL0, 0);  // reload 0 = 65536: the standard rate
    DosOutPort(PORT_TIMER_CHANNEL0, 0);
    EnableInterrupts();
    clock_ticks.store(0, std::memory_order_relaxed);
    // A second init without clock_exit must not chain the handler to itself.
    if (DosGetVect(DOS_VEC_TIMER) == clock_tick) return;
    clock_oldint8.store(DosGetVect(DOS_VEC_TIMER), std::memory_order_release);
    DosSetVect(DOS_VEC_TIMER, clock_tick);
}

void clock_exit()
{
    if (DosGetVect(DOS_VEC_TIMER) != clock_tick) return;
    DosSetVect(DOS_VEC_TIMER, clock_oldint8.load(std::memory_order_acquire));
}

uint32_t clock_us()
{
    uint32_t ticks = 0;
    uint32_t f = 0;
    ReadClock(ticks, f);
    return (ticks & 0xFFFFu) * CLOCK_TICK_US + f;
}

uint32_t clock_ms()
{
    uint32_t ticks = 0;
    uint32_t f = 0;
    ReadClock(ticks, f);
    // Full tick count: the product needs 48 bits. Past 2^32 ms the result
    // wraps modulo 2^32.
    return static_cast<uint32_t>((static_cast<uint64_t>(ticks) * CLOCK_TICK_US + f) / 1000u);
}

uint32_t clock_us_at(uint64_t source_us)
{
    uint64_t last;
    uint32_t ticks;
    uint32_t seq;
    do {
        seq = DosTickSeqBegin();
        last = DosTickLastUs();
        ticks = clock_ticks.load(std::memory_order_acquire);
    } while (DosTickSeqRetry(seq));
    // Count back to the tick the moment falls in. A moment past ticks that
    // have not fired yet (the tick thread runs late on a busy machine) counts
    // on into them, as the clock will read once they have: held at the last
    // tick's end, such frames would lose their gaps.
    uint64_t since = 0;
    if (source_us < last) {
        const uint64_t back = (last - source_us + CLOCK_TICK_US - 1) / CLOCK_TICK_US;
        if (back > ticks) return 0;
        ticks -= static_cast<uint32_t>(back);
        since = source_us + back * CLOCK_TICK_US - last;
    } else {
        since = source_us - last;
        const uint64_t ahead = since / CLOCK_TICK_US;
        ticks += static_cast<uint32_t>(ahead);
        since -= ahead * CLOCK_TICK_US;
    }
    uint64_t counts = since * 65536u / CLOCK_TICK_US;
    if (counts > 65535) counts = 65535;
    return (ticks & 0xFFFFu) * CLOCK_TICK_US + CountsToUs(static_cast<uint32_t>(counts));
}

void DpTimerInit()
{
    DpTimerUs.store(0, std::memory_order_relaxed);
    clock_init();
    if (DosGetVect(DOS_VEC_USERTICK) == DpTimerIsr) return;
    DpTimerSaved.store(DosGetVect(DOS_VEC_USERTICK), std::memory_order_release);
    DosSetVect(DOS_VEC_USERTICK, DpTimerIsr);
}

void DpTimerEnd()
{
    if (DosGetVect(DOS_VEC_USERTICK) == DpTimerIsr)
        DosSetVect(DOS_VEC_USERTICK, DpTimerSaved.load(std::memory_order_acquire));
    clock_exit();
}

void DpTimerIsr()
{
    // A second is counted in whole ticks, the remainder carried, so the event
    // comes 18 or 19 ticks apart and never drifts against clock_ms.
    uint32_t us = DpTimerUs.load(std::memory_order_relaxed) + CLOCK_TICK_US;
    const bool second = us >= ONE_SECOND_US;
    if (second) us -= ONE_SECOND_US;
    DpTimerUs.store(us, std::memory_order_relaxed);
    if (second) DpAppsEverySecond();
    const DosIsr saved = DpTimerSaved.load(std::memory_order_acquire);
    if (saved) saved();
}

int64_t clock_time_of_day(uint32_t* at)
{
    const uint64_t source = DosNowUs();
    *at = clock_us_at(source);
    return static_cast<int64_t>(source) - DosRealToSourceUs();
}
