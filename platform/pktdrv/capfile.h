// Capture files (pcap and pcapng) of any link type, read through libpcap
// frame by frame and again at a frame's place in the file.
#pragma once

#include <cstddef>
#include <cstdint>

struct CapFile;

// One frame as a capture file holds it. data stays valid until the next read.
struct CapFrame {
    uint64_t offset = 0;  // where the frame's record starts, for CapFileReadAt
    int64_t usec = 0;     // time stamp, microseconds since 1970
    uint32_t caplen = 0;  // bytes captured, at data
    uint32_t length = 0;  // bytes the frame had on the wire
    const uint8_t* data = nullptr;
};

// True when the file starts as a pcap or pcapng file does.
bool CapFileIs(const char* path);
// Opens a capture file of frames of any link type libpcap reads; NULL with
// the reason in err (no such file, not a capture file).
CapFile* CapFileOpen(const char* path, char* err, size_t errlen);
void CapFileClose(CapFile* f);
// The file's link type (a DLT_ value of libpcap), for filters compiled for it
// and for readers that take Ethernet frames only.
int CapFileLinkType(const CapFile* f);
// The link type's name as libpcap gives it ("EN10MB", "RAW", "LINUX_SLL"),
// or "LINKTYPE_n" for one libpcap has no name for.
const char* CapFileLinkName(const CapFile* f);
// The next frame: 1 with one, 0 when the file holds no more for now (a file
// that grows may hold more later: the next call reads on from the same
// place), -1 when the record there cannot be read (err says why).
int CapFileNext(CapFile* f, CapFrame* out, char* err, size_t errlen);
// The frame whose record starts at offset: 1, or -1 when it cannot be read.
int CapFileReadAt(CapFile* f, uint64_t offset, CapFrame* out);
