// Packet filter: filter records, their six lists and the start, packet and
// stop stages that decide which frames reach the capture application.
#include "apps/capture/pktfilt.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpuframe.h"
#include "apps/capture/filtmenu.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/pw/pw.h"

// Decides for each received frame whether it goes on to the capture. A frame event first waits for
// a start match, then takes its verdict from the packet lists, then is tried against the stop
// lists; Filtering carries the state from 0 through 1 to 2 between frames. All stages rest on one
// matcher, which compares a record's enabled tests with bounds-checked frame bytes. Editing calls
// append, delete and fill records, keeping numbers equal to list positions. Records and their
// contents belong to the lists, so a record pointer held elsewhere is dead once the record is
// deleted or the lists are emptied.
const char* const FiltKindCode[FILT_KINDS] = {"+P", "-P", "+B", "-B", "+E", "-E"};

_PKTFILT* FilterHead[FILT_LISTS];
int16_t NrOf_Filters[FILT_LISTS];
int16_t Filtering;
int16_t StatusRedraw;
char FilterFileName[80];

_DPFILT DpfPkt = {"Pkt", PktProcessEvent, 0, nullptr};

namespace {

// Accepts the two display lists as well, so a valid kind can be 6 or 7, beyond the end of
// FiltKindCode.
bool ValidKind(int16_t kind) { return kind >= 0 && kind < FILT_LISTS; }

// The contents go first, because their pointer is stored in the record itself.
void FreeRecord(_PKTFILT* f) {
    if (f->pContents != nullptr) IPBufFree1(f->pContents);
    IPBufFree1(f);
}

// The n frame bytes at off, or NULL when any of them lies beyond the frame.
const unsigned char* FrameWindow(const _DPBUF* b, int off, int n) {
    // With Length 60, offset 58 and n 4 the end is 62, so the result is NULL; n 2 just fits.
    if (off < 0 || n < 0 || off + n > static_cast<int>(b->Length)) return nullptr;
    return b->pData + off;
}

bool BytesAt(const _DPBUF* b, int off, int n, const unsigned char* want) {
    const unsigned char* p = FrameWindow(b, off, n);
    // An empty range inside the frame matches without memcmp, as want may be NULL for a record
    // with no contents.
    return p != nullptr && (n == 0 || std::memcmp(p, want, static_cast<size_t>(n)) == 0);
}

// The protocol test: the type field where the media header has it, or the
// network header's type behind VLAN tags and an LLC/SNAP header, so that a
// filter on IPv4 takes tagged IPv4 as well and one on 8100h the tagged frames.
bool TypeAt(const _DPBUF* b, const _HDRINFO& h, int tlen, const unsigned char* want) {
    if (BytesAt(b, h.TypeOffset, tlen, want)) return true;
    if (tlen != 2 || b->pData == nullptr) return false;
    const DpuLink l = DpuLinkOf(DpuFrame(b->pData, b->Length), h);
    // Equal offsets mean the same bytes have already failed above, so only a different type
    // position is tried.
    return l.typeOffset != h.TypeOffset && BytesAt(b, l.typeOffset, tlen, want);
}

// A frame matches a list when a record of it matches; an empty list matches nothing.
bool ListMatch(int16_t kind, const _DPBUF* b) {
    for (const _PKTFILT* f = FilterHead[kind]; f != nullptr; f = f->pNext)
        if (FiltMatch(f, b)) return true;
    return false;
}

bool Empty(int16_t kind) { return FilterHead[kind] == nullptr; }

// Returns 1 to let the frame through and 0 to drop it. Only one state change to capturing or
// stopped is kept per stage, and the frame that causes it still runs through the packet stage.
int16_t ReceivePkt() {
    const _DPBUF* b = DpReceivePkt();
    ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Starting...");
    ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Filtering = %d", Filtering);
    if (b == nullptr) return 0;

    // A stop filter ended the capture: nothing more goes into the dump file.
    if (Filtering == 2) {
        ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Ended.");
        return 0;
    }

    if (Filtering == 0) {
        if (Empty(FILT_POS_START) && Empty(FILT_NEG_START)) {
            Filtering = 1;
        } else {
            // A start needs a match in the positive list. An empty list matches nothing, so
            // negative start records alone leave Filtering at 0.
            if (ListMatch(FILT_POS_START, b)) Filtering = 1;
            ErrDebug(ERR_MOD_CAPTURE, 2, Filtering == 1
                                             ? "DPFPKT=ReceivePkt: Packet passed p-START-filter"
                                             : "DPFPKT=ReceivePkt: Packet didn't pass p-START-filter");
            // The negative list vetoes this frame as a trigger only; the next frame is tried
            // afresh.
            if (Filtering == 1 && ListMatch(FILT_NEG_START, b)) Filtering = 0;
            ErrDebug(ERR_MOD_CAPTURE, 2, Filtering == 1
                                             ? "DPFPKT=ReceivePkt: Packet passed n-START-filter"
                                             : "DPFPKT=ReceivePkt: Packet didn't pass n-START-filter");
        }
        if (Filtering == 0) return 0;
    }

    int16_t verdict = 1;
    if (!Empty(FILT_POS_PACKET) || !Empty(FILT_NEG_PACKET)) {
        bool m = ListMatch(FILT_POS_PACKET, b);
        ErrDebug(ERR_MOD_CAPTURE, 2, m ? "DPFPKT=ReceivePkt: Packet passed p-PKT-filter"
                                       : "DPFPKT=ReceivePkt: Packet didn't pass p-PKT-filter");
        // Here, unlike in the start stage, an empty positive list lets every frame through to the
        // negative test. A frame matching both lists is dropped.
        verdict = (m || Empty(FILT_POS_PACKET)) ? 1 : 0;
        if (verdict == 1 && ListMatch(FILT_NEG_PACKET, b)) verdict = 0;
        ErrDebug(ERR_MOD_CAPTURE, 2, verdict == 1
                                         ? "DPFPKT=ReceivePkt: Packet passed n-PKT-filter"
                                         : "DPFPKT=ReceivePkt: Packet didn't pass n-PKT-filter");
    }

    // The stop stage runs whenever a stop list has records, with or without
    // packet filters; the frame that triggers it still takes its verdict.
    if (!Empty(FILT_POS_STOP) || !Empty(FILT_NEG_STOP)) {
        // Filtering is 1 here: state 2 was refused above.
        bool pos = ListMatch(FILT_POS_STOP, b);
        ErrDebug(ERR_MOD_CAPTURE, 2, pos ? "DPFPKT=ReceivePkt: Packet passed p-STOP-filter"
                                         : "DPFPKT=ReceivePkt: Packet didn't pass p-STOP-filter");
        if (pos && !ListMatch(FILT_NEG_STOP, b)) {
            ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Packet passed n-STOP-filter");
            // Takes effect from the next frame on, since verdict is already settled for this one.
            Filtering = 2;
        } else {
            ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Packet didn't pass n-STOP-filter");
        }
    }

    if (StatusRedraw) FilterStatusRedraw();
    ErrDebug(ERR_MOD_CAPTURE, 2, "DPFPKT=ReceivePkt: Ended.");
    return verdict;
}

}  // namespace

