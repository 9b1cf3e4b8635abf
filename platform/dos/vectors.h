// Emulated interrupt vectors 08h (hardware tick) and 1Ch (user tick) and the
// 8253 interval timer's channel 0 behind them.
//
// A tick thread runs while either vector holds a handler other than its
// default, and calls the vector 08h handler once every 65536 timer counts
// (54957 us of the time source). The default 08h handler does the "BIOS" tick
// work, which is to call vector 1Ch; the default 1Ch handler does nothing.
#pragma once

#include <cstdint>

using DosIsr = void (*)();

constexpr uint8_t DOS_VEC_TIMER = 0x08;
constexpr uint8_t DOS_VEC_USERTICK = 0x1C;
// One tick is 65536 timer counts of 0.8381 us.
constexpr uint32_t DOS_TICK_US = 54957;

DosIsr DosGetVect(uint8_t vector);
void DosSetVect(uint8_t vector, DosIsr handler);

// The interval timer's ports: 0x43 control (0x34 programs channel 0 in mode 2,
// 0x00 latches its count), 0x40 channel 0 data (latched count, low byte first;
// after 0x34 the two reload bytes, whose second restarts the count; the rate
// stays the standard one).
void DosOutPort(uint16_t port, uint8_t value);
uint8_t DosInPort(uint16_t port);

// A consistent reading of the timer without the interrupt lock, like a
// sequence lock: take seq = DosTickSeqBegin(), latch and read the count and
// whatever the tick handler counts, and read again while DosTickSeqRetry(seq).
// The values then belong to one moment between two ticks. Inside the tick
// handler itself no tick can intervene and the first reading holds.
uint32_t DosTickSeqBegin();
bool DosTickSeqRetry(uint32_t seq);

// The time-source moment of the last tick fired. Read with the tick handler's
// own count between DosTickSeqBegin and DosTickSeqRetry, it places any moment
// of the time source on the timer, as a latch at that moment would have.
uint64_t DosTickLastUs();

// Restores both vectors to their defaults and stops the tick thread: for tests
// and for the exit path.
void DosVectorsReset();
