// IPv6 datagram header (RFC 8200) and its extension headers: hop-by-hop and
// destination options, routing, fragment and authentication (RFC 4302), as
// the protocol layer's walk finds them.
#include <cstdio>
#include <cstring>

#include "NPD/DPU/dpuini.h"
#include "NPD/PROTO/proto.h"
#include "NPD/PROTO/protodec.h"

namespace {

constexpr int kFixed = 40;
constexpr uint8_t kHopByHop = 0, kRouting = 43, kDestOpts = 60, kAh = 51;

// The datagram: the fixed header and the payload length's bytes.
DpuFrame Datagram(const DpuFrame& p)
{
    return p.slice(0, kFixed + p.be16(4));
}

// One extension header of the list, as text.
void ExtText(char* out, size_t size, const DpuFrame& dg, const ProtoIp6Ext& e)
{
    switch (e.type) {
        case kHopByHop:
            std::snprintf(out, size, " HbH(%d)", e.len);
            break;
        case kDestOpts:
            std::snprintf(out, size, " Dst(%d)", e.len);
            break;
        case kAh:
            std::snprintf(out, size, " AH(%d, SPI=%08xh)", e.len, unsigned(dg.be32(e.at + 4)));
            break;
        case kRouting:
            std::snprintf(out, size, " Rt(%d, Type=%d, Left=%d)", e.len, dg.u8(e.at + 2),
                          dg.u8(e.at + 3));
            break;
        default:
            std::snprintf(out, size, " Frag(Offs=%4d, M=%d, Id=%08xh)", dg.be16(e.at + 2) >> 3,
                          dg.u8(e.at + 3) & 1, unsigned(dg.be32(e.at + 4)));
            break;
    }
}

// The name of a well-known multicast address from the definition file. Its
// key is the address's first two and last four bytes, the bytes between zero;
// a solicited-node address (ff02::1:ffXX:XXXX) is looked up with its last
// three bytes zero.
const char* MulticastName(const uint8_t* a)
{
    if (a[0] != 0xFF) return nullptr;
    static const uint8_t solicited[12] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    uint8_t key[6] = {a[0], a[1], a[12], a[13], a[14], a[15]};
    if (std::memcmp(a, solicited, sizeof solicited) == 0 && a[12] == 0xFF) {
        key[3] = key[4] = key[5] = 0;
    } else {
        for (int k = 2; k < 12; k++)
            if (a[k]) return nullptr;
    }
    const _DPUDEF* def = DpuIniFindDef(DpuIniFindId("IP6MCAST"), key);
    return def ? def->Description : nullptr;
}

}  // namespace

int ProtoIp6Protocol(const DpuFrame& p)
{
    return ProtoIp6ChainOf(Datagram(p)).upper;
}

void ProtoDecodeIp6(ProtoDetail& d, const DpuFrame& p)
{
    const int plen = p.be16(4);
    ProtoOut o(*d.sink, p);
    o.text("\nDgram: Ver= ");
    o.at(0, 1, "%2d", p.u8(0) >> 4);
    o.text(" , TC=");
    if (o.need(0, 2)) o.bits(p.be16(0) >> 4 & 0xFF, 8);
    o.text("b, Flow=");
    o.at(1, 3, "%05xh", unsigned(p.be32(0) & 0xFFFFF));
    o.text(", PLen= ");
    o.at(4, 2, "%4d", plen);
    o.text("\n       Next=");
    o.at(6, 1, "%3d", p.u8(6));
    o.text(" , HopLim=");
    o.at(7, 1, "%3d", p.u8(7));
    o.text("\n       Src = ");
    o.ip6(8);
    o.text("\n       Dest= ");
    o.ip6(24);
    if (!o.ended()) {
        char name[DPU_MAXDESC + 1];
        if (const char* n = MulticastName(p.bytes(24, 16))) {
            std::snprintf(name, sizeof name, "%s", n);
            for (size_t k = std::strlen(name); k > 0 && name[k - 1] == ' '; k--) name[k - 1] = 0;
            o.printf(" (%s)", name);
        }
    }

    // The extension headers, read within the payload length.
    const DpuFrame dg = Datagram(p);
    const ProtoIp6Chain w = ProtoIp6ChainOf(dg);
    if (!o.ended()) {
        ProtoOut x(*d.sink, dg);
        x.text("\n       Ext:");
        if (w.count == 0 && !w.cut) x.text(" none");
        size_t room = PROTO_LINEWIDTH - 12 - 10;  // after "       Ext:", before ", Prot=nnn"
        for (int k = 0; k < w.count; k++) {
            char item[64];
            ExtText(item, sizeof item, dg, w.ext[k]);
            if (std::strlen(item) > room) {
                x.text(" ..");
                room = 0;
                break;
            }
            x.text(item);
            room -= std::strlen(item);
        }
        if (w.more && room > 0) x.text(" ..");
        if (w.cut)
            x.need(w.end, w.need);  // marks where the datagram ends
        else if (w.upper >= 0)
            x.printf(", Prot=%3d", w.upper);
    }
    d.sink->label(w.upper < 0 ? kFixed : w.end);

    int v = w.end;
    // Only the first fragment carries the upper layer's header.
    const ProtoSegment* seg = w.upper < 0 ? nullptr : ProtoSegmentOf(unsigned(w.upper), 6);
    if (seg && !o.ended() && w.fragOffset == 0)
        v += ProtoDecodeSegment(*d.sink, *seg, dg.from(w.end));
    d.dataStart = v;
    d.dataEnd = kFixed + plen;
}
