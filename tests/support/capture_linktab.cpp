// The link tables of a program that holds only the capture application and
// its packet filter: for the capture and filter tests, their fuzz target and
// the capture benchmark.
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "apps/capture/dpfpkt.h"
#include "apps/capture/pktcapt.h"

const char* KestrovaDescription = "The Kestrova";
_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS* DpAppsAvailable[] = {&DpaPktCapt, nullptr};
_DPAPPS* DpAppsActive[] = {&DpaPktCapt, nullptr};
_DPFILT* DpFiltAvailable[] = {&DpfPkt, nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, nullptr};
