// The decoders of the network and transport layers and the rows that find
// them: how a frame is listed and decoded in the detail view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/protoout.h"

// The width of a detail line the decoders fit their fields to, and the
// rows of a segment part.
constexpr int PROTO_LINEWIDTH = 66;
constexpr int PROTO_SEGMENT_ROWS = 3;

// What a network layer decoder leaves for the data part: the range of bytes
// (relative to the network header) that its data window shows.
struct Proto;
struct ProtoDetail {
    ProtoSink* sink = nullptr;
    bool dataPart = true;
    int dataStart = 0;
    int dataEnd = 0;
    // The application row whose message part was written for the data, or NULL.
    const Proto* app = nullptr;
};

// One row per kind of frame: how it is listed and decoded. A new decoder is a
// row here and a file of its own.
struct ProtoNet {
    // The EtherType of the network header (behind VLAN tags and SNAP), or
    // for an 802.3 frame without SNAP PROTO_8023 with the first byte after the
    // length that tells it apart.
    uint32_t key;
    // The Info column's text; NULL: the upper layer's protocol by name.
    const char* info;
    const char* title;  // of the header window
    int rows;           // of the header window, "Frame:" line included
    void (*decode)(ProtoDetail&, const DpuFrame&);
    bool wholeOnCtrlR;  // Ctrl-R in the data window shows the whole datagram
    // The upper layer protocol number, -1 when the frame ends before it.
    int (*upper)(const DpuFrame&);
    // The network view's line from the network header on; NULL: the type's
    // name and the length.
    void (*line)(ProtoLine&, const DpuFrame&);
};
constexpr uint32_t PROTO_8023 = 0x10000;
// Every row; the last one is the unknown frame type, for all other frames.
const ProtoNet* ProtoNets(size_t* count);
// The row of a frame.
const ProtoNet& ProtoNetOf(const DpuFrame& frame);

// A segment header an IP datagram of the given version carries, or NULL.
struct ProtoSegment {
    unsigned protocol;
    const char* title;
    int (*decode)(ProtoSink&, const DpuFrame&);
    // The network view's text after the addresses; NULL: the protocol's name
    // and the length.
    void (*line)(ProtoLine&, const DpuFrame&);
};
const ProtoSegment* ProtoSegmentOf(unsigned protocol, int version);
// Opens the segment window of seg and decodes s, the segment (within the
// datagram); returns the segment header length. The window has
// PROTO_SEGMENT_ROWS rows, more (up to PROTO_SEGMENT_MAXROWS) for a segment
// whose fields take more lines (an ICMP error's inner datagram, IGMP's group
// records).
constexpr int PROTO_SEGMENT_MAXROWS = 9;
int ProtoDecodeSegment(ProtoSink& sink, const ProtoSegment& seg, const DpuFrame& s);

// The network view's line of a frame of caplen bytes, in the manner of one
// line of tcpdump's output, into out: the addresses with ports, and what the
// rows of the network and segment layers say of it (TCP flags, an ICMP error's
// datagram, a tunnel's inner frame after its outer line), or an application
// row's summary. With names, addresses learnt from DNS answers are written
// by their names.
void ProtoNetLine(const uint8_t* data, int caplen, char* out, int size, bool names);
// The rows' lines; they are written within ProtoNetLine only.
void ProtoLineIp4(ProtoLine& l, const DpuFrame& p);
void ProtoLineIp6(ProtoLine& l, const DpuFrame& p);
void ProtoLineArp(ProtoLine& l, const DpuFrame& p);
void ProtoLineIpx(ProtoLine& l, const DpuFrame& p);
void ProtoLineTcp(ProtoLine& l, const DpuFrame& seg);
void ProtoLineUdp(ProtoLine& l, const DpuFrame& seg);
void ProtoLineIcmp(ProtoLine& l, const DpuFrame& seg);
void ProtoLineIcmp6(ProtoLine& l, const DpuFrame& seg);
void ProtoLineIgmp(ProtoLine& l, const DpuFrame& seg);
void ProtoLineGre(ProtoLine& l, const DpuFrame& seg);

// The decoders. Each writes the header part (already open, its "Frame:"
// line written) from p, the network header of a frame, and may open a
// segment part. None waits for a key.
void ProtoDecodeIpx(ProtoDetail& d, const DpuFrame& p);
void ProtoDecodeIp(ProtoDetail& d, const DpuFrame& p);
void ProtoDecodeIp6(ProtoDetail& d, const DpuFrame& p);
void ProtoDecodeArp(ProtoDetail& d, const DpuFrame& p);
void ProtoDecodeDec(ProtoDetail& d, const DpuFrame& p);
void ProtoDecodeUnknown(ProtoDetail& d, const DpuFrame& p);
// The upper layer protocols of IP and IPv6 datagrams (past IPv6's
// extension headers).
int ProtoIpProtocol(const DpuFrame& p);
int ProtoIp6Protocol(const DpuFrame& p);
// Segment decoders: write the open segment part from s, the segment; return
// the segment header length.
int ProtoDecodeIcmp(ProtoSink& w, const DpuFrame& s);
int ProtoDecodeIcmp6(ProtoSink& w, const DpuFrame& s);
int ProtoDecodeSt(ProtoSink& w, const DpuFrame& s);
int ProtoDecodeTcp(ProtoSink& w, const DpuFrame& s);
int ProtoDecodeUdp(ProtoSink& w, const DpuFrame& s);
int ProtoDecodeIgmp(ProtoSink& w, const DpuFrame& s);
int ProtoDecodeGre(ProtoSink& w, const DpuFrame& s);

// The frame or datagram a message carries inside it (an ICMP error's
// invoking datagram, a tunnel's frame), summed up in lines below the
// carrier's own: an Ethernet frame's addresses and type, an IPv4 or IPv6
// datagram's addresses, protocol and ports (or ICMP type and code). Each
// line starts with "\n"; the lines stop at the carrier's end with
// PROTO_ENDMARK. type: PROTO_INNER_ETHERNET or the datagram's EtherType.
constexpr uint16_t PROTO_INNER_ETHERNET = 0x6558;
void ProtoInnerLines(ProtoOut& o, int at, uint16_t type);
// GRE (RFC 2784, RFC 2890): the header's length from its flags; 0 when the
// flags are not there or give routing entries (RFC 1701), not stepped over.
int ProtoGreHeaderLength(const DpuFrame& s);

// The frame or datagram a tunnel carries: the payload of GRE (protocol
// types 6558h, 0800h and 86DDh) and of VXLAN; not found when the frame
// ends before its first byte.
struct ProtoPath;
struct ProtoTunnel {
    bool found = false;
    uint16_t type = 0;  // PROTO_INNER_ETHERNET or the datagram's EtherType
    DpuFrame inner;     // its bytes, within the outer datagram
};
ProtoTunnel ProtoTunnelOf(const DpuFrame& f, const ProtoPath& p);
