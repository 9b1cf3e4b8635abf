// The frames of the file the viewer shows, a dump file or a pcap or pcapng
// file: an index of where each frame's record starts, built as the file is
// read and extended while a capture still writes to it.
#pragma once

#include <cstddef>
#include <cstdint>

struct _DPBUF;

// What the list shows of a frame besides its bytes.
struct FvFrameInfo {
    // The frame's length; more than the bytes read when the frame was cut
    // (at capture, or to the viewer's buffer).
    uint32_t length = 0;
    // Its time of day, microseconds since 1970: for a dump file from its
    // clock origin record (in a file without one, the capture date plus the
    // time since the first frame).
    int64_t usec = 0;
    // Given by FvIndexEach only, valid while its callback runs: the frame's
    // bytes as the file holds them (not cut to the viewer's buffer) and its
    // length on the wire as the file records it, for the display filter's
    // expression.
    const uint8_t* bytes = nullptr;
    uint32_t caplen = 0;
    uint32_t wirelen = 0;
};

// Opens name (a dump file, or a pcap or pcapng file by its first bytes) and
// indexes all its frames. 0, or -1 with the reason in err.
int16_t FvIndexOpen(const char* name, char* err, size_t errlen);
// The same a slice at a time: FvIndexBegin opens name with no frame indexed,
// each FvIndexMore indexes frames until the deadline has passed and answers
// whether every frame the file holds now is indexed; FvIndexPercent says how
// much of the file is (0 to 100).
class DpDeadline;
int16_t FvIndexBegin(const char* name, char* err, size_t errlen);
bool FvIndexMore(DpDeadline& deadline);
int FvIndexPercent();
void FvIndexClose();
// The number of frames indexed.
int32_t FvIndexCount();
// The link type of the file's frames (a DLT_ value of libpcap): a dump
// file holds Ethernet frames.
int FvIndexLinkType();
// Whether the file's frames are Ethernet frames, the only ones the decoders
// and the protocol table read; the list shows any other frame by its link
// type's name and length, and its bytes in hex.
bool FvIndexEthernet();
// The link type's name as libpcap gives it: "EN10MB", "RAW", "LINUX_SLL".
const char* FvIndexLinkName();
// The capture date text "mm/dd/yy hh:mm:ss", empty when the file has none.
const char* FvIndexDate();
// Where the file cannot be read further: "damaged after frame 125: why";
// empty while it can. Every frame before the damage is indexed.
const char* FvIndexDamage();
// Indexes the frames written since the last look; true when there are new
// ones, or when the file was begun anew (shorter than what was indexed: it is
// indexed again from its start, so the count may go down).
bool FvIndexGrow();
// Reads frame k (from 0): record with Time as the list shows it, Length the
// bytes read into data (at most FV_FRAMESIZE) and pData set to data. False
// when the frame cannot be read (record then empty).
bool FvIndexRead(int32_t k, _DPBUF* record, uint8_t* data, FvFrameInfo* info);
// Reads frames from, from + 1, ... straight through the file and gives each
// to fn until fn returns false or the frames indexed end. Returns the
// number of the frame fn stopped at, or FvIndexCount().
using FvEachFn = bool (*)(void* ctx, int32_t k, const _DPBUF& record, const FvFrameInfo& info);
int32_t FvIndexEach(int32_t from, FvEachFn fn, void* ctx);
