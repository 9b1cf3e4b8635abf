// Packet filter records: the six lists of filter records (start, packet and
// stop, each positive and negative) and the viewer's two, and the matching of
// a record against a frame.
#pragma once

#include <cstdint>

#include "NPD/DPU/dpuframe.h"  // the media header description in use

struct _DPBUF;  // the packet buffer record, NPD/DP/dpbuf.h

// Filter kinds, the index of a list. Codes as in filter files.
enum : int16_t {
    FILT_POS_PACKET = 0,  // "+P"
    FILT_NEG_PACKET = 1,  // "-P"
    FILT_POS_START = 2,   // "+B"
    FILT_NEG_START = 3,   // "-B"
    FILT_POS_STOP = 4,    // "+E"
    FILT_NEG_STOP = 5,    // "-E"
};
constexpr int FILT_KINDS = 6;
// Two more lists that the capture never looks at: the viewer's display
// filter, the frames it shows ("+S") and those it hides ("-S"). Edited with
// the same menus, matched by the same code; not written to filter files.
enum : int16_t {
    FILT_POS_SHOW = 6,
    FILT_NEG_SHOW = 7,
};
constexpr int FILT_LISTS = 8;

// The two-character code of each kind: "+P", "-P", "+B", "-B", "+E", "-E".
extern const char* const FiltKindCode[FILT_KINDS];

// The longest frame a filter can describe (Ethernet without its check
// sequence); the default upper size limit and the most contents bytes kept.
constexpr uint16_t FILT_MAXFRAME = 1514;

// A filter record. Records live in memory from IPBufGet, which is only 2-byte
// aligned, so the record is packed to 2-byte alignment: read and write its
// fields by name. Never take a pointer or reference to one of its pointer
// fields (also not by passing it to a function taking a const reference,
// such as std::min or a test assertion): copy it into a local first.
#pragma pack(push, 2)
struct _PKTFILT {
    uint16_t Number;  // 1..n in list order
    int16_t DestOn;
    unsigned char DestAddress[6];
    int16_t SrcOn;
    unsigned char SrcAddress[6];
    int16_t ProtOn;
    uint16_t ProtType;           // as a number
    unsigned char ProtBytes[2];  // as in a frame: high byte first
    int16_t ContentsOn;
    int16_t ContentsOffset;  // from the first byte of the frame
    int16_t ContentsLength;
    unsigned char* pContents;  // ContentsLength bytes from IPBufGet, owned
    int16_t DeviceOn;
    int16_t DeviceNumber;
    int16_t SizeOn;
    uint16_t SizeLower;
    uint16_t SizeUpper;
    _PKTFILT* pNext;
};
#pragma pack(pop)

// The heads of the six lists by kind (NULL: empty) and their counts.
extern _PKTFILT* FilterHead[FILT_LISTS];
extern int16_t NrOf_Filters[FILT_LISTS];
// Non-zero when the Filter Status window is to be redrawn (a list or a record
// changed); the redraw clears it.
extern int16_t StatusRedraw;
// The current filter file's name; empty at program start.
extern char FilterFileName[80];

// A new record appended to the list of kind: numbered count + 1, every test
// off, SizeUpper 1514. NULL when there is no memory or kind is not 0..7,
// after the warning "Can't allocate new filter" (logged and shown in a box)
// unless warn is false (a reader that counts what did not fit).
_PKTFILT* FiltNew(int16_t kind, bool warn = true);
// Unlinks and frees the record with that number and renumbers those behind
// it. 0, or -1 when kind or number names no record.
int16_t FiltDelete(int16_t kind, uint16_t number);
// Frees every record of the lists.
void FiltFreeAll();
// The record with that number in the list of kind, or NULL.
_PKTFILT* FiltFind(int16_t kind, uint16_t number);
// Gives the record new contents: a buffer of length bytes from IPBufGet
// takes a copy of bytes, the old buffer is given back, ContentsLength is set
// and ContentsOn switched on (off when length is 0). More than 1514 bytes are
// cut to 1514 with a warning in the error log. 0, or -1 when no buffer could
// be obtained (the record is then unchanged).
int16_t FiltSetContents(_PKTFILT* filter, const unsigned char* bytes, int length);
// Sets ProtType and ProtBytes together.
void FiltSetProt(_PKTFILT* filter, uint16_t type);
// 1 when every test that is on holds for the frame in buf, else 0. A test
// whose bytes lie (partly) beyond the frame's Length does not hold.
int16_t FiltMatch(const _PKTFILT* filter, const _DPBUF* buf);
// 1 when a record of the list of kind matches the frame in buf; 0 for an
// empty list.
int16_t FiltListMatch(int16_t kind, const _DPBUF* buf);
// 1 when the frame passes the pair of lists as the packet stage passes it:
// it matches a record of the positive list (or that list is empty) and no
// record of the negative list.
int16_t FiltListsPass(int16_t posKind, int16_t negKind, const _DPBUF* buf);
