// ARP and RARP packets (RFC 826, RFC 903).
#include "NPD/PROTO/protodec.h"

namespace {

constexpr ProtoName kOpcodes[] = {
    {1, "(Request)"},
    {2, "(Reply)"},
    {3, "(Request reverse)"},
    {4, "(Reply reverse)"},
};

// Longest hardware address written in full: a longer one would run past the
// window's edge, so it is shown by its first bytes and "..".
constexpr int kHwShown = 8;

void Addresses(ProtoOut& o, const char* label, int hwAt, int hln, int protoAt)
{
    const DpuFrame& p = o.frame();
    o.text(label);
    o.hex(hwAt, hln < kHwShown ? hln : kHwShown);
    if (hln > kHwShown && o.need(hwAt, hln)) o.text("..");
    o.text("h, Protocol: ");
    o.at(protoAt, 4, "%d.%d.%d.%d", p.u8(protoAt), p.u8(protoAt + 1), p.u8(protoAt + 2),
         p.u8(protoAt + 3));
}

}  // namespace

void ProtoDecodeArp(ProtoDetail& d, const DpuFrame& p)
{
    d.dataPart = false;
    const int hln = p.u8(4);
    const int pln = p.u8(5);
    ProtoOut o(*d.sink, p);
    o.text("\nHardware Address Space: ");
    o.hex(0, 2);
    o.text("h, Length: ");
    o.at(4, 1, "%02xh", hln);
    o.text("\nProtocol Address Space: ");
    o.hex(2, 2);
    o.text("h, Length: ");
    o.at(5, 1, "%02xh", pln);
    o.text("\nOpcode = ");
    o.hex(6, 2);
    if (!o.ended()) o.printf("h  %s", ProtoNameOf(kOpcodes, p.be16(6), "(Unknown)"));
    Addresses(o, "\nSource:  Hardware: ", 8, hln, 8 + hln);
    Addresses(o, "\nDest:    Hardware: ", 8 + hln + pln, hln, 8 + 2 * hln + pln);
    d.sink->label(8 + 2 * hln + 2 * pln);
}
