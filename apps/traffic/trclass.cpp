// Frame classification for the traffic counts: Ethernet II and 802.3 media
// headers with VLAN tags, IPv4 (RFC 791), IPv6 with its extension headers
// (RFC 8200), and the ports of TCP (RFC 9293) and UDP (RFC 768).
#include "apps/traffic/trclass.h"

#include <cstring>

namespace {

// Ports 1024 to 65535 that count as well known (named in the definition file).
uint8_t WellKnownHigh[65536 / 8];

// Bounds-checked reads over the captured bytes.
struct Bytes {
    const uint8_t* p;
    int n;
    bool has(int off, int len) const { return off >= 0 && len >= 0 && off <= n && len <= n - off; }
    uint8_t u8(int off) const { return has(off, 1) ? p[off] : 0; }
    uint16_t be16(int off) const { return has(off, 2) ? uint16_t(p[off] << 8 | p[off + 1]) : 0; }
};

constexpr int kTypeOffset = 12;
constexpr int kMaxTags = 4;
constexpr int kMaxExtensions = 8;

// The EtherType behind up to four VLAN tags, or an 802.3 frame's LLC header
// (its SNAP EtherType when it has one); *net is where the network header starts.
TrFrame::Link LinkOf(const Bytes& b, uint16_t* type, int* net)
{
    int at = kTypeOffset;
    for (int tags = 0; tags < kMaxTags && b.has(at, 4); ++tags, at += 4) {
        const uint16_t t = b.be16(at);
        if (t != 0x8100 && t != 0x88A8) break;
    }
    if (!b.has(at, 2)) return TrFrame::CUT;
    *type = b.be16(at);
    *net = at + 2;
    if (*type >= 0x0600) return TrFrame::ETHERTYPE;
    // 802.2 SNAP with an EtherType organisation code: AA AA 03 00 00 00 type.
    const int llc = at + 2;
    if (b.has(llc, 8) && b.u8(llc) == 0xAA && b.u8(llc + 1) == 0xAA && b.u8(llc + 2) == 0x03 &&
        b.u8(llc + 3) == 0 && b.u8(llc + 4) == 0 && b.u8(llc + 5) == 0) {
        *type = b.be16(llc + 6);
        *net = llc + 8;
        return TrFrame::ETHERTYPE;
    }
    return TrFrame::LLC;
}

// The service port of the ports at off, when the segment holds them.
uint32_t ServicePort(const Bytes& b, int off)
{
    if (!b.has(off, 4)) return TR_NOPORT;
    const uint16_t src = b.be16(off), dst = b.be16(off + 2);
    const bool s = TrClassWellKnown(src), d = TrClassWellKnown(dst);
    if (s && d) return src < dst ? src : dst;
    if (s) return src;
    if (d) return dst;
    return TR_OTHERPORT;
}

bool HasPorts(uint8_t proto) { return proto == 6 || proto == 17; }

void Ipv4(const Bytes& b, int n, TrFrame* f)
{
    if (!b.has(n, 20) || b.u8(n) >> 4 != 4) return;
    f->ipver = 4;
    f->hasProto = true;
    f->proto = b.u8(n + 9);
    std::memcpy(f->srcIp, b.p + n + 12, 4);
    std::memcpy(f->dstIp, b.p + n + 16, 4);
    const int ihl = (b.u8(n) & 0x0F) * 4;
    const bool first = (b.be16(n + 6) & 0x1FFF) == 0;
    if (ihl >= 20 && first && HasPorts(f->proto)) f->port = ServicePort(b, n + ihl);
}

void Ipv6(const Bytes& b, int n, TrFrame* f)
{
    if (!b.has(n, 40) || b.u8(n) >> 4 != 6) return;
    f->ipver = 6;
    f->hasProto = true;
    std::memcpy(f->srcIp, b.p + n + 8, 16);
    std::memcpy(f->dstIp, b.p + n + 24, 16);
    uint8_t next = b.u8(n + 6);
    int at = n + 40;
    bool first = true;
    // Hop-by-hop, routing, fragment, destination options and authentication
    // headers are stepped over to the upper layer, as far as the frame goes.
    for (int i = 0; i < kMaxExtensions; ++i) {
        if (next == 0 || next == 43 || next == 60) {
            if (!b.has(at, 2)) break;
            const int len = (b.u8(at + 1) + 1) * 8;
            next = b.u8(at);
            at += len;
        } else if (next == 44) {
            if (!b.has(at, 8)) break;
            if ((b.be16(at + 2) & 0xFFF8) != 0) first = false;
            next = b.u8(at);
            at += 8;
        } else if (next == 51) {
            if (!b.has(at, 2)) break;
            const int len = (b.u8(at + 1) + 2) * 4;
            next = b.u8(at);
            at += len;
        } else {
            break;
        }
    }
    f->proto = next;
    if (first && HasPorts(next)) f->port = ServicePort(b, at);
}

}  // namespace

void TrClassSetWellKnown(uint16_t port)
{
    WellKnownHigh[port >> 3] = static_cast<uint8_t>(WellKnownHigh[port >> 3] | 1u << (port & 7));
}

void TrClassClearWellKnown() { std::memset(WellKnownHigh, 0, sizeof WellKnownHigh); }

bool TrClassWellKnown(uint16_t port)
{
    return port < 1024 || (WellKnownHigh[port >> 3] >> (port & 7) & 1) != 0;
}

void TrClassify(const uint8_t* data, int len, TrFrame* f)
{
    *f = TrFrame{};
    f->port = TR_NOPORT;
    const Bytes b{data, data != nullptr && len > 0 ? len : 0};
    if (b.has(0, 12)) {
        f->macs = true;
        std::memcpy(f->dstMac, b.p, 6);
        std::memcpy(f->srcMac, b.p + 6, 6);
    }
    int net = 0;
    f->link = LinkOf(b, &f->type, &net);
    if (f->link != TrFrame::ETHERTYPE) return;
    if (f->type == 0x0800) Ipv4(b, net, f);
    if (f->type == 0x86DD) Ipv6(b, net, f);
}
