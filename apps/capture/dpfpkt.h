// The capture's pre-filter DpfPkt: the start, packet and stop stages that
// decide per frame, over the filter lists, which frames reach the capture.
#pragma once

#include <cstdint>

#include "NPD/DP/dpfilt.h"

// The pre-filter descriptor, number 0 of DpFiltAvailable.
extern _DPFILT DpfPkt;
int16_t PktProcessEvent(uint16_t event);

// Capture state: 0 waiting for a start, 1 capturing, 2 stopped.
extern int16_t Filtering;
// Back to waiting for a start (Filtering 0); the capture calls it when a new
// capture begins, so a start or stop trigger of the last one does not carry over.
void FiltRestart();
