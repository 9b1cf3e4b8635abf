// The link tables of the capture benchmark: the capture application with its
// packet filter, and the traffic application beside it (started only by the
// benchmarks that measure the two together).
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "apps/capture/dpfpkt.h"
#include "apps/capture/pktcapt.h"
#include "apps/traffic/traffic.h"

const char* KestrovaDescription = "The Kestrova";
const char* KestrovaDate = "Nov 11 1991";
_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS* DpAppsAvailable[] = {&DpaPktCapt, &DpaTraffic, nullptr};
_DPAPPS* DpAppsActive[] = {&DpaPktCapt, &DpaTraffic, nullptr};
_DPFILT* DpFiltAvailable[] = {&DpfPkt, nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, nullptr};
