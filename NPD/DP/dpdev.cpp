// Devices: every packet driver found becomes one of four slots, with its list
// of type filters, the driver handles opened for them while the dispatcher
// runs, and the receive counters that the receive path keeps.
#include "NPD/DP/dpdev.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/PKT/pkt.h"
#include "log/err.h"
#include "platform/pktdrv/pktdrv.h"
#include "platform/pw/pw.h"

// A slot is free while its PktInt is 0; DpDevAdd fills the lowest free one. The position in this
// table is the device number used throughout: it also selects the row in Loss and the receiver
// entry handed to the driver.
_DPDEV DpDevActive[DPDEV_SLOTS];

namespace {

// One past the highest slot filled since the last DpDevInit, and so the bound for device numbers.
// DpDevEnd sets it back to 0, which makes Check refuse every device although the PktInt values
// stay in the table.
int16_t DpDevCount = 0;
std::atomic<uint32_t> Loss[DPDEV_SLOTS][DPDEV_LOSS_CAUSES];

// The devices the main flow reads while the dispatcher runs: each one's
// descriptor is watched by the kit's idle wait.
struct Polled {
    int16_t PktInt = 0;
    int Fd = -1;
};
Polled PolledDevs[DPDEV_SLOTS];
int PolledCount = 0;
int PollFirst = 0;  // where the next turn starts
bool Polling = false;

void WatchPolled()
{
    PolledCount = 0;
    for (int16_t dev = 0; dev < DpDevCount; ++dev) {
        const int16_t intno = DpDevActive[dev].PktInt;
        const int fd = intno ? PktDrvPollFd(intno) : -1;
        if (fd < 0) continue;
        PolledDevs[PolledCount++] = {intno, fd};
        pwl_watch_fd(fd, 1);
    }
    PollFirst = 0;
}

void UnwatchPolled()
{
    for (int i = 0; i < PolledCount; ++i)
        if (PolledDevs[i].Fd >= 0) pwl_watch_fd(PolledDevs[i].Fd, 0);
    PolledCount = 0;
}

// -1 for an index outside 0..DpDevCount-1, -2 for a free slot, else 0.
int16_t Check(int16_t dev)
{
    // The range test has to come first, as the next line indexes the table with dev. Callers pass
    // the nonzero result on unchanged and use -3 for their own argument errors.
    if (dev < 0 || dev >= DpDevCount) return -1;
    if (DpDevActive[dev].PktInt == 0) return -2;
    return 0;
}

// Each counter is cleared by itself, so a frame counted meanwhile can survive in some counters and
// not in others.
void ClearStatistics(int16_t dev)
{
    for (std::atomic<uint32_t>& n : Loss[dev]) n.store(0, std::memory_order_relaxed);
    _DPSTAT& s = DpDevActive[dev].Statistics;
    s.Packets.store(0, std::memory_order_relaxed);
    s.Bytes.store(0, std::memory_order_relaxed);
    s.MissedPackets.store(0, std::memory_order_relaxed);
    s.MissedBytes.store(0, std::memory_order_relaxed);
}

}  // namespace

int16_t DpDevInit()
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevInit");
    DpDevCount = 0;
    // A new search starts from free slots.
    for (_DPDEV& d : DpDevActive) {
        std::fill(std::begin(d.Name), std::end(d.Name), '\0');
        d.Class = d.Type = d.PktInt = 0;
        d.TypeFiltCount = 0;
        for (_DPDEVTYPEFILT& t : d.TypeFilt) t = _DPDEVTYPEFILT{};
    }
    // PktInit gets DpDevAdd as its callback, so the slots must be free and the count 0 before this
    // call.
    if (PktInit(DpDevAdd) != 0) return -1;
    for (int16_t dev = 0; dev < DpDevCount; ++dev) {
        // Each device starts with filter 0 as its single entry. It is only listed here; the handle
        // is opened by DpDevStart.
        DpDevAddTypeFilt(dev, 0);
        ClearStatistics(dev);
    }
    return 0;
}

int16_t DpDevAdd(int16_t PktInt)
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevAdd Enter <PktInt=%d>", PktInt);
    int16_t slot = -1;
    for (int16_t i = 0; i < DPDEV_SLOTS && slot < 0; ++i)
        if (DpDevActive[i].PktInt == 0) slot = i;
    if (slot < 0) {
        ErrError(ERR_MOD_DP, ERR_CRITICAL,
                 "Packet driver 0x%02x: more than %d drivers, at most %d are used", PktInt,
                 DPDEV_SLOTS, DPDEV_SLOTS);
        return -1;
    }
    if (DpDevCount <= slot) DpDevCount = static_cast<int16_t>(slot + 1);
    _DPDEV& d = DpDevActive[slot];
    const _PKTDEV* info = PktDriverInfo(PktInt);
    const char* name = info && info->Name ? info->Name : "";
    std::strncpy(d.Name, name, DPDEV_NAME_LEN);
    d.Name[DPDEV_NAME_LEN] = '\0';
    d.Class = info ? static_cast<int16_t>(info->Class) : 0;
    d.Type = info ? static_cast<int16_t>(info->Type) : 0;
    d.PktInt = PktInt;
    d.TypeFiltCount = 0;
    ErrDebug(ERR_MOD_DP, 4, "DpDevAdd Leave okay <Dev=%d>", slot);
    return 0;
}

