// Memory buffer manager: blocks from the heap, cut into pieces with a header
// and a guard word, first fit, merged with free neighbours on release.
#include "memory/ipbuf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FUTIL/futil.h"
#include "log/err.h"

namespace {

struct _BUFBLOCK {
    uint8_t* pBlock;   // start of the block
    uint16_t MaxFree;  // largest Size among the free pieces of the block
};

int16_t MaxBuf = 0;           // number of blocks; 0 while not set up
uint16_t SaveBufferSize = 0;  // size of every block
_BUFBLOCK* Start = nullptr;   // the block table

constexpr uint16_t kDefaultBlockSize = 0x8000;
constexpr int16_t kDefaultBlocks = 1;

// Headers and guard words sit at 2-byte boundaries only, so they are copied
// in and out rather than accessed in place. Every access is checked against
// the block's end: a damaged chain is reported, never followed outside.
bool HeaderFits(uint32_t off)
{
    return off <= static_cast<uint32_t>(SaveBufferSize) - BUF_HDRSIZE;
}

bool Load(int blk, uint32_t off, _BUFHDR& h)
{
    if (!HeaderFits(off)) return false;
    std::memcpy(&h, Start[blk].pBlock + off, sizeof h);
    return true;
}

void Store(int blk, uint32_t off, const _BUFHDR& h)
{
    std::memcpy(Start[blk].pBlock + off, &h, sizeof h);
}

// The guard word of a piece in use at off with Size data bytes; false when it
// would lie outside the block.
bool ReadGuard(int blk, uint32_t off, const _BUFHDR& h, uint16_t& guard)
{
    uint32_t at = off + BUF_HDRSIZE + h.Size;
    if (at + 2 > SaveBufferSize) return false;
    std::memcpy(&guard, Start[blk].pBlock + at, sizeof guard);
    return true;
}

void WriteGuard(int blk, uint32_t off, uint16_t size)
{
    uint16_t guard = BUF_GUARD;
    std::memcpy(Start[blk].pBlock + off + BUF_HDRSIZE + size, &guard, sizeof guard);
}

// The next piece of a chain walk: false at the end of the chain or when the
// link does not lead forward to a header inside the block.
bool Next(int blk, uint32_t& off, _BUFHDR& h)
{
    if (h.pNext == BUF_NONE || h.pNext <= off) return false;
    off = h.pNext;
    return Load(blk, off, h);
}

uint16_t LargestFree(int blk)
{
    uint16_t largest = 0;
    uint32_t off = 0;
    _BUFHDR h;
    if (!Load(blk, off, h)) return 0;
    do {
        if (h.Status == BUF_FREE && h.Size > largest) largest = h.Size;
    } while (Next(blk, off, h));
    return largest;
}

void FreeBlocks(int count)
{
    for (int i = 0; i < count; ++i) std::free(Start[i].pBlock);
    std::free(Start);
    Start = nullptr;
    MaxBuf = 0;
}

// Reads key of the open section as a whole number from lo to hi into out; a
// missing key leaves out as it is, a value that is not such a number is
// refused with its place named: false.
bool ReadNumber(FILE* file, const char* key, long lo, long hi, const char* unit, long& out)
{
    long long n = 0;
    FSetting s;
    const int16_t r = FGetNumber(file, key, 10, lo, hi, &n, &s);
    if (r == FERR_VALUE) {
        ErrSetting(ERR_MOD_BUFFER, "BUFFER", key, s, "%ld to %ld %s", lo, hi, unit);
        return false;
    }
    if (r > 0) out = long(n);
    return true;
}

}  // namespace

