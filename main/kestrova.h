// The program's entry and the build's registration of its pieces: title texts,
// default buffer-pool sizes and the link tables (defined in linktab.cpp; the
// tables' types and declarations are the dispatcher's).
#pragma once

#include <cstdint>

// "The Kestrova", a small square, "ORVEL Network Management Monitor", a small
// square, "Quelmark" (the square is the code page 437 byte 0xFE).
extern const char* KestrovaDescription;
// The build date shown on the title line and written into new log files.
extern const char* KestrovaDate;

// Starts the dispatcher, runs its main loop if the start succeeded, and stops
// it again. Returns 0 or the non-zero result of DpStart.
int16_t DpMain();
// Lists the metrics application among the active ones, after the others.
void KestrovaLinkMetrics();
