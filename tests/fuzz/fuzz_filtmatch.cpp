// Fuzz target of frame matching: the input builds a random set of filter
// records in every list (its first part) and then gives frames (the rest).
// Each frame, in a buffer of exactly its length, must match a record exactly
// when every test that is on holds by a plain reading of the frame (the
// protocol test also behind VLAN tags and LLC/SNAP), and pass
// a pair of lists exactly as the positive and negative records say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/FILT/pktfilt.h"
#include "memory/ipbuf.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// Reads the input a byte at a time; 0 once it is used up.
struct Bytes {
    const uint8_t* p;
    size_t n;
    uint8_t u8() { return n ? (--n, *p++) : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
};

// The test of bytes want at off of a frame of len bytes, read plainly.
bool Holds(const std::vector<uint8_t>& frame, int off, int n, const unsigned char* want)
{
    return off >= 0 && n >= 0 && off + n <= static_cast<int>(frame.size()) &&
           (n == 0 || std::memcmp(frame.data() + off, want, static_cast<size_t>(n)) == 0);
}

unsigned Be16(const std::vector<uint8_t>& frame, int off)
{
    return static_cast<unsigned>(frame[static_cast<size_t>(off)] << 8 |
                                 frame[static_cast<size_t>(off) + 1]);
}

// Where the network header's type stands: behind up to four VLAN tags (8100,
// 88A8 and the older QinQ 9100) and, after an 802.3 length, behind a SNAP header (AA AA 03, code
// 00-00-00 or 00-00-F8); the outer type field's offset without them.
int NetTypeAt(const std::vector<uint8_t>& frame)
{
    const int size = static_cast<int>(frame.size());
    int at = 12;
    for (int tags = 0; tags < 4 && at + 4 <= size; ++tags) {
        const unsigned tpid = Be16(frame, at);
        if (tpid != 0x8100 && tpid != 0x88A8 && tpid != 0x9100) break;
        at += 4;
    }
    const int llc = at + 2;
    if (llc <= size && Be16(frame, at) < 0x0600 && llc + 8 <= size) {
        const uint8_t* p = frame.data() + llc;
        if (p[0] == 0xAA && p[1] == 0xAA && p[2] == 0x03 && p[3] == 0 && p[4] == 0 &&
            (p[5] == 0 || p[5] == 0xF8))
            at = llc + 6;
    }
    return at;
}

bool Model(const _PKTFILT* f, const std::vector<uint8_t>& frame, int16_t device)
{
    if (f->DestOn && !Holds(frame, 0, 6, f->DestAddress)) return false;
    if (f->SrcOn && !Holds(frame, 6, 6, f->SrcAddress)) return false;
    // The outer type field, or the network header's behind tags and SNAP.
    if (f->ProtOn && !Holds(frame, 12, 2, f->ProtBytes) &&
        !Holds(frame, NetTypeAt(frame), 2, f->ProtBytes))
        return false;
    if (f->ContentsOn) {
        const unsigned char* contents = f->pContents;
        if (!Holds(frame, f->ContentsOffset, f->ContentsLength, contents)) return false;
    }
    if (f->DeviceOn && device != f->DeviceNumber) return false;
    const uint16_t lower = f->SizeLower, upper = f->SizeUpper;
    if (f->SizeOn && (frame.size() < lower || frame.size() > upper)) return false;
    return true;
}

bool ListModel(int16_t kind, const std::vector<uint8_t>& frame, int16_t device)
{
    for (const _PKTFILT* f = FilterHead[kind]; f; f = f->pNext)
        if (Model(f, frame, device)) return true;
    return false;
}

uint32_t SetUp()
{
    Check(IPBufInit(8, 65000) == 0);
    return FreeMem();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t freeMem = SetUp();
    Bytes in{data, size};
    // Records: a count, then per record its kind, which tests are on and their values.
    const int records = in.u8() % 24;
    for (int i = 0; i < records; ++i) {
        _PKTFILT* f = FiltNew(static_cast<int16_t>(in.u8() % FILT_LISTS));
        if (!f) continue;
        const uint8_t on = in.u8();
        for (unsigned char& b : f->DestAddress) b = in.u8();
        for (unsigned char& b : f->SrcAddress) b = in.u8();
        f->DestOn = on & 1;
        f->SrcOn = (on >> 1) & 1;
        f->ProtOn = (on >> 2) & 1;
        FiltSetProt(f, in.u16());
        std::vector<unsigned char> contents(in.u8() % 40);
        for (unsigned char& b : contents) b = in.u8();
        FiltSetContents(f, contents.data(), static_cast<int>(contents.size()));
        f->ContentsOffset = static_cast<int16_t>(in.u16());
        f->ContentsOn = f->ContentsOn && ((on >> 3) & 1);
        f->DeviceOn = (on >> 4) & 1;
        f->DeviceNumber = static_cast<int16_t>(in.u8() % 5);
        f->SizeOn = (on >> 5) & 1;
        f->SizeLower = in.u16() % 1600;
        f->SizeUpper = in.u16() % 1600;
    }
    // Frames: a length, a device and the bytes, each in a buffer of its own
    // length (the frame's bytes are the input's, repeated when it runs short).
    while (in.n > 0) {
        std::vector<uint8_t> frame(in.u16() % 1600);
        const int16_t device = static_cast<int16_t>(in.u8() % 4);
        for (uint8_t& b : frame) b = in.u8();
        auto* bytes = new uint8_t[frame.size() + (frame.empty() ? 1 : 0)];
        if (!frame.empty()) std::memcpy(bytes, frame.data(), frame.size());
        _DPBUF buf{};
        buf.Device = device;
        buf.Length = static_cast<uint16_t>(frame.size());
        buf.pData = bytes;
        for (int16_t kind = 0; kind < FILT_LISTS; ++kind)
            for (const _PKTFILT* f = FilterHead[kind]; f; f = f->pNext)
                Check((FiltMatch(f, &buf) == 1) == Model(f, frame, device));
        for (int16_t pos = 0; pos < FILT_LISTS; pos += 2) {
            const bool pass = (FilterHead[pos] == nullptr || ListModel(pos, frame, device)) &&
                              !ListModel(static_cast<int16_t>(pos + 1), frame, device);
            Check((FiltListsPass(pos, static_cast<int16_t>(pos + 1), &buf) == 1) == pass);
        }
        delete[] bytes;
    }
    FiltFreeAll();
    Check(IPBMCheck() == 0 && FreeMem() == freeMem);
    return 0;
}
