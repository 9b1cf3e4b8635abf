// Clock and timer: ticks of the interval timer counted on vector 08h,
// interpolated by its counter, and the once-a-second event on vector 1Ch.
#pragma once

#include <cstdint>

// One tick of the interval timer, in microseconds.
constexpr uint32_t CLOCK_TICK_US = 54957;

// Programs the timer, clears the tick count and hooks vector 08h.
void clock_init();
// Puts the previous vector 08h handler back.
void clock_exit();
// Microseconds; only the low 16 bits of the tick count enter, so the value
// wraps every 65536 ticks (3,601,661,952 us), not at 2^32.
uint32_t clock_us();
// Milliseconds since clock_init.
uint32_t clock_ms();
// clock_us as it read at an earlier moment of the time source (DosNowUs's
// scale), such as the time a driver stamped a frame with: the same value a
// reading at that moment would have given, 0 for a moment before clock_init.
// Reads no clock, so a stamp per frame costs a few loads.
uint32_t clock_us_at(uint64_t source_us);
// The time of day (microseconds since 1970, UTC) now, and in *at what clock_us
// reads now: where the clock stands against the time of day, as a dump file
// records it for its frames.
int64_t clock_time_of_day(uint32_t* at);

// Clears the second counter, starts the clock and hooks vector 1Ch.
void DpTimerInit();
// Unhooks vector 1Ch, then stops the clock.
void DpTimerEnd();
// The vector 1Ch handler: DPEV_EVERYSECOND once per 1,000,000 us of ticks.
void DpTimerIsr();