int16_t PktProcessEvent(uint16_t event) {
    switch (event) {
    case DPEV_INIT:
        FilterMenuInit();
        return 0;
    case DPEV_RECEIVEPKT:
        return ReceivePkt();
    case DPEV_START:
        ErrDebug(ERR_MOD_CAPTURE, 1, "DPFPKT=Start: Starting...");
        std::strcpy(FilterFileName, "default.fil");
        Filtering = 0;
        return 0;
    case DPEV_STOP:
        ErrDebug(ERR_MOD_CAPTURE, 1, "DPFPKT=Stop: Starting...");
        FiltFreeAll();
        Filtering = 0;
        std::strcpy(FilterFileName, "default.fil");
        return 0;
    // Frees the records as stop does, but leaves FilterFileName alone.
    case DPEV_RESET:
        ErrDebug(ERR_MOD_CAPTURE, 1, "DPFPKT=Reset: Starting...");
        FiltFreeAll();
        Filtering = 0;
        return 0;
    default:
        return 0;
    }
}

_PKTFILT* FiltNew(int16_t kind) {
    void* mem = ValidKind(kind) ? IPBufGet(sizeof(_PKTFILT)) : nullptr;
    if (mem == nullptr) {
        pw_warning("Can't allocate new filter");
        return nullptr;
    }
    // Value initialisation clears every test switch and pContents; FreeRecord and FiltSetContents
    // rely on that NULL to know there is no buffer to give back.
    _PKTFILT* f = new (mem) _PKTFILT{};
    // Count plus one is the next free number only because FiltDelete closes the gap it makes.
    f->Number = static_cast<uint16_t>(NrOf_Filters[kind] + 1);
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

int16_t FiltDelete(int16_t kind, uint16_t number) {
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
    // Deleting 2 from 1, 2, 3 turns 3 into 2, and the next new record becomes 3. This must come
    // before FreeRecord, as it starts from the link inside f.
    for (_PKTFILT* g = f->pNext; g != nullptr; g = g->pNext) g->Number--;
    FreeRecord(f);
    NrOf_Filters[kind]--;
    StatusRedraw = 1;
    return 0;
}

void FiltFreeAll() {
    for (int kind = 0; kind < FILT_LISTS; kind++) {
        _PKTFILT* f = FilterHead[kind];
        while (f != nullptr) {
            // The link has to be read before the record holding it is freed.
            _PKTFILT* next = f->pNext;
            FreeRecord(f);
            f = next;
        }
        FilterHead[kind] = nullptr;
        NrOf_Filters[kind] = 0;
    }
}

_PKTFILT* FiltFind(int16_t kind, uint16_t number) {
    if (!ValidKind(kind)) return nullptr;
    for (_PKTFILT* f = FilterHead[kind]; f != nullptr; f = f->pNext)
        if (f->Number == number) return f;
    return nullptr;
}

// The new buffer is obtained and filled before the old one is released, so a failed allocation
// changes nothing and bytes may even point into the old contents. With length 0 bytes is not read
// and the record ends up without a buffer.
int16_t FiltSetContents(_PKTFILT* filter, const unsigned char* bytes, int length) {
    if (filter == nullptr) return -1;
    if (length < 0) length = 0;
    if (length > FILT_MAXFRAME) {
        ErrError(ERR_MOD_CAPTURE, ERR_WARNING, "Contents of %d bytes cut to %d", length,
                 FILT_MAXFRAME);
        length = FILT_MAXFRAME;
    }
    unsigned char* p = nullptr;
    if (length > 0) {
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

// Type 0800h is stored as bytes 08h, 00h, the order in which FiltMatch compares them with the
// frame, whatever the host's byte order.
void FiltSetProt(_PKTFILT* filter, uint16_t type) {
    filter->ProtType = type;
    filter->ProtBytes[0] = static_cast<unsigned char>(type >> 8);
    filter->ProtBytes[1] = static_cast<unsigned char>(type & 0xFF);
}

// The tests are joined by AND and the first failure decides. A record with no test on therefore
// matches every frame: fresh from FiltNew in the negative packet list, it drops everything. b must
// not be NULL; the callers here check that.
int16_t FiltMatch(const _PKTFILT* f, const _DPBUF* b) {
    const _HDRINFO* h = hdrinfo;
    // Lengths come from the media header description; capping them at the record's arrays keeps
    // the comparison from reading beyond the 6 address or 2 type bytes.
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
    // Both limits are inclusive: with 64 and 128, frames of 64 and 128 bytes match, 63 and 129 do
    // not.
    if (f->SizeOn && (b->Length < f->SizeLower || b->Length > f->SizeUpper)) return 0;
    return 1;
}

// Gives the packet stage's verdict for any pair of lists without reading or changing Filtering, so
// calling it cannot start or stop a capture. With both lists empty every frame passes.
int16_t FiltListsPass(int16_t posKind, int16_t negKind, const _DPBUF* b) {
    if (!ValidKind(posKind) || !ValidKind(negKind) || b == nullptr) return 0;
    if (!Empty(posKind) && !ListMatch(posKind, b)) return 0;
    return ListMatch(negKind, b) ? 0 : 1;
}

// Resets the state only; the filter records stay, so the same start lists are applied again from
// the next frame.
void FiltRestart() { Filtering = 0; }
