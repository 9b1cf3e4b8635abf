// Fuzz target of the memory buffer manager: random sequences of requests,
// releases, stale, shifted and foreign pointers, overwritten guard words and
// damaged headers, with the consistency check after every step. While no
// header is damaged every result is predicted exactly and the callers' data
// must survive; once one is, the manager must still never crash or touch
// memory outside its blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory/ipbuf.h"

namespace {

#define Check(ok) CheckAt((ok), __LINE__)
void CheckAt(bool ok, int line)
{
    if (ok) return;
    std::fprintf(stderr, "fuzz_ipbuf: check at line %d failed\n", line);
    std::abort();
}

struct Piece {
    uint8_t* p;
    uint16_t len;  // rounded up to even
    uint8_t fill;
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return pos_ < size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

bool Intact(const Piece& piece)
{
    for (uint16_t i = 0; i < piece.len; ++i) {
        if (piece.p[i] != piece.fill) return false;
    }
    return true;
}

int FindLive(const std::vector<Piece>& live, const uint8_t* p)
{
    for (size_t i = 0; i < live.size(); ++i) {
        if (live[i].p == p) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    int16_t blocks = static_cast<int16_t>(in.u8() % 4 + 1);
    uint16_t block_size = in.u16();
    if (block_size < BUF_HDRSIZE) block_size = BUF_HDRSIZE;
    Check(IPBufInit(blocks, block_size) == 0);
    Check(FreeMem() == static_cast<uint32_t>(blocks) * (block_size - BUF_HDRSIZE));

    std::vector<Piece> live;
    std::vector<uint8_t*> stale;
    bool damaged = false;
    uint8_t foreign[64] = {};
    int steps = 0;

    while (in.more() && ++steps < 2000) {
        uint8_t op = in.u8();
        switch (op % 8) {
            case 0:
            case 1: {  // request
                uint16_t len = (op & 0x80) ? in.u16() : in.u8();
                auto* p = static_cast<uint8_t*>(IPBufGet(len));
                if (len > BUF_MAXREQUEST || static_cast<uint32_t>(len) + 30 > block_size) {
                    Check(p == nullptr);
                }
                if (p == nullptr) break;
                if (!damaged) Check(reinterpret_cast<uintptr_t>(p) % 2 == 0);
                Piece piece{p, static_cast<uint16_t>((len + 1) & ~1), in.u8()};
                std::memset(p, piece.fill, piece.len);
                live.push_back(piece);
                break;
            }
            case 2: {  // release a piece in use
                if (live.empty()) break;
                size_t i = in.u8() % live.size();
                int16_t r = (op & 0x80) ? IPBufFree2(live[i].p) : IPBufFree1(live[i].p);
                if (!damaged) Check(r == 0);
                if (r == 0) {
                    stale.push_back(live[i].p);
                    live.erase(live.begin() + static_cast<long>(i));
                }
                break;
            }
            case 3: {  // release again a pointer already given back
                if (stale.empty()) break;
                uint8_t* p = stale[in.u8() % stale.size()];
                if (FindLive(live, p) >= 0) break;  // handed out again since
                int16_t r = IPBufFree1(p);
                if (!damaged) Check(r == BUF_BADPOINTER);
                break;
            }
            case 4: {  // a pointer shifted into or around a piece
                if (live.empty()) break;
                const Piece& piece = live[in.u8() % live.size()];
                int shift = static_cast<int8_t>(in.u8());
                if (shift == 0) shift = 1;
                uint8_t* p = piece.p + shift;
                int other = FindLive(live, p);
                int16_t r = IPBufFree1(p);
                if (!damaged) Check(r == (other >= 0 ? 0 : BUF_BADPOINTER));
                if (r == 0 && other >= 0) live.erase(live.begin() + other);
                break;
            }
            case 5: {  // foreign pointers
                Check(IPBufFree1(nullptr) == BUF_BADPOINTER);
                Check(IPBufFree1(foreign + in.u8() % 50) == BUF_BADPOINTER);
                break;
            }
            case 6: {  // a write one word past the area: the piece stays in use
                if (live.empty()) break;
                Piece& piece = live[in.u8() % live.size()];
                uint8_t saved[2];
                std::memcpy(saved, piece.p + piece.len, 2);
                uint8_t bad = in.u8();
                if (bad == 0x55) bad = 0;
                piece.p[piece.len + (op >> 7)] = bad;
                int16_t r = IPBufFree1(piece.p);
                if (!damaged) {
                    Check(r == BUF_BADPOINTER);
                    Check(IPBMCheck() == BUF_BADPIECE);
                }
                if (r == 0) {
                    live.erase(live.begin() + (&piece - live.data()));
                    break;
                }
                std::memcpy(piece.p + piece.len, saved, 2);
                break;
            }
            case 7: {  // damage a header byte: the piece's own or its successor's
                if (live.empty() || !(op & 0x40)) break;
                const Piece& piece = live[in.u8() % live.size()];
                uint8_t k = in.u8() % BUF_HDRSIZE;
                uint8_t* at = (op & 0x80) ? piece.p - BUF_HDRSIZE + k : piece.p + piece.len + 2 + k;
                *at = in.u8();
                damaged = true;
                break;
            }
        }
        int16_t check = IPBMCheck();
        uint32_t free_bytes = FreeMem();
        if (!damaged) {
            Check(check == 0);
            Check(free_bytes <= static_cast<uint32_t>(blocks) * (block_size - BUF_HDRSIZE));
            for (const Piece& piece : live) Check(Intact(piece));
        }
    }

    // Giving everything back restores every block to one free piece.
    if (!damaged) {
        for (const Piece& piece : live) Check(IPBufFree1(piece.p) == 0);
        Check(IPBMCheck() == 0);
        Check(FreeMem() == static_cast<uint32_t>(blocks) * (block_size - BUF_HDRSIZE));
    }
    IPBufEnd();
    return 0;
}
