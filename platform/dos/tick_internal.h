// Shared between the vector table and the time source; not for other modules.
#pragma once

#include <cstdint>

#include "platform/dos/vectors.h"

// Puts the tick grid at base (no tick has been fired since).
void DosTickGridReset(uint64_t base_us);
// Fires one tick: under the interrupt lock, moves the grid on and calls the
// vector 08h handler, as the hardware interrupt would.
void DosTickFire();
// Starts or stops the tick thread as the vectors and the time source require.
void DosTickThreadUpdate();
void DosTickThreadStop();
