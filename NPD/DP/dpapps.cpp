// Application registry: event delivery, start/stop/end sequences, frame
// delivery through the pre-filters and the round-robin free-time turn.
#include "NPD/DP/dpapps.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FUTIL/futil.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpfilt.h"
#include "log/err.h"
#include "platform/dos/timesource.h"

namespace {

// Hidden, stopped and ended: the state before DPEV_INIT.
constexpr uint16_t STATUS_BEFORE_INIT = DPEV_HIDE | DPEV_STOP | DPEV_END;

int16_t DpAppsCount = 0;
int16_t DpAppsTurn = 0;

// Applications (by index bit) whose DPEV_START is being delivered, and those
// of them that asked to be stopped meanwhile. Such a stop would be refused,
// since the application still reads as stopped, and the start would then mark
// it started for good (the viewer stops itself at the end of its start event):
// it is delivered as soon as the start has been recorded instead.
std::atomic<uint32_t> StartingApps{0};
std::atomic<uint32_t> StopAfterStart{0};

// The event functions' time is measured on the coarse reading of the time
// source: two precise clock readings for each application and frame would
// cost more than most applications spend on the frame. Each entry sums
// microseconds below the millisecond that Profile counts, so that the many
// short events add up; an entry has the one writer its Profile entry has.
constexpr int PROFILED_APPS = 32;
uint16_t ProfileRestUs[PROFILED_APPS][DPAPPS_PROFILES];
// A frame's event is timed for one frame in FRAME_SAMPLE of each
// application, and counts for all of them: a sum over the many frames of a
// second keeps its expected value at an eighth of the clock readings.
constexpr uint8_t FRAME_SAMPLE = 8;
uint8_t FrameTurn[PROFILED_APPS];  // main flow only, as the frames' events

void AddProfile(int16_t app, _DPAPPS* a, int n, uint64_t spentUs)
{
    if (n >= DPAPPS_PROFILES) return;
    uint64_t sum = spentUs;
    if (app < PROFILED_APPS) {
        sum += ProfileRestUs[app][n];
        ProfileRestUs[app][n] = static_cast<uint16_t>(sum % 1000u);
    }
    if (sum < 1000u) return;
    std::atomic_ref<uint32_t> profile(a->Profile[n]);
    profile.store(profile.load(std::memory_order_relaxed) + static_cast<uint32_t>(sum / 1000u),
                  std::memory_order_relaxed);
}

uint32_t AppBit(int16_t app)
{
    return app < 32 ? 1u << app : 0;
}

bool AppValid(int16_t app)
{
    return app >= 0 && app < DpAppsCount;
}

// Status is read by the tick thread (DPEV_EVERYSECOND) while the main flow
// changes it, so every access goes through an atomic reference.
uint16_t LoadStatus(_DPAPPS* a)
{
    return std::atomic_ref<uint16_t>(a->Status).load(std::memory_order_acquire);
}

void StoreStatus(_DPAPPS* a, uint16_t status)
{
    std::atomic_ref<uint16_t>(a->Status).store(status, std::memory_order_release);
}

bool Started(_DPAPPS* a)
{
    return (LoadStatus(a) & DPEV_START) != 0;
}

// Sends each event of the list whose bit is in mask, in list order.
template <size_t N>
int16_t SendMasked(int16_t app, uint16_t mask, const uint16_t (&events)[N])
{
    int16_t r = 0;
    for (const uint16_t ev : events)
        if (mask & ev) r |= DpAppsEvent(app, ev);
    return r;
}

// A number of the application's section from 0 to max into field: with
// base 0 decimal, hexadecimal after 0x, octal after a leading 0. A missing
// key keeps the field; a value that is not such a number is refused with
// its place named: false.
template <typename T>
bool ReadNumber(FILE* file, const char* section, const char* key, int base, T& field)
{
    constexpr long long kMax = static_cast<long long>(static_cast<T>(-1));
    long long v = 0;
    FSetting s;
    const int16_t r = FGetNumber(file, key, base, 0, kMax, &v, &s);
    if (r == FERR_VALUE) {
        ErrSetting(ERR_MOD_DP, section, key, s, "0 to %lld", kMax);
        return false;
    }
    if (r > 0) field = static_cast<T>(v);
    return true;
}

}  // namespace