void DpDevEnd()
{
    UnwatchPolled();
    ErrDebug(ERR_MOD_DP, 4, "DpDevEnd");
    for (_DPDEV& d : DpDevActive) {
        for (_DPDEVTYPEFILT& t : d.TypeFilt) t = _DPDEVTYPEFILT{};
        d.TypeFiltCount = 0;
    }
    DpDevCount = 0;
}

int16_t DpDevStart()
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevStart");
    int16_t result = 0;
    for (int16_t dev = 0; dev < DpDevCount; ++dev) result |= DpDevStartDevice(dev, 6);
    UnwatchPolled();
    WatchPolled();
    return result;
}

int DpDevPoll()
{
    // A turn run from within a frame's event reads nothing: the reads of the
    // turn around it are not finished.
    if (Polling || PolledCount == 0) return 0;
    Polling = true;
    int frames = 0;
    for (int k = 0; k < PolledCount; ++k) {
        Polled& p = PolledDevs[(PollFirst + k) % PolledCount];
        if (p.Fd < 0) continue;
        frames += PktDrvPoll(p.PktInt, DPDEV_POLL_BUDGET);
        // A driver that failed for good is no longer waited on (its
        // descriptor would end every sleep at once).
        if (PktDrvPollFd(p.PktInt) < 0) {
            pwl_watch_fd(p.Fd, 0);
            p.Fd = -1;
        }
    }
    PollFirst = (PollFirst + 1) % PolledCount;
    Polling = false;
    return frames;
}

int16_t DpDevStop()
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevStop");
    int16_t result = 0;
    for (int16_t dev = 0; dev < DpDevCount; ++dev) result |= DpDevStopDevice(dev);
    UnwatchPolled();
    return result;
}

int16_t DpDevStartDevice(int16_t dev, int16_t mode)
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevStartDevice");
    if (int16_t bad = Check(dev)) return bad;
    if (mode < 2 || mode > 6) return -3;
    for (int16_t pos = 0; pos < DpDevActive[dev].TypeFiltCount; ++pos)
        DpDevStartTypeFilt(dev, pos, mode);
    return 0;
}

int16_t DpDevStopDevice(int16_t dev)
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevStopDevice");
    if (int16_t bad = Check(dev)) return bad;
    for (int16_t pos = 0; pos < DpDevActive[dev].TypeFiltCount; ++pos) DpDevStopTypeFilt(dev, pos);
    return 0;
}

int16_t DpDevAddTypeFilt(int16_t dev, int16_t type)
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevAddTypeFilt");
    if (int16_t bad = Check(dev)) return bad;
    _DPDEV& d = DpDevActive[dev];
    if (d.TypeFiltCount >= DPDEV_MAX_TYPEFILT) return -3;
    d.TypeFilt[d.TypeFiltCount].Index = type;
    d.TypeFilt[d.TypeFiltCount].Handle = 0;
    ++d.TypeFiltCount;
    return 0;
}

int16_t DpDevRemoveTypeFilt(int16_t dev, int16_t pos)
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevRemoveTypeFilt");
    if (int16_t bad = Check(dev)) return bad;
    _DPDEV& d = DpDevActive[dev];
    if (pos < 0 || pos >= d.TypeFiltCount) return -3;
    // Lowering the count first makes it the index of the last entry, so reading i + 1 stays within
    // the list. With 3 entries and pos 0, entries 1 and 2 move to 0 and 1, and entry 2 is cleared.
    // Later positions thus shift down by one.
    --d.TypeFiltCount;
    for (int16_t i = pos; i < d.TypeFiltCount; ++i) d.TypeFilt[i] = d.TypeFilt[i + 1];
    d.TypeFilt[d.TypeFiltCount] = _DPDEVTYPEFILT{};
    return 0;
}

int16_t DpDevStartTypeFilt(int16_t dev, int16_t pos, int16_t mode)
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevStartTypeFilt");
    _DPDEV& d = DpDevActive[dev];
    _DPDEVTYPEFILT& entry = d.TypeFilt[pos];
    if (entry.Handle != 0) return 0;
    const int16_t length = DpTypeFiltGetLength(entry.Index);
    const unsigned char* data = DpTypeFiltGetData(entry.Index);
    if (length < 0) return PktError(d.PktInt, PKTFN_ACCESS_TYPE, PKTERR_BAD_TYPE);
    int16_t result = PktAccessType(d.PktInt, data, static_cast<uint16_t>(length), DpDevReceive[dev],
                                   &entry.Handle);
    result |= PktSetRcvMode(d.PktInt, entry.Handle, static_cast<uint16_t>(mode));
    return result;
}

