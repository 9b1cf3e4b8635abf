// The network view's line of a frame: source and destination (IPv4, IPv6,
// IPX network.node, ARP's question and answer) with ports, TCP flags, the
// ICMP type and the datagram an ICMP error quotes, IGMP, an application
// row's summary, and a tunnel's inner frame after its outer line, in the
// manner of one line of tcpdump's output. The rows of the protocol table
// say which line a frame gets; an inner header is read within its outer
// one's length.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "NPD/DPU/dpuframe.h"
#include "NPD/DPU/dpuini.h"
#include "NPD/PROTO/proto.h"
#include "NPD/PROTO/protodec.h"
#include "NPD/PROTO/protonames.h"

namespace {

// The frame whose line is being written and the protocol layer's walk of
// it; for a tunnel's inner frame, the inner one while its line is written.
DpuFrame Walked;
ProtoPath Path;
// Tunnels inside tunnels are followed this deep at most, so that a crafted
// frame of GRE in GRE cannot recurse without end.
constexpr int kMaxNesting = 3;
int Depth = 0;
bool Names = false;  // addresses by the names learnt from DNS answers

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
    if (const char* name = Names && f.has(off, 4) ? ProtoNameOfIp4(f.be32(off)) : nullptr) {
        l.add("%s", name);
        return;
    }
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

void Ip6Address(ProtoLine& l, const DpuFrame& f, int off)
{
    if (const char* name = Names && f.has(off, 16) ? ProtoNameOfIp6(f.bytes(off, 16)) : nullptr) {
        l.add("%s", name);
        return;
    }
    char text[48];
    ProtoFormatIp6(text, f.bytes(off, 16));
    l.add("%s", text);
}

// The datagram an ICMP error quotes, as "src.port > dst.port proto" (the
// ports of TCP and UDP), read within the bytes the error holds.
void Invoking(ProtoLine& l, const DpuFrame& dg, bool v6)
{
    const int header = v6 ? 40 : 20;
    if (!dg.has(0, header)) {
        l.add("%s", PROTO_ENDMARK);
        return;
    }
    int proto = dg.u8(9), at = (dg.u8(0) & 0x0F) * 4;
    bool first = (dg.be16(6) & 0x1FFF) == 0;
    if (v6) {
        const ProtoIp6Upper up = ProtoIp6UpperOf(dg);
        proto = up.protocol;
        at = up.offset;
        first = up.fragOffset == 0;
    } else if (at < header) {
        proto = -1;
    }
    const DpuFrame seg = dg.from(at);
    const bool ports = first && (proto == 6 || proto == 17) && seg.has(0, 4);
    if (v6)
        Ip6Address(l, dg, 8);
    else
        Ip4Address(l, dg, 12);
    if (ports) l.add(".%u", seg.be16(0));
    l.add(" > ");
    if (v6)
        Ip6Address(l, dg, 24);
    else
        Ip4Address(l, dg, 16);
    if (ports) l.add(".%u", seg.be16(2));
    const char* name = proto >= 0 ? ProtoIpName(uint8_t(proto)) : nullptr;
    if (name)
        l.add(" %s", name);
    else if (proto >= 0)
        l.add(" proto %d", proto);
    else
        l.add(" %s", PROTO_ENDMARK);
}

// The protocol and port an unreachable error names, as tcpdump does:
// "udp port 33434", "protocol 47"; false when the quoted datagram does not
// hold them.
bool UnreachablePort(ProtoLine& l, const DpuFrame& dg, bool v6, bool port)
{
    int proto = dg.u8(9), at = (dg.u8(0) & 0x0F) * 4;
    if (v6) {
        const ProtoIp6Upper up = ProtoIp6UpperOf(dg);
        proto = up.protocol;
        at = up.offset;
    }
    if (!dg.has(0, v6 ? 40 : 20) || proto < 0) return false;
    if (!port) {
        l.add(" protocol %d", proto);
        return true;
    }
    if ((proto != 6 && proto != 17) || !dg.has(at + 2, 2)) return false;
    l.add(" %s port %u", proto == 6 ? "tcp" : "udp", dg.be16(at + 2));
    return true;
}

// ICMP as tcpdump writes it: the type by name, an error with what it
// names of the datagram it quotes, which follows after ", for".
}  // namespace

