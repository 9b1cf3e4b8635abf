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
// Values of the section DISPATCHER are read as at most 4 characters.
constexpr int SIZE_VALUE = 5;

uint16_t DpState = 0;
std::atomic<int16_t> DpQuitFlag{0};

// A missing key keeps the field's value and says so. A negative value is
// refused as written (its 16-bit reading, -5 as 65531, would name a value
// nobody wrote): false.
bool ReadSize(FILE* file, const char* key, const char* missing, uint16_t& field)
{
    char value[SIZE_VALUE] = {};
    if (FGetVar(file, key, value, SIZE_VALUE, 0) < 0) {
        ErrError(ERR_MOD_DP, ERR_WARNING, "%s", missing);
        return true;
    }
    const int n = std::atoi(value);
    if (n < 0) {
        ErrError(ERR_MOD_DP, ERR_CRITICAL,
                 "[DISPATCHER] %s = %d: out of range (1 to %u buffers of 1 to %u bytes)", key, n,
                 DPBUF_MAX_COUNT, DPBUF_MAX_SIZE);
        return false;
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
        bool sizes = ReadSize(file, "SIZESMALL", "Cannot find SizeSmall", DpInitTable.SmallSize);
        sizes &= ReadSize(file, "COUNTSMALL", "Cannot find CountSmall", DpInitTable.nSmall);
        sizes &= ReadSize(file, "SIZELARGE", "Cannot find SizeLarge", DpInitTable.LargeSize);
        sizes &= ReadSize(file, "COUNTLARGE", "Cannot find CountLarge", DpInitTable.nLarge);
        if (!sizes) {
            std::fclose(file);
            return -1;
        }
        // MOUSE = 0 leaves the mouse to the terminal (for its own selection).
        char mouse[SIZE_VALUE] = {};
        if (FGetVar(file, "MOUSE", mouse, SIZE_VALUE, 0) >= 0) pwl_mouse(std::atoi(mouse) != 0);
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
    DpDevStop();   // no new frames are queued from here on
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
    pDpActiveBuf = DpBufGetUsed();
    if (pDpActiveBuf) {
        pwl_idle(0);  // drain the queue without sleeping
        DeliverActiveFrame();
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
