// Packet filter records: the lists of filter records and the matching of a
// record against a frame's media header, its contents, device and size.
#include "NPD/FILT/pktfilt.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpuframe.h"
#include "log/err.h"
#include "memory/ipbuf.h"

// Keeps ordered lists of filter records and decides whether a frame passes them. FiltNew appends a
// record that its caller fills in; FiltMatch requires every test switched on in a record,
// ListMatch needs one matching record, and FiltListsPass weighs a positive list against a negative
// one. Records and their contents belong to the lists until FiltDelete or FiltFreeAll releases
// them. Numbers run from 1 without gaps in list order.
const char* const FiltKindCode[FILT_KINDS] = {"+P", "-P", "+B", "-B", "+E", "-E"};

_PKTFILT* FilterHead[FILT_LISTS];
int16_t NrOf_Filters[FILT_LISTS];
int16_t StatusRedraw;
char FilterFileName[80];

namespace {

bool ValidKind(int16_t kind)
{
    return kind >= 0 && kind < FILT_LISTS;
}

void FreeRecord(_PKTFILT* f)
{
    // Contents go first, as their pointer lives in the record.
    if (f->pContents != nullptr) IPBufFree1(f->pContents);
    IPBufFree1(f);
}

// The n frame bytes at off, or NULL when any of them lies beyond the frame.
const unsigned char* FrameWindow(const _DPBUF* b, int off, int n)
{
    // A window may end exactly at the frame's end: of 60 bytes, 6 at offset 54 are given, 6 at 55
    // are not.
    if (off < 0 || n < 0 || off + n > static_cast<int>(b->Length)) return nullptr;
    return b->pData + off;
}

bool BytesAt(const _DPBUF* b, int off, int n, const unsigned char* want)
{
    const unsigned char* p = FrameWindow(b, off, n);
    // Zero bytes match at an offset within the frame; memcmp is skipped because want may then be
    // NULL.
    return p != nullptr && (n == 0 || std::memcmp(p, want, static_cast<size_t>(n)) == 0);
}

// The protocol test: the type field where the media header has it, or the
// network header's type behind VLAN tags and an LLC/SNAP header, so that a
// filter on IPv4 takes tagged IPv4 as well and one on 8100h the tagged frames.
bool TypeAt(const _DPBUF* b, const _HDRINFO& h, int tlen, const unsigned char* want)
{
    if (BytesAt(b, h.TypeOffset, tlen, want)) return true;
    if (tlen != 2 || b->pData == nullptr) return false;
    const DpuLink l = DpuLinkOf(DpuFrame(b->pData, b->Length), h);
    // At an unchanged offset a second look would only repeat the test that just failed.
    return l.typeOffset != h.TypeOffset && BytesAt(b, l.typeOffset, tlen, want);
}

// A frame matches a list when a record of it matches; an empty list matches nothing.
bool ListMatch(int16_t kind, const _DPBUF* b)
{
    for (const _PKTFILT* f = FilterHead[kind]; f != nullptr; f = f->pNext)
        if (FiltMatch(f, b)) return true;
    return false;
}

bool Empty(int16_t kind)
{
    return FilterHead[kind] == nullptr;
}

}  // namespace

_PKTFILT* FiltNew(int16_t kind, bool warn)
{
    void* mem = ValidKind(kind) ? IPBufGet(sizeof(_PKTFILT)) : nullptr;
    if (mem == nullptr) {
        if (warn) ErrWarnBox(ERR_MOD_CAPTURE, "Can't allocate new filter");
        return nullptr;
    }
    _PKTFILT* f = new (mem) _PKTFILT{};
    f->Number = static_cast<uint16_t>(NrOf_Filters[kind] + 1);
    // A filter that sets only a lower limit still has its upper one tested; this default admits
    // sizes up to FILT_MAXFRAME.
    f->SizeUpper = FILT_MAXFRAME;
    f->pNext = nullptr;

    if (FilterHead[kind] == nullptr) {
        FilterHead[kind] = f;
    } else {
        _PKTFILT* last = FilterHead[kind];
        while (last->pNext != nullptr) last = last->pNext;
        last->pNext = f;
    }
    NrOf_Filters[kind]++;
    StatusRedraw = 1;
    return f;
}

