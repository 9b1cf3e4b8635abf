// Memory buffer manager: a few large blocks taken from the heap at start-up,
// handed out as pieces with a header and a guard word so that a damaged or
// foreign pointer is refused on release and every block can be checked.
//
// Layout of a block: a chain of pieces covering it in address order. Each
// piece starts with a 14-byte header _BUFHDR; a piece in use is followed by
// its Size data bytes and the guard word 0x5555 (2 bytes), a free piece by its
// Size bytes only. The last piece of a block is always free. The links of a
// header are byte offsets from the start of its block (BUF_NONE for none), so
// the header keeps its 14 bytes with 64-bit pointers.
//
// Alignment: a data area is only 2-byte aligned (headers are 14 bytes). A
// record placed in it must not need more: use byte arrays and 16-bit fields,
// read and write wider fields with memcpy, or ask for sizeof(record) +
// alignof(record) - 2 bytes, place the record at the next aligned address
// (std::align) and give back the pointer IPBufGet returned. Casting the
// returned pointer to a record with 4- or 8-byte members is undefined
// behaviour (the sanitizer build reports it).
//
// Threads: only the main flow allocates and frees (at start-up, tear-down and
// when a filter is made or deleted); the receive and tick threads never do.
// There is no locking.
#pragma once

#include <cstdint>

// Piece header, exactly 14 bytes, in this order.
#pragma pack(push, 2)
struct _BUFHDR {
    uint32_t pPrev;   // offset of the previous piece in the block, BUF_NONE for the first
    uint32_t pNext;   // offset of the next piece in the block, BUF_NONE for the last
    uint16_t Size;    // data bytes (of a piece in use: without its guard word)
    uint16_t Block;   // index of the block in the block table
    uint16_t Status;  // BUF_FREE or BUF_INUSE
};
#pragma pack(pop)
static_assert(sizeof(_BUFHDR) == 14);

constexpr uint32_t BUF_NONE = 0xFFFFFFFF;
constexpr uint16_t BUF_FREE = 0;
constexpr uint16_t BUF_INUSE = 0xAAAA;
constexpr uint16_t BUF_GUARD = 0x5555;
constexpr uint16_t BUF_HDRSIZE = 14;
// Largest length IPBufGet accepts: the room it needs (length + 16) must fit 16 bits.
constexpr uint16_t BUF_MAXREQUEST = 65518;

// Results.
enum : int16_t {
    BUF_NOCONFIG = -1,  // BufInit: configuration file or section BUFFER missing, or a value refused
    BUF_ALREADYUP = -2,   // IPBufInit: already set up
    BUF_NOMEMORY = -3,    // IPBufInit: the heap cannot supply the table or a block
    BUF_BADPOINTER = -4,  // IPBufFree1: not a piece in use with an intact guard word
    BUF_BADPIECE = -5,    // IPBMCheck: bad Status or overwritten guard word
    BUF_BADSIZES = -6,    // IPBMCheck: pieces do not add up to the block size
    BUF_BADLINKS = -7,    // IPBMCheck: broken chain
};

// Reads section BUFFER of ConfigFile (keys buffersize, default 32768, and
// numberbuffers, default 1) and sets the manager up. 0 on success,
// BUF_NOCONFIG, or the result of IPBufInit. Reports its failures.
int16_t BufInit(void);

// Takes a table of nblocks entries and nblocks blocks of size bytes, each one
// free piece of size - 14 bytes. 0, BUF_ALREADYUP or BUF_NOMEMORY (also for
// nblocks below 1 or a block too small to hold a header).
int16_t IPBufInit(int16_t nblocks, uint16_t size);

// Gives every block and the table back; the manager is then not set up.
void IPBufEnd(void);

// A piece with room for at least len bytes (len rounded up to even), 2-byte
// aligned and not cleared; NULL when no block has room, when len exceeds
// BUF_MAXREQUEST or when the manager is not set up. First fit.
void* IPBufGet(uint16_t len);

// Gives back a piece that IPBufGet returned and merges it with its free
// neighbours. The piece is looked up in its block's chain (a short walk:
// pieces are given back at tear-down and when a filter is deleted), so that
// no pointer is ever taken for a header unless it is one. 0, or BUF_BADPOINTER (nothing changed)
// when p is NULL, does not lead to a piece in use of the chain of a block (a foreign, stale or
// already released pointer) or its guard word was overwritten (the piece then stays in use for
// good).
int16_t IPBufFree1(void* p);
// The same as IPBufFree1.
int16_t IPBufFree2(void* p);

// Walks every block: 0 when all are consistent, else the first fault found
// (BUF_BADPIECE, BUF_BADSIZES or BUF_BADLINKS).
int16_t IPBMCheck(void);

// Sum of the Size of every free piece of every block; 0 when not set up.
uint32_t FreeMem(void);
