// Bar graph of the load history: one column per second, newest on the right,
// two steps per row (a lower half block and a full block).
#pragma once

#include <cstdint>

// Draws the last n of the count values of the ring history (oldest at
// (next - count) mod size) into rows lines of width characters each (code
// page 437 blocks, or '_' and '#' when ascii), lines[0] the top; columns
// without a second stay blank. Returns the scale: the value of a full column.
uint64_t TrGraph(const uint64_t* history, int size, int count, int next, int width, int rows,
                 bool ascii, char* lines, int stride);
// A value in at most 6 characters: 999, 12.3k, 4.56M, 1.23G.
void TrShortNumber(uint64_t v, char* out, int size);