void ProtoLineIcmp(ProtoLine& l, const DpuFrame& seg)
{
    char name[DPU_MAXDESC + 1];
    if (!seg.has(0, 2)) {
        l.add("ICMP %s", PROTO_ENDMARK);
        return;
    }
    const uint8_t type = seg.u8(0), code = seg.u8(1);
    const DpuFrame dg = seg.from(8);
    const bool quoted = dg.has(0, 20);
    auto dst = [&] {
        l.add(" ");
        Ip4Address(l, dg, 16);
    };
    bool named = false;  // the line names the quoted datagram's protocol and port
    if (type == 3 && quoted) {
        l.add("ICMP");
        if (code == 0 || code == 1) {
            l.add(code ? " host" : " net");
            dst();
            l.add(" unreachable");
        } else if (code == 2 || code == 3) {
            dst();
            named = UnreachablePort(l, dg, false, code == 3);
            l.add(" unreachable");
        } else if (code == 4) {
            dst();
            l.add(" unreachable - need to frag");
            if (seg.be16(6)) l.add(" (mtu %u)", seg.be16(6));
        } else {
            dst();
            l.add(" unreachable code %u", code);
        }
    } else if (type == 11) {
        l.add(code == 0   ? "ICMP time exceeded in-transit"
              : code == 1 ? "ICMP ip reassembly time exceeded"
                          : "ICMP time exceeded code %u",
              code);
    } else if (type == 12) {
        l.add("ICMP parameter problem - octet %u", seg.u8(4));
    } else if (type == 5 && quoted) {
        l.add("ICMP redirect");
        dst();
        l.add(" to %s ", code == 0 || code == 2 ? "net" : "host");
        Ip4Address(l, seg, 4);
    } else if (type == 4) {
        l.add("ICMP source quench");
    } else {
        const char* t = NameOf("ICMPTYPE", type, name);
        if (t)
            l.add("ICMP %s", t);
        else
            l.add("ICMP type %u", type);
        if (code) l.add(" code %u", code);
        if ((type == 0 || type == 8) && seg.has(4, 4))
            l.add(" id %u seq %u", seg.be16(4), seg.be16(6));
        return;
    }
    if (!named) {
        l.add(", for ");
        Invoking(l, dg, false);
    }
}

void ProtoLineIcmp6(ProtoLine& l, const DpuFrame& seg)
{
    char name[DPU_MAXDESC + 1];
    if (!seg.has(0, 2)) {
        l.add("ICMP6 %s", PROTO_ENDMARK);
        return;
    }
    const uint8_t type = seg.u8(0), code = seg.u8(1);
    const DpuFrame dg = seg.from(8);
    if (type >= 1 && type <= 4) {
        // tcpdump's words for the codes.
        static constexpr ProtoName kUnreachable[] = {
            {0, "unreachable route"},
            {1, "unreachable prohibited"},
            {2, "beyond scope of source address"},
            {3, "unreachable address"},
            {4, "unreachable port,"},
            {5, "source address failed policy"},
            {6, "reject route to"},
        };
        if (type == 1) {
            l.add("ICMP6 destination unreachable, %s",
                  ProtoNameOf(kUnreachable, code, "unreachable"));
            if (dg.has(0, 40)) {
                l.add(" ");
                Ip6Address(l, dg, 24);
                if (code == 4 && UnreachablePort(l, dg, true, true)) return;
            }
        } else if (type == 2) {
            l.add("ICMP6 packet too big, mtu %u", seg.has(4, 4) ? seg.be32(4) : 0);
        } else if (type == 3) {
            l.add(code == 0 ? "ICMP6 time exceeded in-transit" : "ICMP6 reassembly time exceeded");
        } else {
            l.add("ICMP6 parameter problem code %u, octet %u", code,
                  seg.has(4, 4) ? seg.be32(4) : 0);
        }
        l.add(", for ");
        Invoking(l, dg, true);
        return;
    }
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
}

// IGMP as tcpdump writes it: "IGMP v2 report 239.1.2.3", "IGMP query v3".
void ProtoLineIgmp(ProtoLine& l, const DpuFrame& seg)
{
    if (!seg.has(0, 8)) {
        l.add("IGMP %s", PROTO_ENDMARK);
        return;
    }
    const uint8_t type = seg.u8(0);
    auto group = [&] {
        l.add(" ");
        Ip4Address(l, seg, 4);
    };
    switch (type) {
        case 0x11:
            if (seg.size() >= 12) {
                l.add("IGMP query v3");
            } else {
                l.add(seg.u8(1) ? "IGMP query v2" : "IGMP query v1");
            }
            if (seg.be32(4)) {
                l.add(" [gaddr");
                group();
                l.add("]");
            }
            break;
        case 0x12:
            l.add("IGMP v1 report"), group();
            break;
        case 0x16:
            l.add("IGMP v2 report"), group();
            break;
        case 0x17:
            l.add("IGMP leave"), group();
            break;
        case 0x22:
            l.add("IGMP v3 report, %u group record(s)", seg.be16(6));
            break;
        default:
            l.add("IGMP type 0x%02x", type);
    }
}

// GRE as tcpdump writes it (the key, the sequence number and the protocol
// of what it carries); the carried frame's line follows it.
void ProtoLineGre(ProtoLine& l, const DpuFrame& seg)
{
    if (!seg.has(0, 4)) {
        l.add("GRE %s", PROTO_ENDMARK);
        return;
    }
    const uint8_t flags = seg.u8(0);
    l.add("GREv%u", seg.u8(1) & 0x07);
    int at = 4 + (flags & 0x80 ? 4 : 0);
    if (flags & 0x20) {
        if (seg.has(at, 4)) l.add(" key=0x%x", seg.be32(at));
        at += 4;
    }
    if ((flags & 0x10) && seg.has(at, 4)) l.add(" seq %u", seg.be32(at));
    l.add(" proto 0x%04x len %d", seg.be16(2), seg.size());
}

