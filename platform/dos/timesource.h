// The time source under the emulated interval timer: CLOCK_MONOTONIC in the
// program, a settable fake in tests so that ticks run instantly and in order.
#pragma once

#include <cstdint>

// Microseconds of the current time source.
uint64_t DosNowUs();
// Microseconds of the real-time clock, since 1970 (UTC).
int64_t DosRealTimeUs();
// What to add to a real-time moment to have it on the time source's scale.
// Of a few readings the one taken in the shortest span counts, so that a
// preemption between the clock readings does not shift it.
int64_t DosRealToSourceUs();
// The same source read at the kernel tick's granularity (a few milliseconds)
// for a fraction of the cost: for sums over many short intervals, whose
// expected value it keeps. The fake source reads exactly.
uint64_t DosCoarseNowUs();

// Switches to the fake source, starting at start_us. While it is in use no tick
// thread runs: DosFakeAdvanceUs fires every tick that falls due, in the
// calling thread, as the tick thread would.
void DosUseFakeTime(uint64_t start_us = 0);
// Back to CLOCK_MONOTONIC.
void DosUseRealTime();
bool DosFakeTimeInUse();
// Moves the fake time forward and fires the ticks that fall due on the way.
void DosFakeAdvanceUs(uint64_t us);
