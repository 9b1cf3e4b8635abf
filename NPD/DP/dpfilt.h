// Pre-filters (asked about each frame before an application gets it) and type
// filters (Ethernet types registered with the packet drivers).
#pragma once

#include <cstdint>

#include "NPD/DP/dpapps.h"

struct _DPFILT {
    const char* Name;
    DpEventFunction pProcessEventFunction;
    uint16_t Status;  // started/stopped, initialised/ended
    _DPFILT* pNext;   // not followed by the dispatcher
};

struct _DPTYPEFILT {
    const char* Name;
    int16_t TypeLen;                // 0: every frame
    const unsigned char* TypeData;  // type field bytes, most significant first
};

// Link tables, ended by NULL, defined with the program.
extern _DPFILT* DpFiltAvailable[];
extern _DPTYPEFILT* DpTypeFiltAvailable[];

// Type filter descriptors a build may list.
extern _DPTYPEFILT DptAll;
extern _DPTYPEFILT DptIP;
extern _DPTYPEFILT DptArp;
extern _DPTYPEFILT DptRarp;

// Entries of DpTypeFiltAvailable; 0 before DpTypeFiltInit and after DpTypeFiltEnd.
extern int16_t DpTypeFiltCount;

int16_t DpFiltInit();
void DpFiltEnd();
// The pre-filter's verdict on the current frame: non-zero pass, 0 reject.
int16_t DpFiltFilter(int16_t filt);
int16_t DpFiltEvent(int16_t filt, uint16_t event);
int16_t DpFiltGetCount();
uint16_t* DpFiltGetStatus(int16_t filt);
const char* DpFiltGetName(int16_t filt);

int16_t DpTypeFiltInit();
void DpTypeFiltEnd();
int16_t DpTypeFiltGetCount();
const char* DpTypeFiltGetName(int16_t type);
// TypeLen, or -1 for a bad index.
int16_t DpTypeFiltGetLength(int16_t type);
const unsigned char* DpTypeFiltGetData(int16_t type);
