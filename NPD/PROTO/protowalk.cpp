// The walk from a frame's media header to its application message: IPv4
// (RFC 791), IPv6 with its extension headers (RFC 8200) and the
// authentication header (RFC 4302), ending at ESP (RFC 4303); the ports of
// TCP (RFC 9293) and UDP (RFC 768); the application row by port or content.
#include "NPD/PROTO/proto.h"

namespace {

constexpr int kIp6Fixed = 40;
constexpr int kMaxExtensions = 32;  // extension headers walked at most
constexpr uint8_t kHopByHop = 0, kRouting = 43, kFragment = 44, kEsp = 50, kAh = 51, kDestOpts = 60;
constexpr uint8_t kTcp = 6, kUdp = 17;

bool IsExtension(uint8_t type)
{
    return type == kHopByHop || type == kRouting || type == kFragment || type == kDestOpts ||
           type == kAh;
}

// An IPv4 datagram: header, upper layer and the datagram's end. A total
// length of 0 (a frame of segmentation offload) runs to the frame's end.
void Ipv4(const DpuFrame& f, ProtoPath& p)
{
    const DpuFrame dg = f.from(p.net);
    if (!dg.has(0, 20) || dg.u8(0) >> 4 != 4) return;
    p.ipver = 4;
    p.hasProto = true;
    p.proto = dg.u8(9);
    const int ihl = (dg.u8(0) & 0x0F) * 4;
    const int total = dg.be16(2) ? dg.be16(2) : dg.size();
    p.netEnd = p.net + (total < dg.size() ? total : dg.size());
    p.firstFragment = (dg.be16(6) & 0x1FFF) == 0;
    if (ihl >= 20 && total >= ihl) p.upper = p.net + ihl;
}

void Ipv6(const DpuFrame& f, ProtoPath& p)
{
    const DpuFrame whole = f.from(p.net);
    if (!whole.has(0, kIp6Fixed) || whole.u8(0) >> 4 != 6) return;
    p.ipver = 6;
    p.netEnd = p.net + whole.slice(0, kIp6Fixed + whole.be16(4)).size();
    const ProtoIp6Upper up = ProtoIp6UpperOf(whole);
    if (up.protocol < 0) return;
    p.hasProto = true;
    p.proto = uint8_t(up.protocol);
    p.firstFragment = up.fragOffset == 0;
    p.encrypted = up.protocol == kEsp;
    if (!p.encrypted) p.upper = p.net + up.offset;
}

// Where the datagram ends by its length field: past the captured bytes when
// the frame was cut. An IPv4 total length of 0 runs to the frame's end.
int WireEnd(const DpuFrame& f, const ProtoPath& p)
{
    if (p.ipver == 4) return f.be16(p.net + 2) ? p.net + f.be16(p.net + 2) : f.size();
    return p.net + kIp6Fixed + f.be16(p.net + 4);
}

// The ports and payload of a TCP or UDP segment within the datagram.
void Transport(const DpuFrame& f, ProtoPath& p)
{
    if (p.upper < 0 || !p.firstFragment || (p.proto != kTcp && p.proto != kUdp)) return;
    const DpuFrame seg = f.slice(p.upper, p.netEnd - p.upper);
    if (!seg.has(0, 4)) return;
    p.ports = true;
    p.srcPort = seg.be16(0);
    p.dstPort = seg.be16(2);
    int header = 0, end = seg.size();
    if (p.proto == kTcp) {
        if (!seg.has(12, 1)) return;
        header = (seg.u8(12) >> 4) * 4;
        if (header < 20) return;
    } else {
        if (!seg.has(4, 2)) return;
        header = 8;
        const int len = seg.be16(4);
        if (len < header) return;
        if (len < end) end = len;
        p.payloadWhole = len - header;
    }
    if (header > end) return;
    p.payload = p.upper + header;
    p.payloadLength = end - header;
    // A segment without data on the wire (a SYN, a bare ACK) carries no
    // message; one whose data the capture cut off still names its row.
    const bool data = p.proto == kUdp ? p.payloadWhole > 0 : WireEnd(f, p) > p.payload;
    if (data)
        p.app = ProtoAppOf(p.proto, p.srcPort, p.dstPort, f.slice(p.payload, p.payloadLength));
}

}  // namespace

namespace {

// The length of the extension header of type next at at: the bytes a walk
// steps over, or 0 when the datagram ends inside it (need says how many
// bytes it would take).
int ExtensionLength(const DpuFrame& dg, int at, uint8_t next, int* need)
{
    *need = next == kFragment    ? 8
            : !dg.has(at + 1, 1) ? 2
            : next == kAh        ? (dg.u8(at + 1) + 2) * 4
                                 : (dg.u8(at + 1) + 1) * 8;
    return dg.has(at, *need) ? *need : 0;
}

}  // namespace

ProtoIp6Chain ProtoIp6ChainOf(const DpuFrame& dg)
{
    ProtoIp6Chain w;
    if (!dg.has(6, 1)) {
        w.cut = true;
        w.need = 1;
        w.end = 6;
        return w;
    }
    uint8_t next = dg.u8(6);
    int at = kIp6Fixed;
    for (int n = 0; IsExtension(next); n++) {
        w.end = at;
        if (n == kMaxExtensions) {
            w.more = true;  // the upper layer stays unknown
            return w;
        }
        // A header is listed and stepped over only when it is all there.
        if (ExtensionLength(dg, at, next, &w.need) == 0) {
            w.cut = true;
            return w;
        }
        if (next == kFragment) w.fragOffset = dg.be16(at + 2) >> 3;
        if (w.count < PROTO_IP6_LISTED)
            w.ext[w.count++] = ProtoIp6Ext{next, at, w.need};
        else
            w.more = true;
        next = dg.u8(at);
        at += w.need;
    }
    w.upper = next;
    w.end = at;
    return w;
}

// The same walk as the chain's, without listing the headers: it runs for
// every IPv6 frame that Traffic counts.
ProtoIp6Upper ProtoIp6UpperOf(const DpuFrame& p)
{
    const DpuFrame dg = p.slice(0, kIp6Fixed + p.be16(4));
    ProtoIp6Upper up{-1, kIp6Fixed, 0};
    if (!dg.has(6, 1)) return up;
    uint8_t next = dg.u8(6);
    int at = kIp6Fixed;
    for (int n = 0; IsExtension(next); n++) {
        int need = 0;
        if (n == kMaxExtensions || ExtensionLength(dg, at, next, &need) == 0) {
            up.offset = at;
            return up;
        }
        if (next == kFragment) up.fragOffset = dg.be16(at + 2) >> 3;
        next = dg.u8(at);
        at += need;
    }
    up.protocol = next;
    up.offset = at;
    return up;
}

namespace {

// From the network header at p.link.net on.
void Net(const DpuFrame& f, ProtoPath& p)
{
    p.net = p.link.net;
    if (p.link.type == 0x0800)
        Ipv4(f, p);
    else if (p.link.type == 0x86DD)
        Ipv6(f, p);
    if (p.ipver == 0) {
        p.net = -1;
        return;
    }
    Transport(f, p);
}

}  // namespace

ProtoPath ProtoWalk(const DpuFrame& f)
{
    ProtoPath p;
    p.link = DpuLinkOf(f);
    if (f.has(p.link.typeOffset, 2)) Net(f, p);
    return p;
}

ProtoPath ProtoWalkDatagram(const DpuFrame& dg, uint16_t type)
{
    ProtoPath p;
    p.link.type = type;
    p.link.typeOffset = -1;  // no type field in the bytes
    Net(dg, p);
    return p;
}
