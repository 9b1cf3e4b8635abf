// The time source under the emulated interval timer: CLOCK_MONOTONIC in the
// program, a settable fake in tests so that ticks run instantly and in order.
#pragma once

#include <cstdint>

// Microseconds of the current time source.
uint64_t DosNowUs();
// Microseconds of the real-time clock, since 1970 (UTC).
int64_t DosRealTimeUs();
// What to add to a real-time moment to have it on the time source's scale:
// one value for every caller, so that a kernel's real-time stamp moved onto
// the source and a time of day taken from the source agree to the
// microsecond. Both clocks are slewed alike, so it is taken once and renewed
// only when the real-time clock steps (settimeofday, a large NTP correction):
// a fresh sample, taken at most once a second in each thread (every call on
// the fake source), replaces it when it differs by more than its own error
// and 50 us. Lock-free.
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
// With the fake source in use, a fake real-time clock that reads real_us now
// and moves with the source; a later call steps it. Until then, and after
// DosUseFakeTime or DosUseRealTime, the real-time clock is CLOCK_REALTIME.
void DosFakeRealTime(int64_t real_us);
bool DosFakeTimeInUse();
// Moves the fake time forward and fires the ticks that fall due on the way.
void DosFakeAdvanceUs(uint64_t us);