int16_t BufInit(void)
{
    long size = kDefaultBlockSize;
    long blocks = kDefaultBlocks;

    FILE* file = std::fopen(ConfigFile, "r");
    if (file == nullptr) {
        ErrError(ERR_MOD_BUFFER, ERR_CRITICAL, "Initialization file '%s' not found", ConfigFile);
        return BUF_NOCONFIG;
    }
    if (FFindSection(file, "BUFFER") < 0) {
        ErrError(ERR_MOD_BUFFER, ERR_CRITICAL, "Section '[BUFFER]' not found");
        std::fclose(file);
        return BUF_NOCONFIG;
    }
    // A block smaller than a piece header cannot hold a piece; the block count
    // is a signed 16-bit number.
    bool ok = ReadNumber(file, "BufferSize", BUF_HDRSIZE, 65535, "bytes", size);
    ok &= ReadNumber(file, "NumberBuffers", 1, 32767, "blocks", blocks);
    if (!ok) {
        std::fclose(file);
        return BUF_NOCONFIG;
    }
    int16_t r = IPBufInit(static_cast<int16_t>(blocks), static_cast<uint16_t>(size));
    if (r != 0)
        ErrError(ERR_MOD_BUFFER, ERR_CRITICAL, "Initializing Buffer Management Code: %d", r);
    std::fclose(file);
    return r;
}

int16_t IPBufInit(int16_t nblocks, uint16_t size)
{
    if (MaxBuf != 0) return BUF_ALREADYUP;
    if (nblocks < 1 || size < BUF_HDRSIZE) return BUF_NOMEMORY;
    Start = static_cast<_BUFBLOCK*>(std::calloc(static_cast<size_t>(nblocks), sizeof(_BUFBLOCK)));
    if (Start == nullptr) return BUF_NOMEMORY;
    MaxBuf = nblocks;
    SaveBufferSize = size;
    for (int i = 0; i < nblocks; ++i) {
        Start[i].pBlock = static_cast<uint8_t*>(std::malloc(size));
        if (Start[i].pBlock == nullptr) {
            FreeBlocks(i);
            SaveBufferSize = 0;
            return BUF_NOMEMORY;
        }
        _BUFHDR h{BUF_NONE, BUF_NONE, static_cast<uint16_t>(size - BUF_HDRSIZE),
                  static_cast<uint16_t>(i), BUF_FREE};
        Store(i, 0, h);
        Start[i].MaxFree = h.Size;
    }
    return 0;
}

void IPBufEnd(void)
{
    if (Start != nullptr) FreeBlocks(MaxBuf);
    MaxBuf = 0;
    SaveBufferSize = 0;
}

void* IPBufGet(uint16_t len)
{
    if (MaxBuf == 0 || len > BUF_MAXREQUEST) return nullptr;
    uint16_t even = static_cast<uint16_t>((len + 1u) & ~1u);
    // Room for the data, the guard word and the header of the free remainder.
    uint32_t room = even + 16u;

    int blk = 0;
    while (blk < MaxBuf && Start[blk].MaxFree < room) ++blk;
    if (blk == MaxBuf) return nullptr;

    uint32_t off = 0;
    _BUFHDR h;
    bool found = Load(blk, off, h);
    while (found && !(h.Status == BUF_FREE && h.Size >= room)) found = Next(blk, off, h);
    if (!found || off + BUF_HDRSIZE + h.Size > SaveBufferSize) return nullptr;

    uint16_t old_size = h.Size;
    uint32_t rest = off + room;
    _BUFHDR r{off, h.pNext, static_cast<uint16_t>(old_size - room), static_cast<uint16_t>(blk),
              BUF_FREE};
    _BUFHDR succ;
    if (h.pNext != BUF_NONE && Load(blk, h.pNext, succ)) {
        succ.pPrev = rest;
        Store(blk, h.pNext, succ);
    }
    Store(blk, rest, r);
    h.pNext = rest;
    h.Size = even;
    h.Status = BUF_INUSE;
    Store(blk, off, h);
    WriteGuard(blk, off, even);

    if (old_size == Start[blk].MaxFree) Start[blk].MaxFree = LargestFree(blk);
    return Start[blk].pBlock + off + BUF_HDRSIZE;
}

