// Dispatcher life cycle and main loop.
#include "NPD/DP/dp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "FUTIL/futil.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/DP/dpkey.h"
#include "log/err.h"
#include "platform/pw/pw.h"

_DPBUF* pDpActiveBuf = nullptr;

namespace {

constexpr uint16_t DPSTATE_INITIALISED = 0x0001;
constexpr uint16_t DPSTATE_STARTED = 0x0002;
uint16_t DpState = 0;
std::atomic<int16_t> DpQuitFlag{0};

// A missing key keeps the field's value and says so. A value that is not a
// whole number from 1 to max is refused, naming where it stands: false.
bool ReadSize(FILE* file, const char* key, const char* missing, uint16_t max, const char* unit,
              uint16_t& field)
{
    long long n = 0;
    FSetting s;
    const int16_t r = FGetNumber(file, key, 10, 1, max, &n, &s);
    if (r == FERR_VALUE) {
        ErrSetting(ERR_MOD_DP, "DISPATCHER", key, s, "1 to %u %s", unsigned(max), unit);
        return false;
    }
    if (r < 0) {
        ErrError(ERR_MOD_DP, ERR_WARNING, "%s", missing);
        return true;
    }
    field = static_cast<uint16_t>(n);
    return true;
}

// The frame of pDpActiveBuf to the started applications, then its buffer back.
void DeliverActiveFrame()
{
    DpAppsReceivePkt();
    DpBufFreeUsed(pDpActiveBuf);
}

}  // namespace

int16_t DpInit()
{
    ErrDebug(ERR_MOD_DP, 4, "DpInit started");
    FILE* file = std::fopen(ConfigFile, "r");
    if (!file) {
        ErrError(ERR_MOD_DP, ERR_CRITICAL, "Cannot open configfile\n");
        return -1;
    }
    if (FFindSection(file, "DISPATCHER") < 0) {
        ErrError(ERR_MOD_DP, ERR_WARNING, "Cannot find section DISPATCHER");
    } else {
        constexpr uint16_t kCount = DPBUF_MAX_COUNT, kSize = DPBUF_MAX_SIZE;
        bool ok = ReadSize(file, "SIZESMALL", "Cannot find SizeSmall", kSize, "bytes",
                           DpInitTable.SmallSize);
        ok &= ReadSize(file, "COUNTSMALL", "Cannot find CountSmall", kCount, "buffers",
                       DpInitTable.nSmall);
        ok &= ReadSize(file, "SIZELARGE", "Cannot find SizeLarge", kSize, "bytes",
                       DpInitTable.LargeSize);
        ok &= ReadSize(file, "COUNTLARGE", "Cannot find CountLarge", kCount, "buffers",
                       DpInitTable.nLarge);
        // MOUSE = 0 leaves the mouse to the terminal (for its own selection).
        long long mouse = 1;
        FSetting s;
        const int16_t m = FGetNumber(file, "MOUSE", 10, 0, 1, &mouse, &s);
        if (m == FERR_VALUE) {
            ErrSetting(ERR_MOD_DP, "DISPATCHER", "MOUSE", s, "0 or 1");
            ok = false;
        }
        if (!ok) {
            std::fclose(file);
            return -1;
        }
        if (m > 0) pwl_mouse(mouse != 0);
    }
    std::fclose(file);

    int16_t r = DpBufInit(DpInitTable.nSmall, DpInitTable.SmallSize, DpInitTable.nLarge,
                          DpInitTable.LargeSize);
    if (r == 0) r = DpDevInit();
    if (r == 0) r = DpTypeFiltInit();
    if (r == 0) r = DpAppsInit();
    if (r == 0) r = DpFiltInit();
    if (r == 0)
        DpState |= DPSTATE_INITIALISED;
    else
        DpDevEnd();  // the driver registrations must not outlive a failed start-up
    ErrDebug(ERR_MOD_DP, 4, "DpInit exit: <%d>", r);
    return r;
}

void DpEnd()
{
    ErrDebug(ERR_MOD_DP, 3, "DpEnd");
    if (!(DpState & DPSTATE_INITIALISED)) return;
    DpTypeFiltEnd();
    DpDevEnd();
    DpFiltEnd();
    DpAppsEnd();
    DpBufEnd();
    DpState &= static_cast<uint16_t>(~DPSTATE_INITIALISED);
}

int16_t DpStart()
{
    ErrDebug(ERR_MOD_DP, 3, "DpStart");
    // The applications start before any frame can arrive and before the timer runs.
    const int16_t r = DpAppsStart();
    if (r != 0) return r;
    ErrDebug(ERR_MOD_DP, 4, "DpTimerInit");
    DpTimerInit();
    ErrDebug(ERR_MOD_DP, 4, "DpBufReset");
    DpBufReset();
    ErrDebug(ERR_MOD_DP, 4, "DpDevReset");
    DpDevStart();
    // The kit's key wait wakes when the queue gets its first frame.
    pwl_wakeup_fd(DpBufWakeFd());
    DpState |= DPSTATE_STARTED;
    return 0;
}

void DpStop()
{
    ErrDebug(ERR_MOD_DP, 3, "DpStop");
    if (!(DpState & DPSTATE_STARTED)) return;
    DpDevStop();  // no new frames are queued from here on
    DpBufQueueHeld();
    DpTimerEnd();  // no more every-second events
    // Every frame received before the devices stopped still reaches the
    // applications that are started.
    while ((pDpActiveBuf = DpBufGetUsed())) DeliverActiveFrame();
    DpAppsStop();
    pwl_wakeup_fd(-1);
    DpState &= static_cast<uint16_t>(~DPSTATE_STARTED);
}

void DpLoop()
{
    DpQuitFlag = 0;
    do {
        DpInternalLoop();
        if (DpKbHit()) {
            // A DpQuit asked for during the key handling (from an event the
            // control menu sent, or from a turn run while a menu was open)
            // is kept, not overwritten by the handling's own result.
            const int16_t r = DpKbHitEvent();
            if (r != 0) DpQuitFlag = r;
        }
    } while (DpQuitFlag == 0);
}

int16_t DpInternalLoop()
{
    ErrShowWaiting();  // lines the receive, writer and tick threads logged
    // The live rings first, a budget each, their frames delivered where they
    // lie; then one frame of the replays' queue.
    const int live = DpDevPoll();
    pDpActiveBuf = DpBufGetUsed();
    if (pDpActiveBuf) {
        pwl_idle(0);  // drain the queue without sleeping
        DeliverActiveFrame();
    } else if (live > 0) {
        pwl_idle(0);  // the rings may hold more
    } else {
        pwl_idle(1);
        DpAppsFreeTime();
    }
    return 0;
}

void DpQuit()
{
    DpQuitFlag = 1;
}

_DPBUF* DpReceivePkt()
{
    return pDpActiveBuf;
}
