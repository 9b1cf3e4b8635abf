// Receive buffers and the receivers: two fixed pools of receive buffers, the
// queue of filled buffers, and the receiver entries through which the packet
// drivers hand frames in. A driver with a receive thread of its own (a replay, a stream)
// copies each frame straight into a pool buffer, which is queued for the main
// flow; a live driver, read by the main flow itself, hands each frame over
// where it lies in its ring, and the frame goes to the applications at once,
// with no buffer and no copy.
//
// The pools and the queue are shared between the receive threads and the main
// flow without a lock, and what each frame costs on its way stays on the core
// that pays it:
// - The queue is a linked list that the receive threads append to with one
//   atomic exchange of its tail; the main flow alone takes from its head
//   (an intrusive multi-producer, single-consumer queue with a stub record).
//   A receive thread appends the frames of a burst as one chain, so each
//   device's frames keep their order, and the bursts of all devices theirs.
// - A buffer given back goes onto the main flow's own chain of its pool, and
//   that chain is pushed onto the pool's shared free stack of chains in one
//   step when it has grown to the pool's batch or when the queue runs empty.
//   A receive slot pops a whole chain in one step, and its frames then take
//   their buffers from it. With small pools the batch is one buffer, and the
//   last buffer given back is the next one handed out.
#include "NPD/DP/dpbuf.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/pktdrv/pktdrv.h"

