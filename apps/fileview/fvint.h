// Dump file viewer internals: the checked field writer the decoders share,
// the frame classification and the decoders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NPD/DPU/dpuframe.h"
#include "platform/pw/pw.h"

// The viewer's frame buffer: the longest Ethernet frame without its FCS. A
// frame record that claims more is cut to this.
constexpr int FV_FRAMESIZE = 1514;

// What a short frame shows: every field whose bytes were captured, then, in
// place of the first field that was not, FV_ENDMARK; nothing after it, and no
// segment window below a cut header. A data part that the header promises
// but the frame does not hold is shown as far as it goes, with FV_ENDMARK in
// the data window's bottom line. A value the header gives that cannot be
// right (IHL below 5, a total or IPX length below its header, a TCP data
// offset below 20, a UDP length below 8) is shown followed by FV_BADMARK; the
// data window then shrinks or stays empty.
constexpr const char* FV_ENDMARK = "<end>";

// The detail windows: their column, inner width and colour set, and the row
// of the segment window below an IP header.
constexpr int FV_DETAIL_COL = 13;
constexpr int FV_DETAIL_WIDTH = 66;
constexpr int FV_DETAIL_COLOUR = 7;
constexpr int FV_SEGMENT_ROW = 7;
constexpr const char* FV_BADMARK = "!";

// Writes a decoded header into a window. Labels and values are written until
// the first field that is not in the frame: there FV_ENDMARK is written once
// and everything after it is dropped, so a cut frame shows exactly the fields
// it holds.
class FvOut {
public:
    FvOut(PW_WIN w, const DpuFrame& f) : w_(w), f_(f) {}

    const DpuFrame& frame() const { return f_; }
    PW_WIN window() const { return w_; }
    bool ended() const { return ended_; }

    // True when bytes off .. off + n - 1 are there; otherwise ends the output.
    bool need(int off, int n);
    void text(const char* s);
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // A value formatted by fmt, written when bytes off .. off + n - 1 are
    // there; otherwise ends the output as need does.
    void at(int off, int n, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    // Two lower-case hex digits per byte, no separators.
    void hex(int off, int n);
    // The bits of value from the highest of nbits down, as 0 and 1.
    void bits(unsigned value, int nbits);
    // A definition file field at off (its key length from the definition file).
    void field(const char* name, int off, int mode);
    // Marks the value just written as impossible when bad.
    void check(bool bad);

private:
    PW_WIN w_;
    DpuFrame f_;
    bool ended_ = false;
};

// Value-to-text tables.
struct FvName {
    unsigned value;
    const char* text;
};
template <size_t N>
constexpr const char* FvNameOf(const FvName (&table)[N], unsigned value, const char* other) {
    for (const FvName& n : table)
        if (n.value == value) return n.text;
    return other;
}

// Which view a frame gets, by the classification of the frame list.
enum class FvKind { IpxNov, IpxLan, Ieee8023, Ip, Arp, Dec, Other };
FvKind FvClassify(const DpuFrame& frame);
// Offset of the frame's network header (behind VLAN tags and SNAP).
int FvNetOffset(const DpuFrame& frame);

// Media header positions, from the media header description.
int FvDestOffset();
int FvSrcOffset();

// Prints one field of the definition file at bytes of a frame that holds
// avail bytes from there: a value that is not all there is FV_ENDMARK padded
// to the column (mode 1) or FV_ENDMARK alone (mode 2). Returns false then.
bool FvPrintFieldIn(PW_WIN w, const char* fieldName, const uint8_t* bytes, int avail, int16_t mode);
// The summary and Info text of a frame of caplen captured bytes and the
// recorded length.
void FvPrintSummaryOf(PW_WIN w, const uint8_t* data, int caplen, uint16_t length, uint32_t time,
                      int16_t index);
void FvPrintInfoOf(PW_WIN w, const uint8_t* data, int caplen);

// What a network layer decoder leaves for the data part: the range of bytes
// (relative to the network header) that its data window shows.
struct FvDetail {
    PW_WIN header = nullptr;
    PW_WIN segment = nullptr;
    bool dataPart = true;
    int dataStart = 0;
    int dataEnd = 0;
};

// The decoders. Each writes the header window (already open, its "Frame:"
// line written) from p, the network header of a frame, and may open a
// segment window. None waits for a key.
void FvDecodeIpx(FvDetail& d, const DpuFrame& p);
void FvDecodeIp(FvDetail& d, const DpuFrame& p);
void FvDecodeArp(FvDetail& d, const DpuFrame& p);
void FvDecodeDec(FvDetail& d, const DpuFrame& p);
void FvDecodeUnknown(FvDetail& d, const DpuFrame& p);
// Segment decoders: write into w from s, the segment; return the segment
// header length.
int FvDecodeIcmp(PW_WIN w, const DpuFrame& s);
int FvDecodeSt(PW_WIN w, const DpuFrame& s);
int FvDecodeTcp(PW_WIN w, const DpuFrame& s);
int FvDecodeUdp(PW_WIN w, const DpuFrame& s);

// Detail windows of a frame: opened, decoded and (ARP) waited on or browsed,
// then closed. data holds caplen captured bytes of a frame of the recorded
// length.
void FvShowFrame(const uint8_t* data, int caplen, uint16_t length);
// Opens the header window of the frame's view and decodes it without waiting
// for keys; the caller browses and closes (FvCloseDetail).
FvDetail FvOpenDetail(FvKind kind, const uint8_t* data, int caplen, uint16_t length);
void FvCloseDetail(FvDetail& d);
