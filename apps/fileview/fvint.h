// Dump file viewer internals: the checked field writer the decoders share,
// the frame classification and the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/protoout.h"
#include "platform/pw/pw.h"

// The viewer's frame buffer: the longest Ethernet frame without its FCS. A
// frame record that claims more is cut to this.
constexpr int FV_FRAMESIZE = 1514;

// The detail windows: their column, inner width and colour set, the screen
// row of the first (header) window and the row below the last window.
constexpr int FV_DETAIL_COL = 13;
constexpr int FV_DETAIL_WIDTH = 66;
constexpr int FV_DETAIL_COLOUR = 7;
constexpr int FV_HEADER_ROW = 1;
constexpr int FV_DETAIL_END = 24;
constexpr int FV_SEGMENT_ROWS = 3;

// What a network layer decoder leaves for the data part: the range of bytes
// (relative to the network header) that its data window shows.
struct FvDetail {
    ProtoSink* sink = nullptr;
    bool dataPart = true;
    int dataStart = 0;
    int dataEnd = 0;
};

// One row per kind of frame: how it is listed and decoded. A new decoder is a
// row here and a file of its own.
struct FvProto {
    // The EtherType of the network header (behind VLAN tags and SNAP), or
    // for an 802.3 frame without SNAP FV_8023 with the first byte after the
    // length that tells it apart.
    uint32_t key;
    // The Info column's text; NULL: the upper layer's protocol by name.
    const char* info;
    const char* title;  // of the header window
    int rows;           // of the header window, "Frame:" line included
    void (*decode)(FvDetail&, const DpuFrame&);
    bool wholeOnCtrlR;  // Ctrl-R in the data window shows the whole datagram
    // The upper layer protocol number, -1 when the frame ends before it.
    int (*upper)(const DpuFrame&);
};
constexpr uint32_t FV_8023 = 0x10000;
// Every row; the last one is the unknown frame type, for all other frames.
const FvProto* FvProtos(size_t* count);
// The row of a frame.
const FvProto& FvProtoOf(const DpuFrame& frame);

// A segment header an IP datagram of the given version carries, or NULL.
struct FvSegment {
    unsigned protocol;
    const char* title;
    int (*decode)(ProtoSink&, const DpuFrame&);
};
const FvSegment* FvSegmentOf(unsigned protocol, int version);
// Opens the segment window of seg and decodes s, the segment (within the
// datagram); returns the segment header length.
int FvDecodeSegment(ProtoSink& sink, const FvSegment& seg, const DpuFrame& s);

// Media header positions, from the media header description.
int FvDestOffset();
int FvSrcOffset();

// The same, written into w.
bool FvPrintFieldIn(PW_WIN w, const char* fieldName, const uint8_t* bytes, int avail, int16_t mode);
// The summary and Info text of a frame of caplen captured bytes and the
// recorded length.
void FvFormatSummary(char* out, size_t size, const uint8_t* data, int caplen, uint16_t length,
                     uint32_t time, int16_t index);
void FvPrintSummaryOf(PW_WIN w, const uint8_t* data, int caplen, uint16_t length, uint32_t time,
                      int16_t index);
void FvPrintInfoOf(PW_WIN w, const uint8_t* data, int caplen);
// One dump line of at most 16 bytes: a blank, "%02x " per byte, and from
// column 49 the bytes as characters (0x20 to 0x7F as themselves, others as
// the centred dot 0xF9). out holds at least FV_HEXLINE bytes.
constexpr int FV_HEXLINE = 49 + 16 + 1;
void FvFormatHexLine(char* out, const uint8_t* bytes, int count);
// FvHexBrowse in the data window; endMark: its bottom frame says "<end>",
// written again when the window changes size; ctrlR: Ctrl-R acts here.
int FvHexBrowseData(PW_WIN w, const uint8_t* base, int start, int end, bool endMark, bool ctrlR);

// The decoders. Each writes the header part (already open, its "Frame:"
// line written) from p, the network header of a frame, and may open a
// segment part. None waits for a key.
void FvDecodeIpx(FvDetail& d, const DpuFrame& p);
void FvDecodeIp(FvDetail& d, const DpuFrame& p);
void FvDecodeIp6(FvDetail& d, const DpuFrame& p);
void FvDecodeArp(FvDetail& d, const DpuFrame& p);
void FvDecodeDec(FvDetail& d, const DpuFrame& p);
void FvDecodeUnknown(FvDetail& d, const DpuFrame& p);
// The upper layer protocols of IP and IPv6 datagrams (past IPv6's
// extension headers).
int FvIpProtocol(const DpuFrame& p);
int FvIp6Protocol(const DpuFrame& p);
// The upper layer of an IPv6 datagram: its protocol (-1 when the datagram
// ends before it), where it starts and the fragment offset (in units of 8
// bytes; 0 for the first fragment and for whole datagrams).
struct FvIp6Upper {
    int protocol;
    int offset;
    int fragOffset;
};
FvIp6Upper FvIp6UpperOf(const DpuFrame& p);
// Segment decoders: write the open segment part from s, the segment; return
// the segment header length.
int FvDecodeIcmp(ProtoSink& w, const DpuFrame& s);
int FvDecodeIcmp6(ProtoSink& w, const DpuFrame& s);
int FvDecodeSt(ProtoSink& w, const DpuFrame& s);
int FvDecodeTcp(ProtoSink& w, const DpuFrame& s);
int FvDecodeUdp(ProtoSink& w, const DpuFrame& s);

// Detail windows of a frame: opened, decoded and (ARP) waited on or browsed,
// then closed. data holds caplen captured bytes of a frame of the recorded
// length.
void FvShowFrame(const uint8_t* data, int caplen, uint16_t length);
// Writes the view of the frame as proto decodes it into sink: the header
// part with its "Frame:" line (and the VLAN tags), the decoder's fields;
// waits for no key. The result says what the data part shows.
FvDetail FvDecodeFrame(ProtoSink& sink, const FvProto& proto, const uint8_t* data, int caplen,
                       uint16_t length);
// The whole view as text, data part included: each part opens with a line
// "[title] (label)", each data line as in the data window. For tests.
std::string FvDecodeText(const uint8_t* data, int caplen, uint16_t length);
std::string FvDecodeTextAs(const FvProto& proto, const uint8_t* data, int caplen, uint16_t length);
