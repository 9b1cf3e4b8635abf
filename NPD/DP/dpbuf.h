// Receive buffers and the receivers: the small and large pools of receive
// buffers, the queue of filled buffers, and the receiver entries that the
// packet drivers call (a live frame goes on from them where it lies).
#pragma once

#include <cstdint>

#include "platform/pktdrv/pktdrv.h"

// One receive buffer. In memory the two pointers are native pointers; the
// record's image in a dump file belongs to the dump module (DpuDumpImagePut).
// One record to a cache line: a receive thread fills one while the main flow
// gives back its neighbour.
struct alignas(64) _DPBUF {
    int16_t Device;   // receiving device, 0..3
    uint32_t Time;    // clock_us at the frame's arrival (the driver's stamp) or first upcall
    uint16_t Flags;   // DPBUF_LARGE, DPBUF_BLOCKSTART; fixed when the pool is built
    uint16_t Length;  // frame length as announced by the driver
    uint8_t* pData;   // the frame, from its destination address on
    _DPBUF* pNext;    // link in a free list or in the queue
    // A chain of free buffers on a pool's free stack, kept in its first
    // record: the next chain, the chain's last record and its length.
    _DPBUF* pNextChain = nullptr;
    _DPBUF* pChainLast = nullptr;
    uint16_t ChainCount = 0;
    // A replayed frame's recorded time of day (us since 1970, UTC), where the
    // replay keeps it; Time is then that moment on the wrapping clock's scale,
    // so that the steps between frames are the recorded ones. 0: Time is the
    // frame's arrival on the dispatcher clock. Not part of the image.
    int64_t Stamp = 0;
};

constexpr uint16_t DPBUF_LARGE = 0x80;         // belongs to the large pool
constexpr uint16_t DPBUF_BLOCKSTART = 0x40;    // pData starts a data block
constexpr uint16_t DPBUF_MAX_COUNT = 3611;     // buffers per pool
constexpr uint16_t DPBUF_MAX_SIZE = 32767;     // bytes per buffer
constexpr uint16_t DPBUF_BLOCK_BYTES = 65000;  // largest data block
constexpr int16_t DPBUF_ERROR = 0x1002;        // a pool cannot be built
constexpr int DPBUF_SLOTS = 4;

// Receiver entries, one per device slot; entry dev is handed to the driver
// when device dev opens a handle. A frame handed over where it lies
// (PKTRCV_FRAME, on the main flow) is delivered to the applications before
// the call returns. Besides the two upcalls of every other frame they
// answer a driver that keeps a frame while no buffer is free (PKTRCV_HOLD:
// PktDrvRetry then, with nothing counted) and one that reports frames it lost
// (PKTRCV_LOST). The frames of a burst are held back in the device's slot
// and queued together at its end (PKTRCV_BURST_END), after 32 of them, or
// when a pool runs out, so that a frame costs no exchange of the queue's tail.
extern const PktReceiver DpDevReceive[DPBUF_SLOTS];

// First upcall: the data area for a frame of len bytes, or NULL to drop it.
uint8_t* DPDEVGETBUF(int16_t dev, uint16_t len);
// Second upcall: the frame of device dev is complete; it is queued at once,
// with every frame of the device still held back from a burst.
void DPDEVBUFREADY(int16_t dev);
// The driver lost count frames of device dev before it could offer them (its
// own ring overflowed): they are counted as missed.
void DPDEVLOST(int16_t dev, uint16_t count);

// Builds both pools and the empty queue: 0, or DPBUF_ERROR (0x1002) when a
// pool cannot be built (count 0 or above 3611, size 0 or above 32767, or no
// memory).
int16_t DpBufInit(uint16_t nSmall, uint16_t SmallSize, uint16_t nLarge, uint16_t LargeSize);
// Tears the pools down.
void DpBufEnd();
// Queues the frames the receive slots hold back from unfinished bursts; only
// while no driver delivers (the devices stopped).
void DpBufQueueHeld();
// Returns every queued buffer to its free list.
void DpBufReset();
// The oldest queued buffer, taken off the queue; NULL when it is empty.
_DPBUF* DpBufGetUsed();
// Gives a buffer back to its pool.
void DpBufFreeUsed(_DPBUF* pBuf);

// A descriptor (eventfd) that becomes readable when the queue goes from
// empty to non-empty; whoever polls it drains it. Valid from the first
// DpBufInit to the end of the program.
int DpBufWakeFd();
