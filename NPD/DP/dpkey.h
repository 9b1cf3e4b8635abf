// Keyboard events and the control menu: Tab/Shift-Tab choose the key
// application, Esc opens the Apps list, F2 the Info window (dpinfo.h).
#pragma once

#include <cstdint>

// Puts the top level's key-help line and F1 help on the screen's background.
void DpKeyHelp();
// Non-zero when a key (or other input event) waits.
int16_t DpKbHit();
// Reads and handles one key: -1 ends the main loop, 0 otherwise.
int16_t DpKbHitEvent();
// The key most recently read, for the key application during DPEV_KEY.
int16_t DpGetKey();
