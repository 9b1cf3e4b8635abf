// The receive path: the small and large pools of receive buffers, the queue
// of filled buffers, and the receiver entries that the packet drivers call.
#pragma once

#include <cstdint>

#include "platform/pktdrv/pktdrv.h"

// One receive buffer. In memory the two pointers are native pointers; the
// record's image in a dump file is the fixed 18 bytes of DpBufToImage.
// One record to a cache line: a receive thread fills one while the main flow
// gives back its neighbour.
struct alignas(64) _DPBUF {
    int16_t Device;    // receiving device, 0..3
    uint32_t Time;     // clock_us at the frame's arrival (the driver's stamp) or first upcall
    uint16_t Flags;    // DPBUF_LARGE, DPBUF_BLOCKSTART; fixed when the pool is built
    uint16_t Length;   // frame length as announced by the driver
    uint8_t* pData;    // the frame, from its destination address on
    _DPBUF* pNext;     // link in a free list or in the queue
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

constexpr uint16_t DPBUF_LARGE = 0x80;       // belongs to the large pool
constexpr uint16_t DPBUF_BLOCKSTART = 0x40;  // pData starts a data block
constexpr int DPBUF_IMAGE_SIZE = 18;         // bytes of the record in a dump file
constexpr uint16_t DPBUF_MAX_COUNT = 3611;   // buffers per pool
constexpr uint16_t DPBUF_MAX_SIZE = 32767;   // bytes per buffer
constexpr uint16_t DPBUF_BLOCK_BYTES = 65000;  // largest data block
constexpr int16_t DPBUF_ERROR = 0x1002;      // a pool cannot be built
constexpr int DPBUF_SLOTS = 4;

// The record's dump-file image: Device, Time, Flags, Length, pData, pNext,
// little-endian, the pointers as offset word then segment word (low and high
// 16 bits of the address; they mean nothing to a reader).
inline void DpBufToImage(const _DPBUF& buf, uint8_t image[DPBUF_IMAGE_SIZE])
{
    auto put16 = [&](int at, uint16_t v) {
        image[at] = static_cast<uint8_t>(v);
        image[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](int at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v));
        put16(at + 2, static_cast<uint16_t>(v >> 16));
    };
    put16(0, static_cast<uint16_t>(buf.Device));
    put32(2, buf.Time);
    put16(6, buf.Flags);
    put16(8, buf.Length);
    put32(10, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf.pData)));
    put32(14, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf.pNext)));
}

// Reads Device, Time, Flags and Length from an image; pData and pNext become
// NULL (the reader puts its own data address into pData).
inline void DpBufFromImage(const uint8_t image[DPBUF_IMAGE_SIZE], _DPBUF& buf)
{
    auto get16 = [&](int at) {
        return static_cast<uint16_t>(image[at] | (image[at + 1] << 8));
    };
    buf.Device = static_cast<int16_t>(get16(0));
    buf.Time = get16(2) | (static_cast<uint32_t>(get16(4)) << 16);
    buf.Flags = get16(6);
    buf.Length = get16(8);
    buf.pData = nullptr;
    buf.pNext = nullptr;
}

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
