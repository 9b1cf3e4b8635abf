// The build's registration of its pieces: title texts, default buffer-pool
// sizes and the tables through which the dispatcher finds the applications,
// pre-filters and type filters linked into this program.
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "apps/capture/dpfpkt.h"
#include "apps/capture/pktcapt.h"
#include "apps/fileview/fileview.h"
#include "apps/metrics/metrics.h"
#include "apps/traffic/traffic.h"
#include "main/kestrova.h"

const char* KestrovaDescription =
    "The Kestrova \xFE ORVEL Network Management Monitor \xFE Quelmark";
const char* KestrovaDate = "Nov 11 1991";

_DPINIT DpInitTable = {300, 192, 100, 1514};

_DPAPPS* DpAppsAvailable[] = {&DpaPktCapt, &DpaFileView, &DpaTraffic, &DpaMetrics, nullptr};
// The slot before the end is Metrics' where an endpoint is asked for.
_DPAPPS* DpAppsActive[] = {&DpaPktCapt, &DpaFileView, &DpaTraffic, nullptr, nullptr};
_DPFILT* DpFiltAvailable[] = {&DpfPkt, nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, &DptIP, nullptr};

void KestrovaLinkMetrics()
{
    DpAppsActive[3] = &DpaMetrics;
}