namespace {

// The segment of an IPv4 or IPv6 datagram of the given version: seg holds
// the bytes the datagram's length gives it; src and dst write the two
// addresses. The segment row's line follows them, or the row's name.
template <typename Src, typename Dst>
void Segment(ProtoLine& l, int version, int proto, const DpuFrame& seg, Src src, Dst dst)
{
    const bool ports = (proto == 6 || proto == 17) && seg.has(0, 4);
    src();
    if (ports) l.add(".%u", seg.be16(0));
    l.add(" > ");
    dst();
    if (ports) l.add(".%u", seg.be16(2));
    l.add(": ");
    if (AppSummary(l, Path)) return;
    const ProtoSegment* row = ProtoSegmentOf(unsigned(proto), version);
    if (row && row->line) {
        row->line(l, seg);
        return;
    }
    char name[DPU_MAXDESC + 1];
    const char* p = NameOf("IPPROT", uint8_t(proto), name);
    if (p)
        l.add("%s", p);
    else
        l.add("proto %d", proto);
    l.add(" len %d", seg.size());
}

}  // namespace

void ProtoLineTcp(ProtoLine& l, const DpuFrame& seg)
{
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
}

void ProtoLineUdp(ProtoLine& l, const DpuFrame& seg)
{
    if (!seg.has(4, 2)) {
        l.add("UDP %s", PROTO_ENDMARK);
        return;
    }
    l.add("UDP len %d", seg.be16(4) >= 8 ? seg.be16(4) - 8 : 0);
}

void ProtoLineIp4(ProtoLine& l, const DpuFrame& p)
{
    if (!p.has(0, 20)) {
        l.add("IP %s", PROTO_ENDMARK);
        return;
    }
    const int ihl = (p.u8(0) & 0x0F) * 4;
    // A total length of 0 (segmentation offload) runs to the frame's end.
    const int total = p.be16(2) ? p.be16(2) : p.size();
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
        l, 4, p.u8(9), seg, [&] { Ip4Address(l, p, 12); }, [&] { Ip4Address(l, p, 16); });
}

void ProtoLineIp6(ProtoLine& l, const DpuFrame& p)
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
        l, 6, up.protocol, dg.from(up.offset), [&] { Ip6Address(l, p, 8); },
        [&] { Ip6Address(l, p, 24); });
}

void ProtoLineArp(ProtoLine& l, const DpuFrame& p)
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

namespace {

void IpxAddress(ProtoLine& l, const DpuFrame& p, int off)
{
    const uint8_t* n = p.bytes(off + 4, 6);
    l.add("%08x.%02x%02x%02x%02x%02x%02x.%04x", p.be32(off), n[0], n[1], n[2], n[3], n[4], n[5],
          p.be16(off + 10));
}

}  // namespace

void ProtoLineIpx(ProtoLine& l, const DpuFrame& p)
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

namespace {

void FrameLine(ProtoLine& l, const DpuFrame& f);

// The frame or datagram a tunnel of the frame walked carries, after its
// outer line: ": " and its own line, nested at most kMaxNesting deep.
void Tunnel(ProtoLine& l)
{
    const ProtoTunnel t = ProtoTunnelOf(Walked, Path);
    if (!t.found) return;
    l.add(": ");
    if (Depth >= kMaxNesting) {
        l.add("..");
        return;
    }
    const DpuFrame outer = Walked;
    const ProtoPath outerPath = Path;
    Depth++;
    if (t.type == PROTO_INNER_ETHERNET) {
        FrameLine(l, t.inner);
    } else {
        Walked = t.inner;
        Path = ProtoWalkDatagram(t.inner, t.type);
        if (t.type == 0x0800)
            ProtoLineIp4(l, t.inner);
        else
            ProtoLineIp6(l, t.inner);
        Tunnel(l);
    }
    Depth--;
    Walked = outer;
    Path = outerPath;
}

void FrameLine(ProtoLine& l, const DpuFrame& f)
{
    Walked = f;
    Path = ProtoWalk(f);
    const DpuLink link = Path.link;
    for (int t = 0; t < link.tags; t++) l.add("vlan %d ", link.tag[t].vlan());
    const DpuFrame net = f.from(link.net);
    // The row of the network layer (Novell's raw 802.3 IPX among them).
    if (const ProtoNet& row = ProtoNetOf(f); row.line) {
        row.line(l, net);
        Tunnel(l);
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

}  // namespace

void ProtoNetLine(const uint8_t* data, int caplen, char* out, int size, bool names)
{
    ProtoLine l(out, size);
    Depth = 0;
    Names = names;
    FrameLine(l, DpuFrame(data, caplen));
}
