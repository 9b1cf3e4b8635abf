// Frame classification for the traffic counts: the network header found by
// the frame layer's link walk, IPv4 (RFC 791), IPv6 with its extension
// headers (RFC 8200), and the ports of TCP (RFC 9293) and UDP (RFC 768).
#include "apps/traffic/trclass.h"

#include <cstring>

namespace {

// Ports 1024 to 65535 that count as well known (named in the definition file).
uint8_t WellKnownHigh[65536 / 8];

constexpr int kMaxExtensions = 8;

using Bytes = DpuFrame;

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

void Ipv4(const Bytes& b, int n, TrFrame* f)
{
    const uint8_t* h = b.bytes(n, 20);
    if (h == nullptr || h[0] >> 4 != 4) return;
    f->ipver = 4;
    f->hasProto = true;
    f->proto = h[9];
    f->srcIp[0] = b.be32(n + 12);
    f->dstIp[0] = b.be32(n + 16);
    const int ihl = (h[0] & 0x0F) * 4;
    const bool first = ((h[6] << 8 | h[7]) & 0x1FFF) == 0;
    if (ihl >= 20 && first && TrHasPorts(f->proto)) f->port = ServicePort(b, n + ihl);
}

void Ipv6(const Bytes& b, int n, TrFrame* f)
{
    const uint8_t* h = b.bytes(n, 40);
    if (h == nullptr || h[0] >> 4 != 6) return;
    f->ipver = 6;
    f->hasProto = true;
    f->srcIp[0] = b.be64(n + 8);
    f->srcIp[1] = b.be64(n + 16);
    f->dstIp[0] = b.be64(n + 24);
    f->dstIp[1] = b.be64(n + 32);
    uint8_t next = h[6];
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
    if (first && TrHasPorts(next)) f->port = ServicePort(b, at);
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

void TrClassifyNet(const DpuFrame& b, uint16_t type, int net, TrFrame* f)
{
    if (type == 0x0800) Ipv4(b, net, f);
    if (type == 0x86DD) Ipv6(b, net, f);
}
