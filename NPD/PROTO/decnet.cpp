// DECnet frames of the types 6003h (routing), 6004h (LAT) and 6007h (LAVC):
// the length word and the DX and TR header words as Digital laid them out.
#include "NPD/PROTO/protodec.h"

namespace {
constexpr int kDecHeader = 23;
}

void ProtoDecodeDec(ProtoDetail& d, const DpuFrame& p)
{
    ProtoOut o(*d.sink, p);
    const int n = p.le16(0);
    o.text("\nLength   =");
    o.at(0, 2, "%4d", n);
    o.text("\nDX: Dest =");
    o.hex(2, 6);
    o.text("h, Group=");
    o.hex(8, 2);
    o.text("h, Src=");
    o.hex(10, 6);
    o.text("h");
    o.text("\nTR: Flags=");
    o.at(16, 1, "%02xh", p.u8(16));
    o.text(", PAD=");
    o.at(17, 1, "%3d", p.u8(17));
    o.text(",  ACK=");
    o.hex(18, 2);
    o.text("h,   SEQ=");
    o.hex(20, 2);
    o.text("h");
    o.text("\nDECtype  =");
    o.field("DECTYPE", 22, 2);
    d.sink->label(kDecHeader);
    d.dataStart = kDecHeader;
    d.dataEnd = n;
}
