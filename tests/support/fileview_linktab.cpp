// The link tables of a program that holds only the viewer: for the viewer's
// tests and its fuzz target.
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "apps/fileview/fileview.h"

_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS* DpAppsAvailable[] = {&DpaFileView, nullptr};
_DPAPPS* DpAppsActive[] = {&DpaFileView, nullptr};
_DPFILT* DpFiltAvailable[] = {nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, nullptr};
