// The network view's Info text of a frame: source and destination (IPv4,
// IPv6, IPX network.node, ARP's question and answer) with ports, TCP flags and the
// ICMP type, in the manner of one line of tcpdump's output. One row per
// network protocol; an inner header is read within its outer one's length.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "NPD/DPU/dpuframe.h"
#include "NPD/DPU/dpuini.h"
#include "NPD/PROTO/proto.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvlist.h"

namespace {

// The frame whose line is being written and the protocol layer's walk of it.
DpuFrame Walked;
ProtoPath Path;

// A definition file name of the value at key (as many bytes as the field's
// key), blanks trimmed; NULL when none.
const char* NameAt(const char* field, const uint8_t* key, char (&out)[DPU_MAXDESC + 1])
{
    const int16_t id = DpuIniFindId(field);
    const _DPUDEF* def = id >= 0 ? DpuIniFindDef(id, key) : nullptr;
    if (!def) return nullptr;
    std::snprintf(out, sizeof out, "%s", def->Description);
    for (int n = int(std::strlen(out)); n > 0 && out[n - 1] == ' '; --n) out[n - 1] = 0;
    return out;
}

// The same for a one-byte value.
const char* NameOf(const char* field, uint8_t value, char (&out)[DPU_MAXDESC + 1])
{
    return NameAt(field, &value, out);
}

void Ip4Address(ProtoLine& l, const DpuFrame& f, int off)
{
    l.add("%u.%u.%u.%u", f.u8(off), f.u8(off + 1), f.u8(off + 2), f.u8(off + 3));
}

void Mac(ProtoLine& l, const DpuFrame& f, int off)
{
    const uint8_t* m = f.bytes(off, 6);
    l.add("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// TCP flags as tcpdump writes them: S F R P U E W and "." for ACK.
void TcpFlags(ProtoLine& l, uint8_t flags)
{
    static constexpr struct {
        uint8_t bit;
        char c;
    } kFlags[] = {{0x02, 'S'}, {0x01, 'F'}, {0x04, 'R'}, {0x08, 'P'},
                  {0x20, 'U'}, {0x40, 'E'}, {0x80, 'W'}, {0x10, '.'}};
    char text[9];
    int n = 0;
    for (const auto& f : kFlags)
        if (flags & f.bit) text[n++] = f.c;
    text[n] = 0;
    l.add("[%s]", n ? text : "none");
}

// The application message of a TCP or UDP segment that the protocol table
// recognises, as its row sums it up; false when there is none to show.
bool AppSummary(ProtoLine& l, const ProtoPath& path)
{
    if (!path.app || !path.app->summary || path.payloadLength <= 0) return false;
    const DpuFrame msg = Walked.slice(path.payload, path.payloadLength);
    char text[256];
    ProtoLine summary(text, sizeof text);
    path.app->summary(summary, msg, ProtoAtOf(path));
    // The row's name first, unless its summary already begins with it
    // ("DHCP Discover - ...").
    const size_t n = std::strlen(path.app->name);
    if (std::strncmp(text, path.app->name, n) == 0 && (text[n] == ' ' || text[n] == 0))
        l.add("%s", text);
    else
        l.add("%s %s", path.app->name, text);
    return true;
}

// The segment of an IPv4 or IPv6 datagram: seg holds the bytes the datagram's
// length gives it; src and dst write the two addresses.
template <typename Src, typename Dst>
void Segment(ProtoLine& l, int proto, const DpuFrame& seg, Src src, Dst dst, const ProtoPath& path)
{
    const bool ports = (proto == 6 || proto == 17) && seg.has(0, 4);
    src();
    if (ports) l.add(".%u", seg.be16(0));
    l.add(" > ");
    dst();
    if (ports) l.add(".%u", seg.be16(2));
    l.add(": ");
    char name[DPU_MAXDESC + 1];
    if (AppSummary(l, path)) return;
    if (proto == 6) {
        if (!seg.has(0, 14)) {
            l.add("TCP %s", PROTO_ENDMARK);
            return;
        }
        const int doff = seg.u8(12) >> 4;
        l.add("TCP ");
        TcpFlags(l, seg.u8(13));
        l.add(" seq %u", seg.be32(4));
        if (seg.u8(13) & 0x10) l.add(" ack %u", seg.be32(8));
        if (seg.has(14, 2)) l.add(" win %u", seg.be16(14));
        if (doff >= 5) l.add(" len %d", seg.size() > doff * 4 ? seg.size() - doff * 4 : 0);
    } else if (proto == 17) {
        if (!seg.has(4, 2)) {
            l.add("UDP %s", PROTO_ENDMARK);
            return;
        }
        l.add("UDP len %d", seg.be16(4) >= 8 ? seg.be16(4) - 8 : 0);
    } else if (proto == 1) {
        if (!seg.has(0, 1)) {
            l.add("ICMP %s", PROTO_ENDMARK);
            return;
        }
        const char* type = NameOf("ICMPTYPE", seg.u8(0), name);
        if (type)
            l.add("ICMP %s", type);
        else
            l.add("ICMP type %u", seg.u8(0));
        if (seg.has(1, 1) && seg.u8(1)) l.add(" code %u", seg.u8(1));
        if ((seg.u8(0) == 0 || seg.u8(0) == 8) && seg.has(4, 4))
            l.add(" id %u seq %u", seg.be16(4), seg.be16(6));
    } else if (proto == 58) {
        if (!seg.has(0, 1)) {
            l.add("ICMP6 %s", PROTO_ENDMARK);
            return;
        }
        const uint8_t type = seg.u8(0);
        const char* t = NameOf("ICMP6TYPE", type, name);
        if (t)
            l.add("ICMP6 %s", t);
        else
            l.add("ICMP6 type %u", type);
        if ((type == 128 || type == 129) && seg.has(4, 4))
            l.add(" id %u seq %u", seg.be16(4), seg.be16(6));
        if ((type == 135 || type == 136) && seg.has(8, 16)) {
            char target[48];
            ProtoFormatIp6(target, seg.bytes(8, 16));
            l.add(type == 135 ? " who has %s" : " tgt is %s", target);
        }
    } else {
        const char* p = NameOf("IPPROT", uint8_t(proto), name);
        if (p)
            l.add("%s", p);
        else
            l.add("proto %d", proto);
        l.add(" len %d", seg.size());
    }
}

void Ip4(ProtoLine& l, const DpuFrame& p)
{
    if (!p.has(0, 20)) {
        l.add("IP %s", PROTO_ENDMARK);
        return;
    }
    const int ihl = (p.u8(0) & 0x0F) * 4;
    const int total = p.be16(2);
    if (ihl < 20 || total < ihl) {
        Ip4Address(l, p, 12);
        l.add(" > ");
        Ip4Address(l, p, 16);
        l.add(": IP header %d total %d %s", ihl, total, PROTO_BADMARK);
        return;
    }
    const int frag = p.be16(6) & 0x1FFF;
    const DpuFrame seg = p.slice(ihl, total - ihl);
    if (frag) {
        Ip4Address(l, p, 12);
        l.add(" > ");
        Ip4Address(l, p, 16);
        l.add(": frag id %u off %d len %d", p.be16(4), frag * 8, seg.size());
        return;
    }
    Segment(
        l, p.u8(9), seg, [&] { Ip4Address(l, p, 12); }, [&] { Ip4Address(l, p, 16); }, Path);
}

void Ip6Address(ProtoLine& l, const DpuFrame& f, int off)
{
    char text[48];
    ProtoFormatIp6(text, f.bytes(off, 16));
    l.add("%s", text);
}

void Ip6(ProtoLine& l, const DpuFrame& p)
{
    if (!p.has(0, 40)) {
        l.add("IP6 %s", PROTO_ENDMARK);
        return;
    }
    // The upper layer within the payload length, past the extension headers.
    const ProtoIp6Upper up = ProtoIp6UpperOf(p);
    const DpuFrame dg = p.slice(0, 40 + p.be16(4));
    if (up.protocol < 0 || up.fragOffset) {
        Ip6Address(l, p, 8);
        l.add(" > ");
        Ip6Address(l, p, 24);
        if (up.protocol < 0)
            l.add(": IP6 %s", PROTO_ENDMARK);
        else
            l.add(": frag off %d len %d", up.fragOffset * 8, dg.size() - up.offset);
        return;
    }
    Segment(
        l, up.protocol, dg.from(up.offset), [&] { Ip6Address(l, p, 8); },
        [&] { Ip6Address(l, p, 24); }, Path);
}

void Arp(ProtoLine& l, const DpuFrame& p)
{
    // Ethernet and IPv4 only: hardware type 1, protocol 0x0800, lengths 6 and 4.
    if (!p.has(0, 28) || p.be16(0) != 1 || p.be16(2) != 0x0800 || p.u8(4) != 6 || p.u8(5) != 4) {
        l.add(p.has(0, 8) ? "ARP op %u" : "ARP", p.be16(6));
        if (!p.has(0, 8)) l.add(" %s", PROTO_ENDMARK);
        return;
    }
    switch (p.be16(6)) {
        case 1:
            l.add("ARP who-has ");
            Ip4Address(l, p, 24);
            l.add(" tell ");
            Ip4Address(l, p, 14);
            break;
        case 2:
            l.add("ARP ");
            Ip4Address(l, p, 14);
            l.add(" is-at ");
            Mac(l, p, 8);
            break;
        case 3:
            l.add("RARP who-is ");
            Mac(l, p, 18);
            l.add(" tell ");
            Mac(l, p, 8);
            break;
        case 4:
            l.add("RARP ");
            Mac(l, p, 18);
            l.add(" at ");
            Ip4Address(l, p, 24);
            break;
        default:
            l.add("ARP op %u", p.be16(6));
    }
}

void IpxAddress(ProtoLine& l, const DpuFrame& p, int off)
{
    const uint8_t* n = p.bytes(off + 4, 6);
    l.add("%08x.%02x%02x%02x%02x%02x%02x.%04x", p.be32(off), n[0], n[1], n[2], n[3], n[4], n[5],
          p.be16(off + 10));
}

void Ipx(ProtoLine& l, const DpuFrame& p)
{
    if (!p.has(0, 30)) {
        l.add("IPX %s", PROTO_ENDMARK);
        return;
    }
    IpxAddress(l, p, 18);
    l.add(" > ");
    IpxAddress(l, p, 6);
    l.add(": IPX type %u len %u", p.u8(5), p.be16(2));
}

struct NetRow {
    uint16_t type;
    void (*info)(ProtoLine&, const DpuFrame&);
};
// By the EtherType of the network header (behind VLAN tags and SNAP).
constexpr NetRow kNetRows[] = {
    {0x0800, Ip4}, {0x86DD, Ip6}, {0x0806, Arp}, {0x8035, Arp}, {0x8137, Ipx},
};

}  // namespace

void FvNetInfo(const uint8_t* data, int caplen, char* out, int size)
{
    ProtoLine l(out, size);
    const DpuFrame f(data, caplen);
    Walked = f;
    Path = ProtoWalk(f);
    const DpuLink link = Path.link;
    for (int t = 0; t < link.tags; t++) l.add("vlan %d ", link.tag[t].vlan());
    const DpuFrame net = f.from(link.net);
    for (const NetRow& r : kNetRows) {
        if (r.type == link.type && link.type >= DPU_MINETHERTYPE) {
            r.info(l, net);
            return;
        }
    }
    // Novell's raw 802.3: the IPX datagram right after the length field.
    if (link.llc >= 0 && !link.snap && f.u8(link.llc) == 0xFF && f.u8(link.llc + 1) == 0xFF) {
        Ipx(l, f.from(link.llc));
        return;
    }
    // Other EtherTypes by their name in the definition file.
    const uint8_t type[2] = {uint8_t(link.type >> 8), uint8_t(link.type)};
    char name[DPU_MAXDESC + 1];
    if (link.type >= DPU_MINETHERTYPE && NameAt("HDRTYPE", type, name))
        l.add("%s len %d", name, net.size());
    else if (link.type >= DPU_MINETHERTYPE)
        l.add("type %04x len %d", link.type, net.size());
    else if (f.has(link.typeOffset, 2))
        l.add("802.3 len %d", link.type);
}
