// The protocol table and the walk over it: what each protocol is (its keys,
// name, how to reach the layer above, its one-line summary and its detail
// decoder) and where each layer of a frame starts. The viewer's lists and
// detail windows, Traffic's classes and the filters read the same rows; none
// keeps protocol knowledge of its own.
//
// A new protocol is one row in prototab.cpp, one decoder file and its golden
// case in tests/proto: a fixture, tshark's fields of it and a test that holds
// the two together.
#pragma once

#include <cstdint>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/protoout.h"

// How a row is found.
enum class ProtoKeyKind : uint8_t {
    None,       // ends a row's keys
    EtherType,  // the network header's EtherType (behind VLAN tags and SNAP)
    IpProto,    // the upper layer of an IPv4 or IPv6 datagram
    Port,       // a UDP or TCP port at either end
};
// Transports a Port key (or a content check) applies to.
constexpr uint8_t PROTO_OVER_UDP = 1;
constexpr uint8_t PROTO_OVER_TCP = 2;

struct ProtoKey {
    ProtoKeyKind kind = ProtoKeyKind::None;
    uint16_t value = 0;      // the EtherType, IP protocol or port
    uint8_t transports = 0;  // Port keys: PROTO_OVER_UDP | PROTO_OVER_TCP
};
constexpr int PROTO_MAXKEYS = 4;

// Where an application message was found: the transport that carried it
// (6 TCP, 17 UDP) and its ports.
struct ProtoAt {
    uint8_t transport = 0;
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    // The message's length as the UDP header gives it: more than the bytes
    // held when the frame was cut; -1 when not known (TCP). A decoder tells a
    // cut frame from a length field that runs past the message by it.
    int length = -1;
};

// One protocol. Application rows (found by port or by content) have a
// summary and a decoder over the message, that is the transport's payload;
// rows below them describe how the walk goes on.
struct Proto {
    const char* name;  // "DNS": the Protocols view's row, the list's Type, the filters
    ProtoKey keys[PROTO_MAXKEYS];
    // A content check for a message on any port (HTTP, TLS), over the
    // transports given; tried when no port key matched. NULL: none.
    uint8_t contentOver;
    bool (*looks)(const DpuFrame& msg);
    // The detail part's title ("DNS message") and the decoder that opens
    // ProtoPart::Message with it and writes the fields, one a line.
    const char* title;
    void (*decode)(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at);
    // The network view's Info text, as tshark's Info column gives it.
    void (*summary)(ProtoLine& line, const DpuFrame& msg, const ProtoAt& at);
};

// The layers of a frame as the walk found them.
struct ProtoPath {
    DpuLink link;               // the media header, VLAN tags and SNAP
    uint8_t ipver = 0;          // 4 or 6 when an IP header was read
    int net = -1;               // offset of the IP header
    int netEnd = 0;             // end of the datagram within the captured bytes
    bool hasProto = false;      // the upper-layer protocol was reached
    uint8_t proto = 0;          // the upper layer (behind IPv6 extension headers and AH)
    int upper = -1;             // offset of the upper layer, -1 when not reached
    bool firstFragment = true;  // false for a later fragment (no transport header)
    bool encrypted = false;     // the walk ended at ESP
    bool ports = false;         // srcPort and dstPort were read (TCP, UDP)
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
    int payload = -1;  // the transport's payload: offset and length
    int payloadLength = 0;
    int payloadWhole = -1;       // UDP: the payload's length by its header; -1 for TCP
    const Proto* app = nullptr;  // the application row of the payload, or NULL
};

// Walks f from its media header to its application message.
ProtoPath ProtoWalk(const DpuFrame& f);
// The same from the network header at the start of dg, a datagram of the
// EtherType given (one a tunnel carries without a media header).
ProtoPath ProtoWalkDatagram(const DpuFrame& dg, uint16_t type);
// Where the path's application message was found, for its row's decode
// and summary: the transport, the ports and the message's length.
inline ProtoAt ProtoAtOf(const ProtoPath& p)
{
    return ProtoAt{p.proto, p.srcPort, p.dstPort, p.payloadWhole};
}
// The application row of a message carried by transport between the two
// ports: a port key of either port, else a content check; NULL when none.
const Proto* ProtoAppOf(uint8_t transport, uint16_t srcPort, uint16_t dstPort, const DpuFrame& msg);
// Every application row, for the fuzz target and the tests.
const Proto* ProtoApps(int* count);
// The name of an IP protocol number ("TCP", "UDP", "ICMP", "AH", ...), NULL if not in the table.
const char* ProtoIpName(uint8_t proto);

// IPv6: the chain of extension headers of the datagram dg (the fixed header
// and the payload length's bytes) from the fixed header's next header to the
// upper layer: hop-by-hop, routing, fragment, destination options and
// authentication headers are stepped over, each only when all of it is
// there; ESP ends the walk as the upper layer 50.
struct ProtoIp6Ext {
    uint8_t type;
    int at;   // offset in the datagram
    int len;  // bytes
};
constexpr int PROTO_IP6_LISTED = 8;  // headers of a chain listed at most
struct ProtoIp6Chain {
    int count = 0;
    ProtoIp6Ext ext[PROTO_IP6_LISTED];
    bool more = false;   // more headers than listed, or more than the walk steps over
    bool cut = false;    // the datagram ends inside the header at end
    int need = 0;        // bytes of that header
    int upper = -1;      // upper layer protocol, -1 when cut or not reached
    int end = 40;        // where the upper layer starts
    int fragOffset = 0;  // of a fragment header, in units of 8 bytes
};
ProtoIp6Chain ProtoIp6ChainOf(const DpuFrame& dg);
// The same for the datagram at p, read within its payload length.
struct ProtoIp6Upper {
    int protocol;    // -1 when the datagram ends before it
    int offset;      // where it starts
    int fragOffset;  // 0 for a first fragment and for a whole datagram
};
ProtoIp6Upper ProtoIp6UpperOf(const DpuFrame& p);