namespace {

// A descriptor table is taken in pieces of at most one data block's size, each
// with room to align its records (the allocator gives 2-byte alignment).
constexpr uint16_t TABLE_PER_PIECE = DPBUF_BLOCK_BYTES / sizeof(_DPBUF);
constexpr int TABLE_PIECES = (DPBUF_MAX_COUNT + TABLE_PER_PIECE - 1) / TABLE_PER_PIECE;

// The main flow and the receive threads each touch a few of these variables
// for every frame. Each group lies on a cache line of its own, so that a
// write on one side does not take the other side's variables from its cache.
constexpr size_t CACHE_LINE = 64;
// Largest batch of buffers moved between the main flow and a receive slot;
// a pool's batch is a sixteenth of it, so that four slots and the main flow
// together never hold more than a third of a pool back.
constexpr uint16_t MAX_BATCH = 64;

// A receive slot for every device slot.
static_assert(DPBUF_SLOTS == DPDEV_SLOTS);

std::atomic_ref<_DPBUF*> Link(_DPBUF* b)
{
    return std::atomic_ref<_DPBUF*>(b->pNext);
}

// A chain of buffers linked through pNext, owned by one side.
struct Chain {
    _DPBUF* First = nullptr;
    _DPBUF* Last = nullptr;
    uint16_t Count = 0;
};

struct Pool {
    // The shared free stack: chains are pushed onto it, batches taken off it.
    alignas(CACHE_LINE) std::atomic<_DPBUF*> Free{nullptr};
    std::atomic<bool> Taking{false};  // a receive slot is taking a batch
    // Read-only while frames flow.
    alignas(CACHE_LINE) _DPBUF* pTable[TABLE_PIECES] = {};  // first descriptor of each piece
    void* Piece[TABLE_PIECES] = {};                         // as the allocator gave it
    uint16_t Size = 0;                                      // bytes per buffer; 0 while not built
    uint16_t Count = 0;
    uint16_t Batch = 1;
    // Main flow only: buffers given back and not yet on the free stack.
    alignas(CACHE_LINE) Chain Returned;
};

// What one device's receive thread owns: its batch of each pool and the
// buffer of the frame being copied.
struct alignas(CACHE_LINE) Slot {
    Chain Own[2];  // small, large
    _DPBUF* pRcvBuf = nullptr;
    // Frames told ready and not yet queued, and what they add to the
    // device's counters.
    Chain Held;
    uint32_t HeldBytes = 0;
};

// Frames a slot holds back before it queues them without waiting for the
// burst's end.
constexpr uint16_t HELD_MAX = 32;

Pool Small;
Pool Large;
// The record of each device's frame taken in place, for its event.
_DPBUF InPlace[DPBUF_SLOTS];
Pool* const Pools[2] = {&Small, &Large};
Slot Slots[DPBUF_SLOTS];
// The queue. Its stub record stands in the list whenever the main flow has
// taken every real one, so that the tail always names a record.
alignas(CACHE_LINE) std::atomic<_DPBUF*> QueueTail{nullptr};  // receive threads
alignas(CACHE_LINE) _DPBUF Stub;
alignas(CACHE_LINE) _DPBUF* QueueHead = &Stub;  // main flow only

std::atomic<int> WakeFd{-1};
// Set by the receive thread that signalled the wake-up descriptor, cleared by
// the main flow when it finds the queue empty: one signal per idle-to-busy turn.
alignas(CACHE_LINE) std::atomic<bool> WakeSent{false};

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
_DPBUF* Descriptor(Pool& pool, int k)
{
    return pool.pTable[k / TABLE_PER_PIECE] + k % TABLE_PER_PIECE;
}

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

void PushChain(Pool& pool, Chain& c);

// Builds one pool, its free stack in table order; a refusal names the
// pool's keys of section DISPATCHER and why.
bool BuildPool(Pool& pool, uint16_t count, uint16_t size, uint16_t flags)
{
    const char* which = flags & DPBUF_LARGE ? "LARGE" : "SMALL";
    if (count == 0 || count > DPBUF_MAX_COUNT || size == 0 || size > DPBUF_MAX_SIZE) {
        ErrError(ERR_MOD_DP, ERR_CRITICAL,
                 "[DISPATCHER] COUNT%s = %u, SIZE%s = %u: out of range (1 to %u buffers of 1 to %u "
                 "bytes)",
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
        for (int k = 0; k < n; ++k)
            Descriptor(pool, next + k)->pData = block + static_cast<ptrdiff_t>(k) * size;
        next += n;
    }
    pool.Count = count;
    pool.Batch = count / 16 < 1 ? 1 : (count / 16 > MAX_BATCH ? MAX_BATCH : count / 16);
    pool.Returned = Chain{};
    pool.Size = size;
    pool.Free.store(nullptr, std::memory_order_relaxed);
    // The free stack in table order, in chains of the batch's length.
    for (int first = ((count - 1) / pool.Batch) * pool.Batch; first >= 0; first -= pool.Batch) {
        const int n = count - first < pool.Batch ? count - first : pool.Batch;
        Chain c{Descriptor(pool, first), Descriptor(pool, first + n - 1), static_cast<uint16_t>(n)};
        for (int k = 0; k < n; ++k)
            Descriptor(pool, first + k)->pNext =
                k + 1 < n ? Descriptor(pool, first + k + 1) : nullptr;
        PushChain(pool, c);
    }
    return true;
}

// Every descriptor is in the table, wherever its buffer is at the moment.
void TearDown(Pool& pool)
{
    for (int k = 0; k < pool.Count; ++k) {
        _DPBUF* d = Descriptor(pool, k);
        if (d->Flags & DPBUF_BLOCKSTART) IPBufFree1(d->pData);
    }
    FreeTable(pool);
    pool.Free.store(nullptr, std::memory_order_release);
    pool.Returned = Chain{};
    pool.Size = 0;
    pool.Count = 0;
}

std::atomic_ref<_DPBUF*> NextChain(_DPBUF* b)
{
    return std::atomic_ref<_DPBUF*>(b->pNextChain);
}

// Puts a chain onto the pool's free stack in one step, its last record and
// length kept in its first. A push cannot be fooled by a top that went and
// came back: the chain is the pusher's own.
void PushChain(Pool& pool, Chain& c)
{
    if (!c.First) return;
    Link(c.Last).store(nullptr, std::memory_order_relaxed);
    c.First->pChainLast = c.Last;
    c.First->ChainCount = c.Count;
    _DPBUF* top = pool.Free.load(std::memory_order_relaxed);
    do {
        NextChain(c.First).store(top, std::memory_order_relaxed);
    } while (!pool.Free.compare_exchange_weak(top, c.First, std::memory_order_release,
                                              std::memory_order_relaxed));
    c = Chain{};
}

// Main flow: the buffers given back join the free stack.
void Publish()
{
    for (Pool* pool : Pools) PushChain(*pool, pool->Returned);
}

// Receive slot: pops the chain on top of the free stack into own. The slots
// take turns (Taking), so nothing but pushes of whole chains can happen to
// the stack meanwhile, and they only change its top: the chains under the
// top stay as they are until the exchange succeeds. False when the stack is
// empty.
bool Refill(Pool& pool, Chain& own)
{
    while (pool.Taking.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    _DPBUF* first = pool.Free.load(std::memory_order_acquire);
    while (first &&
           !pool.Free.compare_exchange_weak(first, NextChain(first).load(std::memory_order_relaxed),
                                            std::memory_order_acquire, std::memory_order_acquire)) {
    }
    pool.Taking.store(false, std::memory_order_release);
    if (!first) return false;
    own = Chain{first, first->pChainLast, first->ChainCount};
    return true;
}

// A free buffer of the pool for the receive slot, or NULL.
_DPBUF* Take(Pool& pool, Chain& own)
{
    if (!own.First && !Refill(pool, own)) return nullptr;
    _DPBUF* buf = own.First;
    own.First = Link(buf).load(std::memory_order_relaxed);
    if (own.First)
        __builtin_prefetch(own.First,
                           1);  // the next frame's record, written on the main flow's core
    else
        own.Last = nullptr;
    --own.Count;
    return buf;
}

// Appends a record to the queue: the tail is taken over first, then the
// record before it is linked, so a record may be taken over while its link
// is still missing for a moment; the main flow then sees the queue end there.
// In between, the main flow is woken if it may be asleep: the exchange of the
// tail comes before the look at WakeSent, and the main flow clears WakeSent
// before it looks at the tail, so one of the two always sees the other.
// A chain goes in the same way: its inner links are in place before its
// first record is linked.
void Append(_DPBUF* first, _DPBUF* last)
{
    Link(last).store(nullptr, std::memory_order_relaxed);
    _DPBUF* prev = QueueTail.exchange(last);
    if (first != &Stub && !WakeSent.load() && !WakeSent.exchange(true)) {
        const uint64_t one = 1;
        // A full counter already means "wake up".
        [[maybe_unused]] ssize_t n =
            write(WakeFd.load(std::memory_order_relaxed), &one, sizeof one);
    }
    Link(prev).store(first, std::memory_order_release);
}

// Main flow: the oldest queued record, or NULL when the queue is empty or
// its next record is not linked yet.
_DPBUF* TakeOldest()
{
    _DPBUF* head = QueueHead;
    _DPBUF* next = Link(head).load(std::memory_order_acquire);
    if (head == &Stub) {
        if (!next) return nullptr;
        QueueHead = head = next;
        next = Link(head).load(std::memory_order_acquire);
    }
    if (next) {
        QueueHead = next;
        return head;
    }
    if (QueueTail.load(std::memory_order_acquire) != head) return nullptr;
    // head is the last record: the stub goes behind it, so that the tail
    // never names a record handed out.
    Append(&Stub, &Stub);
    next = Link(head).load(std::memory_order_acquire);
    if (!next) return nullptr;
    QueueHead = next;
    return head;
}

bool QueueEmpty()
{
    return QueueHead == &Stub && Link(&Stub).load(std::memory_order_acquire) == nullptr &&
           QueueTail.load() == &Stub;
}

// The records and frames of the queue were written on a receive thread's
// core. While the caller delivers one frame, the next one's bytes and the
// record after it are fetched, so that the main flow does not wait for each
// transfer in turn.
void Prefetch(_DPBUF* next)
{
    const uint8_t* data = next->pData;
    for (uint16_t at = 0; at < next->Length; at += 64) __builtin_prefetch(data + at);
    if (const _DPBUF* after = Link(next).load(std::memory_order_relaxed)) __builtin_prefetch(after);
}

void ResetQueue()
{
    Link(&Stub).store(nullptr, std::memory_order_relaxed);
    QueueTail.store(&Stub, std::memory_order_relaxed);
    QueueHead = &Stub;
    WakeSent.store(false, std::memory_order_relaxed);
}

void Add(std::atomic<uint32_t>& counter, uint32_t n)
{
    counter.fetch_add(n, std::memory_order_relaxed);
}

// Queues the frames slot dev holds back and adds them to the device's
// counters (atomics: the main flow reads them while frames flow).
void QueueHeld(int16_t dev)
{
    Slot& slot = Slots[dev];
    if (!slot.Held.First) return;
    _DPSTAT& stat = DpDevActive[dev].Statistics;
    Add(stat.Packets, slot.Held.Count);
    Add(stat.Bytes, slot.HeldBytes);
    Append(slot.Held.First, slot.Held.Last);
    slot.Held = Chain{};
    slot.HeldBytes = 0;
}

// The frame of slot dev is complete: held back behind the others of its burst.
void Hold(int16_t dev)
{
    Slot& slot = Slots[dev];
    _DPBUF* buf = slot.pRcvBuf;
    // Forgotten once held, so that a repeated second call cannot hold it twice.
    slot.pRcvBuf = nullptr;
    if (!buf) return;
    if (slot.Held.Last)
        Link(slot.Held.Last).store(buf, std::memory_order_relaxed);
    else
        slot.Held.First = buf;
    slot.Held.Last = buf;
    slot.HeldBytes += buf->Length;
    if (++slot.Held.Count >= HELD_MAX) QueueHeld(dev);
}

// A frame's time: a recorded stamp is put on the clock's wrapping scale as it
// stands, so that a dump's origin record ties it back to its time of day
// exactly; else its arrival, now.
void Stamp(_DPBUF& buf, const PktFrame* frame, uint32_t now)
{
    const int64_t recorded = frame ? frame->RecordedUs : 0;
    constexpr uint64_t kWrap = uint64_t{CLOCK_TICK_US} << 16;
    buf.Stamp = recorded;
    buf.Time = recorded > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(recorded) % kWrap) : now;
}

// The first upcall, for both kinds: a buffer, or NULL with the frame counted
// as missed, or, when the driver keeps frames (hold), DPBUF_RETRY with nothing counted.
uint8_t* GetBuffer(int16_t dev, uint16_t len, bool hold, const PktFrame* frame)
{
    // The driver's stamp of the frame's arrival where it gives one (the
    // kernel's, for live capture), else the time of this upcall.
    const uint64_t stamped = frame ? frame->TimeUs : 0;
    const uint32_t now = stamped ? clock_us_at(stamped) : clock_us();
    if (dev < 0 || dev >= DPBUF_SLOTS) return nullptr;
    _DPSTAT& stat = DpDevActive[dev].Statistics;
    Slot& slot = Slots[dev];
    // A frame that fits a small buffer never takes a large one.
    const int kind = len <= Small.Size ? 0 : (len <= Large.Size ? 1 : -1);
    _DPBUF* buf = kind >= 0 ? Take(*Pools[kind], slot.Own[kind]) : nullptr;
    if (!buf && kind >= 0) {
        // The frames held back are what the main flow needs to free buffers.
        QueueHeld(dev);
        buf = Take(*Pools[kind], slot.Own[kind]);
    }
    slot.pRcvBuf = buf;
    if (!buf) {
        if (hold && kind >= 0) return PktDrvRetry;
        Add(stat.Packets, 1);
        Add(stat.Bytes, len);
        Add(stat.MissedPackets, 1);
        Add(stat.MissedBytes, len);
        DpDevCountLoss(dev, kind >= 0 ? DPDEV_LOSS_NOBUFFER : DPDEV_LOSS_TOOLONG, 1);
        return nullptr;
    }
    buf->Device = dev;
    buf->Length = len;
    Stamp(*buf, frame, now);
    return buf->pData;
}

// A frame read by the main flow, handed over where it lies in the driver's
// ring: it goes to the applications at once, as the frame of the event, and
// no pool buffer is taken (no application keeps a frame beyond its event).
// Only the main flow counts this device's frames meanwhile, so its counters
// take no locked addition.
uint8_t* TakeInPlace(int16_t dev, uint16_t len, const PktFrame* frame)
{
    if (dev < 0 || dev >= DPBUF_SLOTS || !frame || !frame->Data) return nullptr;
    _DPSTAT& stat = DpDevActive[dev].Statistics;
    auto add = [](std::atomic<uint32_t>& counter, uint32_t n) {
        counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    };
    add(stat.Packets, 1);
    add(stat.Bytes, len);
    // What the pools could not hold is not taken in place either: the
    // applications and the dump records are made for the pools' sizes.
    if (len > Large.Size) {
        add(stat.MissedPackets, 1);
        add(stat.MissedBytes, len);
        DpDevCountLoss(dev, DPDEV_LOSS_TOOLONG, 1);
        return PktDrvDropped;
    }
    _DPBUF& buf = InPlace[dev];
    buf.Device = dev;
    buf.Flags = len <= Small.Size ? 0 : DPBUF_LARGE;
    buf.Length = len;
    buf.pData = const_cast<uint8_t*>(frame->Data);
    buf.pNext = nullptr;
    Stamp(buf, frame, frame->TimeUs ? clock_us_at(frame->TimeUs) : clock_us());
    _DPBUF* const before = pDpActiveBuf;
    pDpActiveBuf = &buf;
    DpAppsReceivePkt();
    pDpActiveBuf = before;
    return const_cast<uint8_t*>(frame->Data);
}

template <int dev>
uint8_t* Receiver(uint16_t ax, uint16_t /*bx*/, uint16_t cx, const PktFrame* frame)
{
    switch (ax) {
        case PKTRCV_GET:
            return GetBuffer(dev, cx, false, frame);
        case PKTRCV_READY:
            Hold(dev);
            return nullptr;
        case PKTRCV_HOLD:
            return GetBuffer(dev, cx, true, frame);
        case PKTRCV_FRAME:
            return TakeInPlace(dev, cx, frame);
        case PKTRCV_LOST:
            DPDEVLOST(dev, cx);
            return nullptr;
        case PKTRCV_BURST_END:
            QueueHeld(dev);
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

const PktReceiver DpDevReceive[DPBUF_SLOTS] = {Receiver<0>, Receiver<1>, Receiver<2>, Receiver<3>};

uint8_t* DPDEVGETBUF(int16_t dev, uint16_t len)
{
    return GetBuffer(dev, len, false, nullptr);
}

void DPDEVBUFREADY(int16_t dev)
{
    if (dev < 0 || dev >= DPBUF_SLOTS) return;
    Hold(dev);
    QueueHeld(dev);
}

void DPDEVLOST(int16_t dev, uint16_t count)
{
    if (dev < 0 || dev >= DPBUF_SLOTS || count == 0) return;
    _DPSTAT& stat = DpDevActive[dev].Statistics;
    Add(stat.Packets, count);
    Add(stat.MissedPackets, count);
    DpDevCountLoss(dev, DPDEV_LOSS_DRIVER, count);
}

int16_t DpBufInit(uint16_t nSmall, uint16_t SmallSize, uint16_t nLarge, uint16_t LargeSize)
{
    ErrDebug(ERR_MOD_DP, 4, "DpBufInit");
    OpenWakeFd();
    if (Small.Size || Large.Size) DpBufEnd();
    for (Slot& slot : Slots) slot = Slot{};
    ResetQueue();
    if (!BuildPool(Small, nSmall, SmallSize, 0)) return DPBUF_ERROR;
    if (!BuildPool(Large, nLarge, LargeSize, DPBUF_LARGE)) {
        TearDown(Small);
        return DPBUF_ERROR;
    }
    return 0;
}

void DpBufEnd()
{
    ErrDebug(ERR_MOD_DP, 4, "DpBufEnd");
    DpBufReset();
    TearDown(Small);
    TearDown(Large);
    for (Slot& slot : Slots) slot = Slot{};
}

void DpBufQueueHeld()
{
    for (int16_t dev = 0; dev < DPBUF_SLOTS; ++dev) QueueHeld(dev);
}

void DpBufReset()
{
    DpBufQueueHeld();
    while (_DPBUF* buf = DpBufGetUsed()) DpBufFreeUsed(buf);
    Publish();
}

_DPBUF* DpBufGetUsed()
{
    _DPBUF* buf = TakeOldest();
    if (!buf) {
        // Idle: what was given back goes where the receive threads find it.
        Publish();
        // Already rearmed: a frame appended meanwhile signals by itself.
        if (!WakeSent.load(std::memory_order_relaxed)) return nullptr;
        WakeSent.store(false);
        if (QueueEmpty()) return nullptr;  // the next frame signals
        // A frame was appended before the rearming, its link maybe still
        // missing for a moment: it is there by the time it is linked.
        while (!(buf = TakeOldest())) std::this_thread::yield();
    }
    if (QueueHead != &Stub) Prefetch(QueueHead);
    return buf;
}

void DpBufFreeUsed(_DPBUF* pBuf)
{
    if (!pBuf) return;
    Pool& pool = (pBuf->Flags & DPBUF_LARGE) ? Large : Small;
    Chain& c = pool.Returned;
    Link(pBuf).store(c.First, std::memory_order_relaxed);
    if (!c.First) c.Last = pBuf;
    c.First = pBuf;
    if (++c.Count >= pool.Batch) PushChain(pool, c);
}

int DpBufWakeFd()
{
    OpenWakeFd();
    return WakeFd.load();
}
