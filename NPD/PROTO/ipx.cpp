// IPX datagram header (Novell's raw 802.3 frames, or EtherType 8137h in an
// Ethernet II or SNAP frame), as NetWare lays it out.
#include "NPD/PROTO/protodec.h"

namespace {

constexpr int kIpxHeader = 30;

// One address line: network, node and socket; socket 0451h is the file server's.
void Address(ProtoOut& o, const char* label, int at)
{
    o.text(label);
    o.hex(at, 4);
    o.text(", Node=");
    o.field("HDRADDR", at + 4, 1);
    o.text(", Sock=");
    o.hex(at + 10, 2);
    const DpuFrame& p = o.frame();
    if (!o.ended() && p.u8(at + 10) == 0x04 && p.u8(at + 11) == 0x51) o.text(" (FS)");
}

}  // namespace

void ProtoDecodeIpx(ProtoDetail& d, const DpuFrame& p)
{
    ProtoOut o(*d.sink, p);
    const int len = p.be16(2);
    o.text("\nDgram: Chksum=");
    o.at(0, 2, "%02x%02xh", p.u8(0), p.u8(1));
    o.text(", Len =");
    o.at(2, 2, "%4d", len);
    o.check(len < kIpxHeader);
    o.text("\n       TrCtr =  ");
    o.at(4, 1, "%02xh", p.u8(4));
    o.text(", Type= ");
    o.field("IPXTYPE", 5, 2);
    Address(o, "\n       Dest:   Netw=", 6);
    Address(o, "\n       Source: Netw=", 18);
    d.sink->label(kIpxHeader);
    d.dataStart = kIpxHeader;
    d.dataEnd = len;
}
