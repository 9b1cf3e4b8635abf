// ICMP message header: type, code and checksum (RFC 792).
#include "NPD/PROTO/protodec.h"

int ProtoDecodeIcmp(ProtoSink& w, const DpuFrame& s)
{
    constexpr int kHeader = 4;
    ProtoOut o(w, s);
    o.text("Type     =  ");
    o.field("ICMPTYPE", 0, 2);
    o.text("\nCode   = ");
    o.at(1, 1, "%4d", s.u8(1));
    o.text("\nChksum = ");
    o.hex(2, 2);
    o.text("h");
    w.label(kHeader);
    return kHeader;
}
