// Pre-filter and type filter registries.
#include "NPD/DP/dpfilt.h"

#include "log/err.h"

namespace {

// DptAll has TypeLen 0, so this byte is never part of a type to match; it only gives TypeData
// something non-null to point at.
const unsigned char TypeNone[1] = {0};
const unsigned char TypeIP[2] = {0x08, 0x00};
const unsigned char TypeArp[2] = {0x08, 0x06};
const unsigned char TypeRarp[2] = {0x80, 0x35};

// Bound for every pre-filter index. It is 0 until DpFiltInit runs, so earlier lookups are refused,
// and DpFiltEnd leaves it set.
int16_t DpFiltCount = 0;

bool FiltValid(int16_t filt)
{
    return filt >= 0 && filt < DpFiltCount;
}
bool TypeValid(int16_t type)
{
    return type >= 0 && type < DpTypeFiltCount;
}

}  // namespace

_DPTYPEFILT DptAll = {"All", 0, TypeNone};
_DPTYPEFILT DptIP = {"IP", 2, TypeIP};
_DPTYPEFILT DptArp = {"Arp", 2, TypeArp};
_DPTYPEFILT DptRarp = {"Rarp", 2, TypeRarp};

int16_t DpTypeFiltCount = 0;

int16_t DpFiltInit()
{
    ErrDebug(ERR_MOD_DP, 4, "DpFiltInit");
    DpFiltCount = 0;
    while (DpFiltAvailable[DpFiltCount]) ++DpFiltCount;
    for (int16_t i = 0; i < DpFiltCount; ++i) {
        // Starting as stopped and ended lets the DPEV_INIT below through, while a stop sent to a
        // filter that was never started is dropped as a repeat.
        DpFiltAvailable[i]->Status = DPEV_STOP | DPEV_END;
        DpFiltEvent(i, DPEV_INIT);  // a failed init still leaves the filter asked
    }
    return 0;
}

void DpFiltEnd()
{
    ErrDebug(ERR_MOD_DP, 4, "DpFiltEnd");
    for (int16_t i = 0; i < DpFiltCount; ++i) DpFiltEvent(i, DPEV_END);
}

int16_t DpFiltFilter(int16_t filt)
{
    if (!FiltValid(filt)) return 0;
    const DpEventFunction fn = DpFiltAvailable[filt]->pProcessEventFunction;
    // Calls the filter directly, not through DpFiltEvent, so Status is neither consulted nor
    // changed. A filter without a callback rejects every frame, as a bad index does.
    return fn ? fn(DPEV_RECEIVEPKT) : 0;
}

int16_t DpFiltEvent(int16_t filt, uint16_t event)
{
    if (!FiltValid(filt)) return 0;
    _DPFILT* f = DpFiltAvailable[filt];
    // An event whose bit is already set is a repeat: the callback is not called, and the 0
    // returned looks the same as a callback's own 0.
    if (f->Status & event) return 0;
    // The callback runs before Status changes, so it still sees the old state, and its result does
    // not hold the change back.
    const int16_t r = f->pProcessEventFunction ? f->pProcessEventFunction(event) : 0;
    // Pre-filters keep no shown/hidden state.
    const uint16_t clear =
        (event == DPEV_SHOW || event == DPEV_HIDE) ? 0 : DpAppsOppositeState(event);
    // Events without an opposite leave no bit behind, so they are delivered each time they are
    // sent.
    if (clear) f->Status = static_cast<uint16_t>((f->Status | event) & ~clear);
    return r;
}

int16_t DpFiltGetCount()
{
    return DpFiltCount;
}

uint16_t* DpFiltGetStatus(int16_t filt)
{
    // Points at the live word, so a write through it changes which events DpFiltEvent drops as
    // repeats.
    return FiltValid(filt) ? &DpFiltAvailable[filt]->Status : nullptr;
}

const char* DpFiltGetName(int16_t filt)
{
    return FiltValid(filt) ? DpFiltAvailable[filt]->Name : nullptr;
}

int16_t DpTypeFiltInit()
{
    DpTypeFiltCount = 0;
    while (DpTypeFiltAvailable[DpTypeFiltCount]) ++DpTypeFiltCount;
    return 0;
}

void DpTypeFiltEnd()
{
    // With the count at 0, TypeValid refuses every index until the next DpTypeFiltInit.
    DpTypeFiltCount = 0;
}

int16_t DpTypeFiltGetCount()
{
    return DpTypeFiltCount;
}

const char* DpTypeFiltGetName(int16_t type)
{
    return TypeValid(type) ? DpTypeFiltAvailable[type]->Name : nullptr;
}

int16_t DpTypeFiltGetLength(int16_t type)
{
    // The error value is -1 because 0 is a real length, the one DptAll has.
    return TypeValid(type) ? DpTypeFiltAvailable[type]->TypeLen : -1;
}

const unsigned char* DpTypeFiltGetData(int16_t type)
{
    return TypeValid(type) ? DpTypeFiltAvailable[type]->TypeData : nullptr;
}