uint16_t DpAppsOppositeState(uint16_t event)
{
    switch (event) {
        case DPEV_SHOW:
            return DPEV_HIDE;
        case DPEV_HIDE:
            return DPEV_SHOW;
        case DPEV_START:
            return DPEV_STOP;
        case DPEV_STOP:
            return DPEV_START;
        case DPEV_INIT:
            return DPEV_END;
        case DPEV_END:
            return DPEV_INIT;
        default:
            return 0;
    }
}

int16_t DpAppsEvent(int16_t app, uint16_t event)
{
    if (!AppValid(app)) return 0;
    _DPAPPS* a = DpAppsActive[app];
    if ((a->EventMask & event) == 0) return 0;
    if (event == DPEV_STOP && (StartingApps.load() & AppBit(app))) {
        StopAfterStart.fetch_or(AppBit(app));
        return 0;
    }
    if (LoadStatus(a) & event) return 0;  // already in the state asked for
    if (!a->pProcessEventFunction) return 0;

    const int n = std::countr_zero(event);
    const bool sampled = event == DPEV_RECEIVEPKT && app < PROFILED_APPS;
    if (sampled && ++FrameTurn[app] % FRAME_SAMPLE != 0)
        return a->pProcessEventFunction(event);  // a frame not timed; no state changes
    const uint64_t t0 = DosCoarseNowUs();
    if (event == DPEV_START) StartingApps.fetch_or(AppBit(app));
    const int16_t r = a->pProcessEventFunction(event);
    if (event == DPEV_START) StartingApps.fetch_and(~AppBit(app));
    // Each entry has one writer (the tick thread entry 10, the main flow the
    // others), so no read-modify-write is needed; atomic for the readers.
    const uint64_t spent = DosCoarseNowUs() - t0;
    AddProfile(app, a, n, sampled ? spent * FRAME_SAMPLE : spent);

    if (const uint16_t clear = DpAppsOppositeState(event)) {
        // One atomic change: an application may stop itself from its
        // DPEV_EVERYSECOND while the main flow delivers to it.
        std::atomic_ref<uint16_t> status(a->Status);
        uint16_t old = status.load(std::memory_order_relaxed);
        while (!status.compare_exchange_weak(old, static_cast<uint16_t>((old | event) & ~clear),
                                             std::memory_order_acq_rel)) {
        }
    }

    if (event == DPEV_INIT || event == DPEV_RESET || event == DPEV_START)
        a->TimerStart = clock_ms();
    else if (event == DPEV_STOP || event == DPEV_END)
        a->TimerStop = clock_ms();
    if (event == DPEV_START && (StopAfterStart.fetch_and(~AppBit(app)) & AppBit(app)))
        DpAppsEvent(app, DPEV_STOP);
    return r;
}

int16_t DpAppsInit()
{
    ErrDebug(ERR_MOD_DP, 4, "DpAppsInit");
    DpAppsTurn = 0;
    FILE* file = std::fopen(ConfigFile, "r");
    if (!file) {
        ErrError(ERR_MOD_DP, ERR_CRITICAL, "Cannot open configfile\n");
        return -1;
    }
    DpAppsCount = 0;
    while (DpAppsActive[DpAppsCount]) ++DpAppsCount;

    int16_t result = 0;
    for (int16_t i = 0; i < DpAppsCount; ++i) {
        _DPAPPS* a = DpAppsActive[i];
        StoreStatus(a, STATUS_BEFORE_INIT);
        if (a->Name && FFindSection(file, a->Name) > 0) {
            bool ok = ReadNumber(file, a->Name, "EVENTMASK", 0, a->EventMask);
            ok &= ReadNumber(file, a->Name, "STARTMASK", 0, a->StartMask);
            ok &= ReadNumber(file, a->Name, "TIMERMASK", 0, a->TimerMask);
            ok &= ReadNumber(file, a->Name, "TIMERVALUE", 10, a->TimerValue);
            if (!ok) result = -1;
        }
        if (a->pProcessEventFunction) {
            result |= DpAppsEvent(i, DPEV_INIT);
        } else {
            a->EventMask = 0;
            a->StartMask = 0;
            ErrError(ERR_MOD_DP, ERR_CRITICAL, "Application %s has no event function!",
                     a->Name ? a->Name : "");
        }
    }
    std::fclose(file);
    return result;
}

int16_t DpAppsEnd()
{
    ErrDebug(ERR_MOD_DP, 4, "DpAppsEnd");
    int16_t r = 0;
    for (int16_t i = 0; i < DpAppsCount; ++i) r |= DpAppsEvent(i, DPEV_END);
    return r;
}