int16_t FiltDelete(int16_t kind, uint16_t number)
{
    if (!ValidKind(kind)) return -1;
    _PKTFILT* prev = nullptr;
    _PKTFILT* f = FilterHead[kind];
    while (f != nullptr && f->Number != number) {
        prev = f;
        f = f->pNext;
    }
    if (f == nullptr) return -1;

    if (prev == nullptr)
        FilterHead[kind] = f->pNext;
    else
        prev->pNext = f->pNext;
    // Closes the gap: deleting 2 of 1, 2, 3, 4 turns 3 and 4 into 2 and 3. FiltNew relies on this
    // when it numbers by count.
    for (_PKTFILT* g = f->pNext; g != nullptr; g = g->pNext) g->Number--;
    FreeRecord(f);
    NrOf_Filters[kind]--;
    StatusRedraw = 1;
    return 0;
}

void FiltFreeAll()
{
    for (int kind = 0; kind < FILT_LISTS; kind++) {
        _PKTFILT* f = FilterHead[kind];
        while (f != nullptr) {
            _PKTFILT* next = f->pNext;
            FreeRecord(f);
            f = next;
        }
        FilterHead[kind] = nullptr;
        NrOf_Filters[kind] = 0;
    }
}

_PKTFILT* FiltFind(int16_t kind, uint16_t number)
{
    if (!ValidKind(kind)) return nullptr;
    for (_PKTFILT* f = FilterHead[kind]; f != nullptr; f = f->pNext)
        if (f->Number == number) return f;
    return nullptr;
}

int16_t FiltSetContents(_PKTFILT* filter, const unsigned char* bytes, int length)
{
    if (filter == nullptr) return -1;
    if (length < 0) length = 0;
    if (length > FILT_MAXFRAME) {
        ErrError(ERR_MOD_CAPTURE, ERR_WARNING, "Contents of %d bytes cut to %d", length,
                 FILT_MAXFRAME);
        length = FILT_MAXFRAME;
    }
    unsigned char* p = nullptr;
    if (length > 0) {
        // The new buffer is filled before the old one is released, so a failed allocation leaves
        // the filter's contents as they were.
        p = static_cast<unsigned char*>(IPBufGet(static_cast<uint16_t>(length)));
        if (p == nullptr) return -1;
        std::memcpy(p, bytes, static_cast<size_t>(length));
    }
    if (filter->pContents != nullptr) IPBufFree1(filter->pContents);
    filter->pContents = p;
    filter->ContentsLength = static_cast<int16_t>(length);
    filter->ContentsOn = length > 0 ? 1 : 0;
    return 0;
}

// Both forms must change together: FiltMatch compares ProtBytes, high byte first as in the frame
// (0x0800 gives 08 00), not ProtType. ProtOn is left to the caller.
void FiltSetProt(_PKTFILT* filter, uint16_t type)
{
    filter->ProtType = type;
    filter->ProtBytes[0] = static_cast<unsigned char>(type >> 8);
    filter->ProtBytes[1] = static_cast<unsigned char>(type & 0xFF);
}

int16_t FiltMatch(const _PKTFILT* f, const _DPBUF* b)
{
    const _HDRINFO* h = hdrinfo;
    // The compared width is capped at the record's array, whatever length the media header gives.
    const int alen = std::min<int>(h->AddressLength, sizeof f->DestAddress);
    const int tlen = std::min<int>(h->TypeLength, sizeof f->ProtBytes);
    if (f->DestOn && !BytesAt(b, h->DestOffset, alen, f->DestAddress)) return 0;
    if (f->SrcOn && !BytesAt(b, h->SrcOffset, alen, f->SrcAddress)) return 0;
    if (f->ProtOn && !TypeAt(b, *h, tlen, f->ProtBytes)) return 0;
    if (f->ContentsOn) {
        const int n = f->ContentsLength;
        if (n > 0 && f->pContents == nullptr) return 0;
        if (!BytesAt(b, f->ContentsOffset, n, f->pContents)) return 0;
    }
    if (f->DeviceOn && b->Device != f->DeviceNumber) return 0;
    // Both limits are inclusive: L64 U128 takes frames of 64 and of 128 bytes.
    if (f->SizeOn && (b->Length < f->SizeLower || b->Length > f->SizeUpper)) return 0;
    return 1;
}

int16_t FiltListMatch(int16_t kind, const _DPBUF* b)
{
    return ValidKind(kind) && b != nullptr && ListMatch(kind, b) ? 1 : 0;
}

int16_t FiltListsPass(int16_t posKind, int16_t negKind, const _DPBUF* b)
{
    if (!ValidKind(posKind) || !ValidKind(negKind) || b == nullptr) return 0;
    // An empty positive list lets all frames on to the negative test. With "+P P0800" and "-P
    // L1000 U1500", an IPv4 frame of 60 bytes passes, one of 1200 does not.
    if (!Empty(posKind) && !ListMatch(posKind, b)) return 0;
    return ListMatch(negKind, b) ? 0 : 1;
}
