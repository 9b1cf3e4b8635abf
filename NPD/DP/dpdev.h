// Devices: one slot per packet driver found, with its type filters, its
// driver handles and its receive counters.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int DPDEV_SLOTS = 4;
constexpr int DPDEV_MAX_TYPEFILT = 8;
constexpr int DPDEV_NAME_LEN = 10;

// Receive counters of one device. The receive path counts while the
// application reads, so each counter is an atomic word (read it as a plain
// value: uint32_t n = pStat->Packets;). They wrap at 2^32.
struct _DPSTAT {
    std::atomic<uint32_t> Packets;        // frames announced, missed ones included
    std::atomic<uint32_t> Bytes;          // their lengths
    std::atomic<uint32_t> MissedPackets;  // announced frames that got no buffer
    std::atomic<uint32_t> MissedBytes;    // their lengths
};

struct _DPDEVTYPEFILT {
    int16_t Index;    // into DpTypeFiltAvailable
    uint16_t Handle;  // 0 = no handle open
};

struct _DPDEV {
    char Name[DPDEV_NAME_LEN + 1];
    int16_t Class;
    int16_t Type;
    int16_t PktInt;  // 0 = slot free
    _DPSTAT Statistics;
    int16_t TypeFiltCount;
    _DPDEVTYPEFILT TypeFilt[DPDEV_MAX_TYPEFILT];
};

extern _DPDEV DpDevActive[DPDEV_SLOTS];

// Why frames of a device were missed, counted beside its MissedPackets: no
// buffer free in the pool the frame needs, too long for every pool, lost by
// the driver before they were offered (its capture ring overflowed).
enum : int { DPDEV_LOSS_NOBUFFER, DPDEV_LOSS_TOOLONG, DPDEV_LOSS_DRIVER, DPDEV_LOSS_CAUSES };
// Receive path: n more frames of device dev missed for cause.
void DpDevCountLoss(int16_t dev, int cause, uint32_t n);
// Frames of device dev missed for cause since its statistics were reset; 0
// for a bad index or cause.
uint32_t DpDevGetLoss(int16_t dev, int cause);

// Results: 0, -1 bad device index, -2 slot not in use, -3 other argument out
// of range.
int16_t DpDevInit();
void DpDevEnd();
int16_t DpDevStart();
int16_t DpDevStop();
int16_t DpDevStartDevice(int16_t dev, int16_t mode);
int16_t DpDevStopDevice(int16_t dev);
int16_t DpDevAddTypeFilt(int16_t dev, int16_t type);
int16_t DpDevRemoveTypeFilt(int16_t dev, int16_t pos);
int16_t DpDevStartTypeFilt(int16_t dev, int16_t pos, int16_t mode);
int16_t DpDevStopTypeFilt(int16_t dev, int16_t pos);
int16_t DpDevGetTypeFiltCount(int16_t dev);
int16_t DpDevGetTypeFilt(int16_t dev, int16_t pos);
_DPSTAT* DpDevGetStatistics(int16_t dev);
int16_t DpDevResetStatistics(int16_t dev);
const char* DpDevGetName(int16_t dev);
int16_t DpDevGetClass(int16_t dev);
int16_t DpDevGetType(int16_t dev);
int16_t DpDevGetIntr(int16_t dev);
int16_t DpDevGetCount();
// How a device's driver stands (the packet drivers' own values).
enum : int16_t {
    DPDEV_NONE = 0,     // bad index or free slot
    DPDEV_RUNNING = 1,  // capturing, or waiting for frames
    DPDEV_ENDED = 2,    // a replay at its end
    DPDEV_FAILED = 3,   // failed for good (an interface that went away)
};
// How the device's driver stands, for the screen.
// *source gets what it captures from ("live:veth0"), *cause why it failed;
// either may be NULL.
int16_t DpDevGetState(int16_t dev, const char** source, const char** cause);
// "running", "ended", "failed" for those states, "" for any other.
const char* DpDevStateName(int16_t state);
// What the device's driver keeps of the frames, for the screen: *direction
// "in", "out" or "inout" for a live interface ("" otherwise), *filter its
// capture filter ("" for none); either may be NULL. -1 for a bad index or a
// free slot, else 0.
int16_t DpDevGetCapture(int16_t dev, const char** direction, const char** filter);
// Frames each live device may hand up per turn of the main loop: enough
// that a turn's fixed cost is spread thin, few enough that one busy
// interface leaves the others and the keyboard their turns.
constexpr int DPDEV_POLL_BUDGET = 128;
// Reads the devices whose drivers the main flow reads (live captures), each
// at most DPDEV_POLL_BUDGET frames, starting one device further each turn;
// their frames reach the applications meanwhile. The number of frames read.
int DpDevPoll();

// The driver-search callback: takes the next free slot for the driver at
// PktInt; -1 when all four are in use.
int16_t DpDevAdd(int16_t PktInt);
