// The network and transport rows of the protocol table: the frames the
// viewer tells apart, how each is listed (Info), decoded (window title,
// rows, decoder, Ctrl-R) and written in the network view, and the segment
// parts IP datagrams carry.
#include <iterator>

#include "NPD/PROTO/protodec.h"

namespace {

// 802.3 frames without SNAP, by the first byte after the length: Novell's
// raw IPX (its checksum FFFFh) and frames to the NetBIOS service point F0h.
constexpr uint32_t kRawIpx = PROTO_8023 | 0xFF;
constexpr uint32_t kNetbios = PROTO_8023 | 0xF0;
constexpr uint32_t kOther = 0xFFFFFFFF;

constexpr const char* kUnknown = "Unknown frame type";

constexpr ProtoNet kProtos[] = {
    // key   Info       window title              rows decoder        Ctrl-R upper layer, line
    {0x0800, nullptr, "IP datagram header", 5, ProtoDecodeIp, true, ProtoIpProtocol, ProtoLineIp4},
    {0x86DD, nullptr, "IPv6 datagram header", 6, ProtoDecodeIp6, true, ProtoIp6Protocol,
     ProtoLineIp6},
    {0x0806, "(R)ARP", "(R)ARP datagram header", 6, ProtoDecodeArp, false, nullptr, ProtoLineArp},
    {0x8035, "(R)ARP", "(R)ARP datagram header", 6, ProtoDecodeArp, false, nullptr, ProtoLineArp},
    {0x6003, "DECNET", "DEC datagram header", 5, ProtoDecodeDec, true, nullptr, nullptr},
    {0x6004, "DECNET", "DEC datagram header", 5, ProtoDecodeDec, true, nullptr, nullptr},
    {0x6007, "DECNET", "DEC datagram header", 5, ProtoDecodeDec, true, nullptr, nullptr},
    {kRawIpx, "IPX_Nov", "IPX datagram header", 5, ProtoDecodeIpx, true, nullptr, ProtoLineIpx},
    {0x8137, "IPX", "IPX datagram header", 5, ProtoDecodeIpx, true, nullptr, ProtoLineIpx},
    {kNetbios, "IPX_Lan", kUnknown, 5, ProtoDecodeUnknown, false, nullptr, nullptr},
    {PROTO_8023, "802.3", kUnknown, 5, ProtoDecodeUnknown, false, nullptr, nullptr},
    {kOther, "", kUnknown, 5, ProtoDecodeUnknown, false, nullptr, nullptr},
};

uint32_t KeyOf(const DpuFrame& f)
{
    const DpuLink l = DpuLinkOf(f);
    if (!f.has(l.typeOffset, 2)) return kOther;
    if (l.snap || l.type >= DPU_MINETHERTYPE) return l.type;
    if (!f.has(l.net, 1)) return PROTO_8023;
    const uint8_t first = f.u8(l.net);
    return first == 0xFF || first == 0xF0 ? PROTO_8023 | first : PROTO_8023;
}

// The segment parts of IP datagrams by upper layer protocol, shared by IPv4
// and IPv6 where both carry the protocol.
constexpr unsigned kV4 = 1, kV6 = 2;
struct SegmentRow {
    unsigned versions;
    ProtoSegment segment;
};
constexpr SegmentRow kSegments[] = {
    {kV4, {1, "ICMP segment header", ProtoDecodeIcmp, ProtoLineIcmp}},
    {kV4, {2, "IGMP message header", ProtoDecodeIgmp, ProtoLineIgmp}},
    {kV4, {5, "ST segment header", ProtoDecodeSt, nullptr}},
    {kV4 | kV6, {6, "TCP segment header", ProtoDecodeTcp, ProtoLineTcp}},
    {kV4 | kV6, {17, "UDP segment header", ProtoDecodeUdp, ProtoLineUdp}},
    {kV4 | kV6, {47, "GRE header", ProtoDecodeGre, ProtoLineGre}},
    {kV6, {58, "ICMPv6 segment header", ProtoDecodeIcmp6, ProtoLineIcmp6}},
};

}  // namespace

const ProtoSegment* ProtoSegmentOf(unsigned protocol, int version)
{
    const unsigned v = version == 6 ? kV6 : kV4;
    for (const SegmentRow& s : kSegments)
        if (s.segment.protocol == protocol && (s.versions & v)) return &s.segment;
    return nullptr;
}

const ProtoNet* ProtoNets(size_t* count)
{
    *count = std::size(kProtos);
    return kProtos;
}

const ProtoNet& ProtoNetOf(const DpuFrame& frame)
{
    const uint32_t key = KeyOf(frame);
    for (const ProtoNet& p : kProtos)
        if (p.key == key) return p;
    return kProtos[std::size(kProtos) - 1];
}

void ProtoDecodeUnknown(ProtoDetail& d, const DpuFrame& p)
{
    d.dataStart = 0;
    d.dataEnd = p.size();
}
