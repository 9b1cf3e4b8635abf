// Internet Stream Protocol header (ST, IEN 119 / RFC 1190).
#include "NPD/PROTO/protodec.h"

// Prints the header's fields and labels it; the length byte counts 16-bit words, so 3 shows as 6
// octets, while label and result stay at 6.
int ProtoDecodeSt(ProtoSink& w, const DpuFrame& s)
{
    constexpr int kHeader = 6;
    ProtoOut o(w, s);
    o.text(" ST=");
    o.at(0, 1, "%2d, Version=%2d", s.u8(0) >> 4, s.u8(0) & 0x0F);
    o.text(", STHL=");
    o.at(1, 1, "%3d", s.u8(1) * 2);
    o.text(" Octets");
    o.text("\n Total len=");
    o.at(2, 2, "%5d", s.be16(2));
    o.text(" Octets, Chksum=");
    o.hex(4, 2);
    w.label(kHeader);
    return kHeader;
}
