// Capture file formats a capture writes: the dump format, pcap and pcapng
// (draft-ietf-opsawg-pcap, draft-ietf-opsawg-pcapng), chosen by the file's name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "NPD/DPU/dpudump.h"

struct _DPBUF;

constexpr int DPU_PCAP_DEVICES = 4;  // as many as the dispatcher has device slots
constexpr uint32_t DPU_PCAP_SNAPLEN = 65535;
// Longest file header any format writes: pcapng's section header and an
// interface description block per device.
constexpr size_t DPU_FILEHEAD_MAX = 512;
// Longest head and tail a format puts around a frame's bytes.
constexpr size_t DPU_RECHEAD_MAX = 40;
constexpr size_t DPU_RECTAIL_MAX = 24;
// Longest trailer: pcapng's interface statistics block per device.
constexpr size_t DPU_TRAILER_MAX = 256;

// A frame's direction as pcapng's flags word holds it (bits 0-1).
enum : uint8_t { DPU_DIR_UNKNOWN = 0, DPU_DIR_IN = 1, DPU_DIR_OUT = 2 };

// A device as the file describes it. A live interface capturing both ways
// tells a frame's direction by its source address: the frames the host sends
// carry the interface's own, all others were received.
struct DpuPcapDevice {
    bool used = false;
    char name[48] = "";                   // "live:veth0", the interface description's name
    uint8_t direction = DPU_DIR_UNKNOWN;  // of every frame; unknown: see byAddress
    bool byAddress = false;               // both ways: by the source address
    uint8_t address[6] = {};
    uint64_t received = 0;  // frames announced and missed, for the statistics
    uint64_t dropped = 0;
};
struct DpuPcapDevices {
    DpuPcapDevice dev[DPU_PCAP_DEVICES];
};

// The direction of frame (length bytes from the destination address on) of
// device d.
uint8_t DpuPcapDirection(const DpuPcapDevice& d, const uint8_t* frame, size_t length);

// One format: pure encoders of a file's header, of the records around each
// frame and of the trailer at its end, and how to tell its records apart.
struct DpuFileFormat {
    const char* name;  // "dump", "pcap", "pcapng"
    // The header of a new file into out (DPU_FILEHEAD_MAX bytes): its length.
    size_t (*header)(uint8_t* out, const DpuPcapDevices& devs);
    // The bytes a frame of length bytes adds; with origin, also those of the
    // clock origin put before it (a format that keeps times of day needs none).
    size_t (*cost)(size_t length, bool origin);
    // The record of a clock origin into out (DPU_RECHEAD_MAX bytes): its length, 0 if none.
    size_t (*origin)(uint8_t* out, const DpuDumpOrigin& o);
    // The record of frame b at its time of day usec: head (DPU_RECHEAD_MAX)
    // before the frame's bytes, tail (DPU_RECTAIL_MAX) after them; the head's
    // length, the tail's in *tailLen.
    size_t (*frame)(uint8_t* head, uint8_t* tail, size_t* tailLen, const _DPBUF& b, int64_t usec,
                    const DpuPcapDevices& devs);
    // What a file ends with at usec (DPU_TRAILER_MAX bytes): its length.
    size_t (*trailer)(uint8_t* out, int64_t usec, const DpuPcapDevices& devs);
    // Bytes of the whole records at the start of p[0..n) that end within its
    // first done bytes; *records gets the frames among them.
    size_t (*whole)(const uint8_t* p, size_t n, size_t done, uint32_t* records);
};

// The format of a file named path: ".pcap" pcap, ".pcapng" pcapng (either
// case), any other name the dump format.
const DpuFileFormat& DpuFormatFor(const char* path);
// Creates path as DpuDumpCreate does (never appending) with the header of
// format f for devs: the descriptor and the header's length in *size; -1 /
// -2 with *err as DpuCreateOutput.
int DpuFormatCreate(const DpuFileFormat& f, const char* path, const DpuPcapDevices& devs,
                    off_t* size, int* err);
