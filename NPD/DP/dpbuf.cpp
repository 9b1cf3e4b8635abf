// The receive path: two fixed pools of receive buffers, the queue of filled
// buffers, and the receiver entries through which the packet drivers hand
// frames in. The driver copies each frame straight into a pool buffer; from
// then on it is read in place.
//
// The free lists, the queue and the device counters are shared with the
// receive upcalls (driver threads) and are touched only under the interrupt
// lock, in short sections.
#include "dpbuf.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "dpclock.h"
#include "dpdev.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/dos/interrupts.h"

namespace {

// A descriptor table is taken in pieces of at most one data block's size, each
// with room to align its records (the allocator gives 2-byte alignment).
constexpr uint16_t TABLE_PER_PIECE = DPBUF_BLOCK_BYTES / sizeof(_DPBUF);
constexpr int TABLE_PIECES = (DPBUF_MAX_COUNT + TABLE_PER_PIECE - 1) / TABLE_PER_PIECE;

// The main flow and the receive threads each touch a few of these variables
// for every frame. Each group lies on a cache line of its own, so that a
// write on one side does not take the other side's variables from its cache.
constexpr size_t CACHE_LINE = 64;

// A receive slot for every device slot.
static_assert(DPBUF_SLOTS == DPDEV_SLOTS);

struct Pool {
    // Popped by the receive threads, pushed by the main flow.
    alignas(CACHE_LINE) _DPBUF* pFirstFree = nullptr;
    // Read-only while frames flow.
    alignas(CACHE_LINE) _DPBUF* pTable[TABLE_PIECES] = {};  // first descriptor of each piece
    void* Piece[TABLE_PIECES] = {};                          // as the allocator gave it
    uint16_t Size = 0;                                       // bytes per buffer; 0 while not built
};

Pool Small;
Pool Large;
// The queue: appended to by the receive threads, taken off by the main flow.
alignas(CACHE_LINE) _DPBUF HeadQueue;
alignas(CACHE_LINE) _DPBUF* pTailQueue = &HeadQueue;
// Main flow only: the front of the queue, taken off the shared queue in one
// critical section and handed out oldest first, one per DpBufGetUsed. The
// frames keep their order; the main flow just pays for the lock once for all
// the frames that were waiting, not once for each.
alignas(CACHE_LINE) _DPBUF* pTaken = nullptr;
// Receive threads only, one slot per device.
alignas(CACHE_LINE) _DPBUF* pDpRcvBuf[DPBUF_SLOTS];

std::atomic<int> WakeFd{-1};
// Set when the wake-up descriptor was signalled, cleared when the consumer
// finds the queue empty: one signal per idle-to-busy turn. Written under the
// lock; read without it by the consumer's empty-queue check.
std::atomic<bool> WakeSent{false};

void OpenWakeFd()
{
    if (WakeFd.load() < 0) WakeFd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

void FreeTable(Pool& pool)
{
    for (int i = 0; i < TABLE_PIECES; ++i) {
        if (pool.Piece[i]) IPBufFree1(pool.Piece[i]);
        pool.Piece[i] = nullptr;
        pool.pTable[i] = nullptr;
    }
}

// Descriptor k of the pool's table.
_DPBUF* Descriptor(Pool& pool, int k) { return pool.pTable[k / TABLE_PER_PIECE] + k % TABLE_PER_PIECE; }

bool TakeTable(Pool& pool, uint16_t count)
{
    for (int i = 0, left = count; left > 0; ++i, left -= TABLE_PER_PIECE) {
        const size_t n = left < TABLE_PER_PIECE ? left : TABLE_PER_PIECE;
        size_t room = n * sizeof(_DPBUF) + alignof(_DPBUF) - 2;
        pool.Piece[i] = IPBufGet(static_cast<uint16_t>(room));
        void* at = pool.Piece[i];
        if (!at || !std::align(alignof(_DPBUF), n * sizeof(_DPBUF), at, room)) {
            FreeTable(pool);
            return false;
        }
        pool.pTable[i] = static_cast<_DPBUF*>(at);
        for (size_t k = 0; k < n; ++k) new (pool.pTable[i] + k) _DPBUF{};
    }
    return true;
}

// Builds one pool; the free list starts in table order.
// Builds one pool; a refusal names the pool's keys of section DISPATCHER
// and why.
bool BuildPool(Pool& pool, uint16_t count, uint16_t size, uint16_t flags)
{
    const char* which = flags & DPBUF_LARGE ? "LARGE" : "SMALL";
    if (count == 0 || count > DPBUF_MAX_COUNT || size == 0 || size > DPBUF_MAX_SIZE) {
        ErrError(ERR_MOD_DP, ERR_CRITICAL,
                 "[DISPATCHER] COUNT%s = %u, SIZE%s = %u: out of range (1 to %u buffers of 1 to %u bytes)",
                 which, count, which, size, DPBUF_MAX_COUNT, DPBUF_MAX_SIZE);
        return false;
    }
    const uint32_t free = FreeMem();
    auto noMemory = [&] {
        ErrError(ERR_MOD_DP, ERR_CRITICAL,
                 "[DISPATCHER] COUNT%s = %u, SIZE%s = %u: the pool (%lu bytes and its records) "
                 "does not fit the %lu bytes free of [BUFFER]",
                 which, count, which, size, static_cast<unsigned long>(count) * size,
                 static_cast<unsigned long>(free));
        return false;
    };
    if (!TakeTable(pool, count)) return noMemory();
    for (int k = 0; k < count; ++k) Descriptor(pool, k)->Flags = flags;
    const int perBlock = DPBUF_BLOCK_BYTES / size;
    for (int next = 0; next < count;) {
        const int n = count - next < perBlock ? count - next : perBlock;
        auto* block = static_cast<uint8_t*>(IPBufGet(static_cast<uint16_t>(n * size)));
        if (!block) {
            // Give back the blocks taken so far, then the table.
            for (int k = 0; k < next; ++k) {
                _DPBUF* d = Descriptor(pool, k);
                if (d->Flags & DPBUF_BLOCKSTART) IPBufFree1(d->pData);
            }
            FreeTable(pool);
            return noMemory();
        }
        Descriptor(pool, next)->Flags |= DPBUF_BLOCKSTART;
        for (int k = 0; k < n; ++k) {
            _DPBUF* d = Descriptor(pool, next + k);
            d->pData = block + k * size;
            d->pNext = next + k + 1 < count ? Descriptor(pool, next + k + 1) : nullptr;
        }
        next += n;
    }
    InterruptGuard cli;
    std::atomic_ref<_DPBUF*>(pool.pFirstFree).store(Descriptor(pool, 0), std::memory_order_release);
    pool.Size = size;
    return true;
}

void TearDown(Pool& pool)
{
    for (_DPBUF* d = std::atomic_ref<_DPBUF*>(pool.pFirstFree).load(); d; d = d->pNext)
        if (d->Flags & DPBUF_BLOCKSTART) IPBufFree1(d->pData);
    FreeTable(pool);
    std::atomic_ref<_DPBUF*>(pool.pFirstFree).store(nullptr, std::memory_order_release);
    pool.Size = 0;
}

// The free lists are stacks that the main flow pushes onto without the lock
// (a buffer given back after its delivery) while the receive threads pop under
// the lock. With one popper at a time a popped buffer cannot come back between
// the popper's read of the top and its exchange, so the exchange is safe.
_DPBUF* Pop(Pool& pool)
{
    std::atomic_ref<_DPBUF*> top(pool.pFirstFree);
    _DPBUF* buf = top.load(std::memory_order_acquire);
    while (buf && !top.compare_exchange_weak(buf, buf->pNext, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
    }
    return buf;
}

void Push(Pool& pool, _DPBUF* buf)
{
    std::atomic_ref<_DPBUF*> top(pool.pFirstFree);
    _DPBUF* old = top.load(std::memory_order_relaxed);
    do {
        buf->pNext = old;
    } while (!top.compare_exchange_weak(old, buf, std::memory_order_release,
                                        std::memory_order_relaxed));
}

// The records and frames of the taken chain were written on a receive
// thread's core. While the caller delivers one frame, the next one's bytes and
// the record after it are fetched, so that the main flow does not wait for
// each transfer in turn. The taken chain is the main flow's own: its links
// no longer change.
void Prefetch(_DPBUF* next)
{
    const uint8_t* data = next->pData;
    for (uint16_t at = 0; at < next->Length; at += 64) __builtin_prefetch(data + at);
    if (const _DPBUF* after = std::atomic_ref<_DPBUF*>(next->pNext).load(std::memory_order_relaxed))
        __builtin_prefetch(after);
}

template <int dev>
uint8_t* Receiver(uint16_t ax, uint16_t /*bx*/, uint16_t cx)
{
    if (ax == 0) return DPDEVGETBUF(dev, cx);
    DPDEVBUFREADY(dev);
    return nullptr;
}

void Add(std::atomic<uint32_t>& counter, uint32_t n)
{
    counter.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace

const PktReceiver DpDevReceive[DPBUF_SLOTS] = {Receiver<0>, Receiver<1>, Receiver<2>, Receiver<3>};

uint8_t* DPDEVGETBUF(int16_t dev, uint16_t len)
{
    // The driver's stamp of the frame's arrival where it gives one (the
    // kernel's, for live capture), else the time of this upcall.
    const uint64_t stamped = PktDrvFrameTimeUs();
    const uint32_t now = stamped ? clock_us_at(stamped) : clock_us();
    if (dev < 0 || dev >= DPBUF_SLOTS) return nullptr;
    _DPSTAT& stat = DpDevActive[dev].Statistics;
    _DPBUF* buf = nullptr;
    // The counters are atomics: counted outside the section, which stays as
    // short as the main flow's wait for it.
    Add(stat.Packets, 1);
    Add(stat.Bytes, len);
    DisableInterrupts();
    // A frame that fits a small buffer never takes a large one.
    if (len <= Small.Size) buf = Pop(Small);
    else if (len <= Large.Size) buf = Pop(Large);
    EnableInterrupts();
    pDpRcvBuf[dev] = buf;
    if (!buf) {
        Add(stat.MissedPackets, 1);
        Add(stat.MissedBytes, len);
        return nullptr;
    }
    buf->Device = dev;
    buf->Time = now;
    buf->Length = len;
    buf->pNext = nullptr;
    return buf->pData;
}

void DPDEVBUFREADY(int16_t dev)
{
    if (dev < 0 || dev >= DPBUF_SLOTS) return;
    _DPBUF* buf = pDpRcvBuf[dev];
    // Forgotten once queued, so that a repeated second call cannot queue it twice.
    pDpRcvBuf[dev] = nullptr;
    if (!buf) return;
    bool wake = false;
    DisableInterrupts();
    if (pTailQueue == &HeadQueue && !WakeSent.load(std::memory_order_relaxed)) {
        wake = true;
        WakeSent.store(true, std::memory_order_relaxed);
    }
    // Atomic because the main flow looks at the head without the lock.
    std::atomic_ref<_DPBUF*>(pTailQueue->pNext).store(buf, std::memory_order_release);
    pTailQueue = buf;
    EnableInterrupts();
    if (wake) {
        const uint64_t one = 1;
        // A full counter already means "wake up".
        [[maybe_unused]] ssize_t n = write(WakeFd.load(std::memory_order_relaxed), &one, sizeof one);
    }
}

int16_t DpBufInit(uint16_t nSmall, uint16_t SmallSize, uint16_t nLarge, uint16_t LargeSize)
{
    ErrDebug(ERR_MOD_DP, 4, "DpBufInit");
    OpenWakeFd();
    if (Small.Size || Large.Size) DpBufEnd();
    if (!BuildPool(Small, nSmall, SmallSize, 0)) return DPBUF_ERROR;
    if (!BuildPool(Large, nLarge, LargeSize, DPBUF_LARGE)) return DPBUF_ERROR;
    InterruptGuard cli;
    std::atomic_ref<_DPBUF*>(HeadQueue.pNext).store(nullptr, std::memory_order_relaxed);
    pTailQueue = &HeadQueue;
    pTaken = nullptr;
    for (_DPBUF*& slot : pDpRcvBuf) slot = nullptr;
    WakeSent.store(false, std::memory_order_relaxed);
    return 0;
}

void DpBufEnd()
{
    ErrDebug(ERR_MOD_DP, 4, "DpBufEnd");
    DpBufReset();
    InterruptGuard cli;
    TearDown(Small);
    TearDown(Large);
    for (_DPBUF*& slot : pDpRcvBuf) slot = nullptr;
}

void DpBufReset()
{
    while (_DPBUF* buf = DpBufGetUsed()) DpBufFreeUsed(buf);
}

_DPBUF* DpBufGetUsed()
{
    if (!pTaken) {
        // An empty queue whose wake-up is already rearmed is seen without the
        // lock: a main loop that keeps turning must not slow the receive path.
        // Only the main flow takes buffers off, so an empty head stays empty
        // until a receive thread appends, which this turn may not see yet.
        std::atomic_ref<_DPBUF*> head(HeadQueue.pNext);
        if (head.load(std::memory_order_acquire) == nullptr &&
            !WakeSent.load(std::memory_order_relaxed))
            return nullptr;
        InterruptGuard cli;
        pTaken = head.load(std::memory_order_relaxed);
        if (!pTaken) {
            WakeSent.store(false, std::memory_order_relaxed);
            return nullptr;
        }
        // The whole chain: its last buffer's link is NULL, and from now on
        // the receive threads append behind the emptied head.
        head.store(nullptr, std::memory_order_relaxed);
        pTailQueue = &HeadQueue;
    }
    _DPBUF* buf = pTaken;
    pTaken = std::atomic_ref<_DPBUF*>(buf->pNext).load(std::memory_order_relaxed);
    if (pTaken) Prefetch(pTaken);
    return buf;
}

void DpBufFreeUsed(_DPBUF* pBuf)
{
    if (!pBuf) return;
    Push((pBuf->Flags & DPBUF_LARGE) ? Large : Small, pBuf);
}

int DpBufWakeFd()
{
    OpenWakeFd();
    return WakeFd.load();
}