int16_t DpAppsStart()
{
    ErrDebug(ERR_MOD_DP, 4, "DpAppsStart");
    static constexpr uint16_t kStartEvents[] = {DPEV_START, DPEV_RESET, DPEV_SHOW, DPEV_UPDATE};
    int16_t r = 0;
    for (int16_t i = 0; i < DpAppsCount; ++i)
        r |= SendMasked(i, DpAppsActive[i]->StartMask, kStartEvents);
    return r;
}

int16_t DpAppsStop()
{
    ErrDebug(ERR_MOD_DP, 4, "DpAppsStop");
    int16_t r = 0;
    for (int16_t i = 0; i < DpAppsCount; ++i) {
        _DPAPPS* a = DpAppsActive[i];
        if (LoadStatus(a) & DPEV_SHOW) r |= DpAppsEvent(i, DPEV_HIDE);
        if (LoadStatus(a) & DPEV_START) r |= DpAppsEvent(i, DPEV_STOP);
    }
    return r;
}

int16_t DpAppsReceivePkt()
{
    int16_t r = 0;
    for (int16_t i = 0; i < DpAppsCount; ++i) {
        _DPAPPS* a = DpAppsActive[i];
        if ((a->EventMask & DPEV_RECEIVEPKT) == 0 || !Started(a)) continue;
        // Every application asks its own pre-filters; the first refusal ends it.
        const int16_t count = a->FiltCount < DPAPPS_MAXFILT ? a->FiltCount : DPAPPS_MAXFILT;
        bool pass = true;
        for (int16_t j = 0; j < count && pass; ++j) pass = DpFiltFilter(a->FiltActive[j]) != 0;
        if (pass) r |= DpAppsEvent(i, DPEV_RECEIVEPKT);
    }
    return r;
}

int16_t DpAppsFreeTime()
{
    if (DpAppsCount <= 0) return 0;  // no application to give the turn to
    if (++DpAppsTurn >= DpAppsCount) DpAppsTurn = 0;
    _DPAPPS* a = DpAppsActive[DpAppsTurn];
    if (!Started(a)) return 0;
    if (clock_ms() - a->Timer > a->TimerValue) {
        DpAppsTimer(DpAppsTurn);
        a->Timer = clock_ms();
    }
    return DpAppsEvent(DpAppsTurn, DPEV_UPDATE);
}

int16_t DpAppsTimer(int16_t app)
{
    if (!AppValid(app)) return 0;
    _DPAPPS* a = DpAppsActive[app];
    ErrDebug(ERR_MOD_DP, 4, "DpAppsTimer for %s", a->Name ? a->Name : "");
    static constexpr uint16_t kTimerEvents[] = {DPEV_TIMER, DPEV_STOP, DPEV_START,
                                                DPEV_RESET, DPEV_SHOW, DPEV_UPDATE};
    return SendMasked(app, a->TimerMask, kTimerEvents);
}

int16_t DpAppsEverySecond()
{
    int16_t r = 0;
    for (int16_t i = 0; i < DpAppsCount; ++i)
        if (Started(DpAppsActive[i])) r |= DpAppsEvent(i, DPEV_EVERYSECOND);
    return r;
}

int16_t DpAppsGetCount()
{
    return DpAppsCount;
}

int16_t DpAppsGetApps(const char* name)
{
    if (!name) return -1;
    for (int16_t i = 0; i < DpAppsCount; ++i) {
        const char* n = DpAppsActive[i]->Name;
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

const char* DpAppsGetName(int16_t app)
{
    return AppValid(app) ? DpAppsActive[app]->Name : nullptr;
}

uint16_t* DpAppsGetStatus(int16_t app)
{
    return AppValid(app) ? &DpAppsActive[app]->Status : nullptr;
}

uint32_t DpAppsGetTimer(int16_t app)
{
    if (!AppValid(app)) return 0;
    _DPAPPS* a = DpAppsActive[app];
    const uint32_t end = Started(a) ? clock_ms() : a->TimerStop;
    // The start events are stamped before DpStart starts the clock at 0, so
    // for up to one tick a run can seem to end before it began: that is 0 ms,
    // not 49 days.
    return end >= a->TimerStart ? end - a->TimerStart : 0;
}

uint32_t* DpAppsGetProfile(int16_t app)
{
    return AppValid(app) ? DpAppsActive[app]->Profile : nullptr;
}