int16_t DpDevStopTypeFilt(int16_t dev, int16_t pos)
{
    ErrDebug(ERR_MOD_DP, 4, "DpDevStopTypeFilt");
    _DPDEV& d = DpDevActive[dev];
    _DPDEVTYPEFILT& entry = d.TypeFilt[pos];
    if (entry.Handle == 0) return 0;
    // The mode is set while the handle still exists; after PktReleaseType it could no longer be
    // named. The handle is then zeroed whatever the driver answered, so that a later start opens a
    // new one.
    int16_t result = PktSetRcvMode(d.PktInt, entry.Handle, 3);
    result |= PktReleaseType(d.PktInt, entry.Handle);
    entry.Handle = 0;
    return result;
}

int16_t DpDevGetTypeFiltCount(int16_t dev)
{
    if (int16_t bad = Check(dev)) return bad;
    return DpDevActive[dev].TypeFiltCount;
}

int16_t DpDevGetTypeFilt(int16_t dev, int16_t pos)
{
    if (int16_t bad = Check(dev)) return bad;
    if (pos < 0 || pos >= DpDevActive[dev].TypeFiltCount) return -3;
    return DpDevActive[dev].TypeFilt[pos].Index;
}

// The pointer leads to the live counters, not a copy, so values read through it can change from
// one read to the next.
_DPSTAT* DpDevGetStatistics(int16_t dev)
{
    return Check(dev) ? nullptr : &DpDevActive[dev].Statistics;
}

int16_t DpDevResetStatistics(int16_t dev)
{
    if (int16_t bad = Check(dev)) return bad;
    ClearStatistics(dev);
    return 0;
}

const char* DpDevGetName(int16_t dev)
{
    return Check(dev) ? nullptr : DpDevActive[dev].Name;
}

int16_t DpDevGetClass(int16_t dev)
{
    if (int16_t bad = Check(dev)) return bad;
    return DpDevActive[dev].Class;
}

int16_t DpDevGetType(int16_t dev)
{
    if (int16_t bad = Check(dev)) return bad;
    return DpDevActive[dev].Type;
}

int16_t DpDevGetIntr(int16_t dev)
{
    if (int16_t bad = Check(dev)) return bad;
    return DpDevActive[dev].PktInt;
}

int16_t DpDevGetCount()
{
    return DpDevCount;
}

int16_t DpDevGetState(int16_t dev, const char** source, const char** cause)
{
    if (Check(dev) != 0) {
        if (source) *source = "";
        if (cause) *cause = "";
        return DPDEV_NONE;
    }
    // The driver's state is returned untranslated, which is right only while both sets of
    // constants agree. The unary plus turns them into plain integers for the comparison.
    static_assert(+DPDEV_NONE == +PKTDRV_EMPTY && +DPDEV_RUNNING == +PKTDRV_RUNNING &&
                  +DPDEV_ENDED == +PKTDRV_ENDED && +DPDEV_FAILED == +PKTDRV_FAILED);
    return PktDrvGetState(DpDevActive[dev].PktInt, source, cause);
}

int16_t DpDevGetCapture(int16_t dev, const char** direction, const char** filter)
{
    // Check must come first, since the driver number is read from the slot. On failure both texts
    // become empty strings, so a caller can print them without testing the result.
    const bool ok = Check(dev) == 0 && PktDrvGetCapture(DpDevActive[dev].PktInt, direction, filter);
    if (!ok && direction) *direction = "";
    if (!ok && filter) *filter = "";
    return ok ? 0 : -1;
}

const char* DpDevStateName(int16_t state)
{
    switch (state) {
        case DPDEV_RUNNING:
            return "running";
        case DPDEV_ENDED:
            return "ended";
        case DPDEV_FAILED:
            return "failed";
        default:
            return "";
    }
}

// The bounds are those of the array, not DpDevCount, so a loss can be counted without asking
// whether the slot is in use. The atomic add keeps concurrent counts from overwriting each other.
void DpDevCountLoss(int16_t dev, int cause, uint32_t n)
{
    if (dev < 0 || dev >= DPDEV_SLOTS || cause < 0 || cause >= DPDEV_LOSS_CAUSES) return;
    Loss[dev][cause].fetch_add(n, std::memory_order_relaxed);
}

uint32_t DpDevGetLoss(int16_t dev, int cause)
{
    if (dev < 0 || dev >= DPDEV_SLOTS || cause < 0 || cause >= DPDEV_LOSS_CAUSES) return 0;
    return Loss[dev][cause].load(std::memory_order_relaxed);
}
