// The link tables of the filter tests: the capture application and its
// packet filter, whose records the filter files and menus work on.
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "apps/capture/pktcapt.h"
#include "apps/capture/pktfilt.h"

const char* KestrovaDescription = "The Kestrova";
const char* KestrovaDate = "Nov 11 1991";
_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS* DpAppsAvailable[] = {&DpaPktCapt, nullptr};
_DPAPPS* DpAppsActive[] = {&DpaPktCapt, nullptr};
_DPFILT* DpFiltAvailable[] = {&DpfPkt, nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, nullptr};
