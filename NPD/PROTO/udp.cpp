// UDP header (RFC 768).
#include "NPD/PROTO/protodec.h"

// Prints ports, length and checksum and returns 8 whatever the length field says; a length below 8
// could not cover the header itself.
int ProtoDecodeUdp(ProtoSink& w, const DpuFrame& s)
{
    constexpr int kHeader = 8;
    ProtoOut o(w, s);
    o.text(" Src Port=");
    o.field("TCPPORT", 0, 2);
    o.text(" Dest Port=");
    o.field("TCPPORT", 2, 2);
    o.text("\n Length = ");
    o.at(4, 2, "%4d", s.be16(4));
    o.check(s.be16(4) < kHeader);
    o.text(", Chksum = ");
    o.hex(6, 2);
    o.text("h");
    w.label(kHeader);
    return kHeader;
}
