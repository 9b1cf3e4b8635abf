// Frames and datagrams carried inside others: an ICMP error's invoking
// datagram (RFC 792, RFC 4443) and a tunnel's frame (GRE, RFC 2784; VXLAN,
// RFC 7348), summed up in a few lines below their carrier's fields.
#include "NPD/PROTO/proto.h"
#include "NPD/PROTO/protodec.h"
#include "NPD/PROTO/vxlan.h"

namespace {

constexpr int kIp4Header = 20, kIp6Header = 40;
constexpr uint8_t kIcmp = 1, kTcp = 6, kUdp = 17, kGre = 47, kIcmp6 = 58;
constexpr int kVxlanHeader = 8;

// The upper layer of an inner datagram: its protocol, then the ports of TCP
// and UDP or the type and code of ICMP, from seg (its first bytes).
void Upper(ProtoOut& o, int proto, const DpuFrame& seg)
{
    o.printf("\n       Prot=%3d", proto);
    if (const char* name = ProtoIpName(uint8_t(proto))) o.printf(" (%s)", name);
    ProtoOut u(o.sink(), seg);
    if (proto == kTcp || proto == kUdp) {
        u.at(0, 2, ", Src Port=%5u", unsigned(seg.be16(0)));
        u.at(2, 2, ", Dest Port=%5u", unsigned(seg.be16(2)));
    } else if (proto == kIcmp || proto == kIcmp6) {
        u.at(0, 1, ", Type=%3u", unsigned(seg.u8(0)));
        u.at(1, 1, ", Code=%3u", unsigned(seg.u8(1)));
    }
}

void Ip4(ProtoOut& o, const DpuFrame& dg)
{
    const DpuFrame& p = o.frame();
    o.text("\nInner: IPSrc=");
    o.at(12, 4, "%d.%d.%d.%d", p.u8(12), p.u8(13), p.u8(14), p.u8(15));
    o.text(", IPDest=");
    o.at(16, 4, "%d.%d.%d.%d", p.u8(16), p.u8(17), p.u8(18), p.u8(19));
    if (!o.need(0, 1)) return;
    const int ihl = (p.u8(0) & 0x0F) * 4;
    if (ihl < kIp4Header) {
        o.printf("\n       IHL=%2d", ihl / 4);
        o.check(true);
        return;
    }
    if (!o.need(6, 4)) return;
    const int offs = p.be16(6) & 0x1FFF;
    if (offs) {
        o.printf("\n       Prot=%3d, Offs=%4d", p.u8(9), offs);
        return;
    }
    // The upper layer is read within the inner datagram's total length (to
    // the carrier's end when it is 0).
    const int total = dg.be16(2) ? dg.be16(2) : dg.size();
    Upper(o, p.u8(9), dg.slice(ihl, total - ihl));
}

void Ip6(ProtoOut& o, const DpuFrame& dg)
{
    o.text("\nInner: Src = ");
    o.ip6(8);
    o.text("\n       Dest= ");
    o.ip6(24);
    if (o.ended()) return;
    const ProtoIp6Upper up = ProtoIp6UpperOf(dg);
    if (up.protocol < 0) {
        o.text("\n       Prot=");
        o.need(dg.size(), 1);  // the chain of extension headers is cut here
        return;
    }
    if (up.fragOffset) {
        o.printf("\n       Prot=%3d, Offs=%4d", up.protocol, up.fragOffset);
        return;
    }
    Upper(o, up.protocol, dg.slice(0, kIp6Header + dg.be16(4)).from(up.offset));
}

void Datagram(ProtoOut& carrier, const DpuFrame& dg, uint16_t type)
{
    ProtoOut o(carrier.sink(), dg);
    if (type == 0x86DD) {
        Ip6(o, dg);
    } else if (type == 0x0800) {
        Ip4(o, dg);
    }
}

}  // namespace

void ProtoInnerLines(ProtoOut& o, int at, uint16_t type)
{
    if (o.ended()) return;
    const DpuFrame inner = o.frame().from(at);
    if (type != PROTO_INNER_ETHERNET) {
        Datagram(o, inner, type);
        return;
    }
    ProtoOut e(o.sink(), inner);
    e.text("\nInner: ");
    if (!e.need(0, 12)) return;
    const uint8_t* m = inner.bytes(0, 12);
    e.printf("%02x:%02x:%02x:%02x:%02x:%02x > %02x:%02x:%02x:%02x:%02x:%02x", m[6], m[7], m[8],
             m[9], m[10], m[11], m[0], m[1], m[2], m[3], m[4], m[5]);
    const DpuLink l = DpuLinkWalk(inner, EthHdrInfo);
    if (l.tags) e.printf(", VLAN=%d", l.tag[0].vlan());
    e.at(l.typeOffset, 2, ", Type=%04xh", unsigned(l.type));
    if (!e.ended() && !l.snap && l.type >= DPU_MINETHERTYPE) Datagram(e, inner.from(l.net), l.type);
}

ProtoTunnel ProtoTunnelOf(const DpuFrame& f, const ProtoPath& p)
{
    ProtoTunnel t;
    if (p.proto == kGre && p.upper >= 0 && p.firstFragment) {
        const DpuFrame gre = f.slice(p.upper, p.netEnd - p.upper);
        const int hl = ProtoGreHeaderLength(gre);
        const uint16_t type = gre.be16(2);
        if (hl > 0 && gre.size() > hl &&
            (type == PROTO_INNER_ETHERNET || type == 0x0800 || type == 0x86DD)) {
            t.found = true;
            t.type = type;
            t.inner = gre.from(hl);
        }
    } else if (p.app && p.app->decode == VxlanDecode && p.payloadLength > kVxlanHeader) {
        t.found = true;
        t.type = PROTO_INNER_ETHERNET;
        t.inner = f.slice(p.payload + kVxlanHeader, p.payloadLength - kVxlanHeader);
    }
    return t;
}
