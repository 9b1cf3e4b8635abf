// Dispatcher life cycle and main loop: initialise, start, stop and end the
// receive path, the filters and the applications, and run one turn at a time.
#pragma once

#include <cstdint>

struct _DPBUF;  // the packet buffer record, dpbuf.h

// Buffer-pool sizes, defaults in the program's link tables, overwritten by the
// section DISPATCHER of the configuration file.
struct _DPINIT {
    uint16_t nSmall;
    uint16_t SmallSize;
    uint16_t nLarge;
    uint16_t LargeSize;
};

// Defined with the link tables of the program.
extern _DPINIT DpInitTable;

// The buffer whose frame is being delivered; NULL when the last look at the
// queue found it empty. Written only by the main flow.
extern _DPBUF* pDpActiveBuf;

// 0 on success; -1 when the configuration file cannot be opened; otherwise
// the first non-zero result of the initialisation steps.
int16_t DpInit();
void DpEnd();
// 0 on success, else the non-zero result of the applications' start events.
int16_t DpStart();
// Stops devices and timer, delivers every frame still queued, then hides and
// stops the applications. Does nothing unless started.
void DpStop();
// Runs turns and polls the keyboard until the loop is asked to end.
void DpLoop();
// One turn: one queued frame, or one application's free-time turn. Always 0
// (it is also the window kit's wait function, which reads non-zero as input).
int16_t DpInternalLoop();
// Asks the main loop to end after the current turn.
void DpQuit();
// The buffer being delivered, read in place during DPEV_RECEIVEPKT.
_DPBUF* DpReceivePkt();