int16_t IPBufFree1(void* p)
{
    if (p == nullptr || MaxBuf == 0) return BUF_BADPOINTER;
    auto addr = reinterpret_cast<uintptr_t>(p);
    int blk = 0;
    for (; blk < MaxBuf; ++blk) {
        auto base = reinterpret_cast<uintptr_t>(Start[blk].pBlock);
        if (addr >= base + BUF_HDRSIZE && addr < base + SaveBufferSize) break;
    }
    if (blk == MaxBuf) return BUF_BADPOINTER;
    uint32_t target =
        static_cast<uint32_t>(addr - reinterpret_cast<uintptr_t>(Start[blk].pBlock)) - BUF_HDRSIZE;

    // Only a header of the block's chain is taken for one: a foreign pointer,
    // a pointer into a piece or a piece already merged into its neighbour is
    // refused without touching anything.
    // Its links must agree with its neighbours', or merging would follow them
    // into the wrong place.
    uint32_t off = 0;
    uint32_t before = BUF_NONE;
    _BUFHDR h;
    bool found = Load(blk, off, h);
    while (found && off < target) {
        before = off;
        found = Next(blk, off, h);
    }
    uint16_t guard = 0;
    if (!found || off != target || h.Status != BUF_INUSE || h.pPrev != before ||
        !ReadGuard(blk, off, h, guard) || guard != BUF_GUARD) {
        return BUF_BADPOINTER;
    }
    _BUFHDR succ;
    if (h.pNext != BUF_NONE && (h.pNext <= off || !Load(blk, h.pNext, succ) || succ.pPrev != off)) {
        return BUF_BADPOINTER;
    }

    uint32_t cur = off;
    _BUFHDR prev;
    if (h.pPrev != BUF_NONE && Load(blk, h.pPrev, prev) && prev.Status == BUF_FREE) {
        if (h.pNext != BUF_NONE) {
            succ.pPrev = h.pPrev;
            Store(blk, h.pNext, succ);
        }
        prev.pNext = h.pNext;
        prev.Size = static_cast<uint16_t>(prev.Size + h.Size + 16);
        cur = h.pPrev;
        h = prev;
    } else {
        h.Size = static_cast<uint16_t>(h.Size + 2);
        h.Status = BUF_FREE;
    }

    if (h.pNext != BUF_NONE && Load(blk, h.pNext, succ) && succ.Status == BUF_FREE) {
        _BUFHDR after;
        if (succ.pNext != BUF_NONE && Load(blk, succ.pNext, after)) {
            after.pPrev = cur;
            Store(blk, succ.pNext, after);
        }
        h.pNext = succ.pNext;
        h.Size = static_cast<uint16_t>(h.Size + succ.Size + BUF_HDRSIZE);
    }
    Store(blk, cur, h);
    if (h.Size > Start[blk].MaxFree) Start[blk].MaxFree = h.Size;
    return 0;
}

int16_t IPBufFree2(void* p)
{
    return IPBufFree1(p);
}

int16_t IPBMCheck(void)
{
    for (int blk = 0; blk < MaxBuf; ++blk) {
        uint32_t free_sum = 0, used_sum = 0, overhead = 0;
        uint32_t off = 0;
        _BUFHDR h;
        if (!Load(blk, off, h)) return BUF_BADSIZES;
        for (;;) {
            if (h.Status != BUF_FREE) {
                uint16_t guard = 0;
                if (h.Status != BUF_INUSE || !ReadGuard(blk, off, h, guard) || guard != BUF_GUARD) {
                    return BUF_BADPIECE;
                }
                used_sum += h.Size;
                overhead += BUF_HDRSIZE + 2;
            } else {
                free_sum += h.Size;
                overhead += BUF_HDRSIZE;
            }
            if (h.pNext == BUF_NONE) break;
            _BUFHDR next;
            if (h.pNext <= off || !Load(blk, h.pNext, next) || next.pPrev != off) {
                return BUF_BADLINKS;
            }
            off = h.pNext;
            h = next;
        }
        if (free_sum + used_sum + overhead != SaveBufferSize) return BUF_BADSIZES;
    }
    return 0;
}

uint32_t FreeMem(void)
{
    uint32_t sum = 0;
    for (int blk = 0; blk < MaxBuf; ++blk) {
        uint32_t off = 0;
        _BUFHDR h;
        if (!Load(blk, off, h)) continue;
        do {
            if (h.Status == BUF_FREE) sum += h.Size;
        } while (Next(blk, off, h));
    }
    return sum;
}
