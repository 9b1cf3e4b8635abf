// The table of the frames the viewer tells apart: how each is listed (Info)
// and decoded (window title, rows, decoder, Ctrl-R).
#include <iterator>

#include "apps/fileview/fvint.h"

namespace {

// 802.3 frames without SNAP, by the first byte after the length: Novell's
// raw IPX (its checksum FFFFh) and frames to the NetBIOS service point F0h.
constexpr uint32_t kRawIpx = FV_8023 | 0xFF;
constexpr uint32_t kNetbios = FV_8023 | 0xF0;
constexpr uint32_t kOther = 0xFFFFFFFF;

constexpr const char* kUnknown = "Unknown frame type";

constexpr FvProto kProtos[] = {
    // key   Info       window title              rows decoder        Ctrl-R upper layer
    {0x0800, nullptr, "IP datagram header", 5, FvDecodeIp, true, FvIpProtocol},
    {0x86DD, nullptr, "IPv6 datagram header", 6, FvDecodeIp6, true, FvIp6Protocol},
    {0x0806, "(R)ARP", "(R)ARP datagram header", 6, FvDecodeArp, false, nullptr},
    {0x8035, "(R)ARP", "(R)ARP datagram header", 6, FvDecodeArp, false, nullptr},
    {0x6003, "DECNET", "DEC datagram header", 5, FvDecodeDec, true, nullptr},
    {0x6004, "DECNET", "DEC datagram header", 5, FvDecodeDec, true, nullptr},
    {0x6007, "DECNET", "DEC datagram header", 5, FvDecodeDec, true, nullptr},
    {kRawIpx, "IPX_Nov", "IPX datagram header", 5, FvDecodeIpx, true, nullptr},
    {0x8137, "IPX", "IPX datagram header", 5, FvDecodeIpx, true, nullptr},
    {kNetbios, "IPX_Lan", kUnknown, 5, FvDecodeUnknown, false, nullptr},
    {FV_8023, "802.3", kUnknown, 5, FvDecodeUnknown, false, nullptr},
    {kOther, "", kUnknown, 5, FvDecodeUnknown, false, nullptr},
};

uint32_t KeyOf(const DpuFrame& f)
{
    const DpuLink l = DpuLinkOf(f);
    if (!f.has(l.typeOffset, 2)) return kOther;
    if (l.snap || l.type >= DPU_MINETHERTYPE) return l.type;
    if (!f.has(l.net, 1)) return FV_8023;
    const uint8_t first = f.u8(l.net);
    return first == 0xFF || first == 0xF0 ? FV_8023 | first : FV_8023;
}

}  // namespace

const FvProto* FvProtos(size_t* count)
{
    *count = std::size(kProtos);
    return kProtos;
}

const FvProto& FvProtoOf(const DpuFrame& frame)
{
    const uint32_t key = KeyOf(frame);
    for (const FvProto& p : kProtos)
        if (p.key == key) return p;
    return kProtos[std::size(kProtos) - 1];
}

void FvDecodeUnknown(FvDetail& d, const DpuFrame& p)
{
    d.dataStart = 0;
    d.dataEnd = p.size();
}
