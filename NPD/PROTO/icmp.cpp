// ICMP message header: type, code and checksum (RFC 792), and for an error
// (destination unreachable, source quench, redirect, time exceeded,
// parameter problem) the invoking datagram's addresses, protocol and ports.
#include "NPD/PROTO/protodec.h"

namespace {

constexpr int kHeader = 4;
constexpr int kErrorHeader = 8;  // with the word before the invoking datagram
constexpr uint8_t kUnreachable = 3, kRedirect = 5, kParamProblem = 12;
constexpr uint8_t kFragNeeded = 4;  // the unreachable code that gives the next hop's MTU

bool IsError(uint8_t type)
{
    return type == kUnreachable || type == 4 || type == kRedirect || type == 11 ||
           type == kParamProblem;
}

}  // namespace

int ProtoDecodeIcmp(ProtoSink& w, const DpuFrame& s)
{
    const uint8_t type = s.u8(0);
    ProtoOut o(w, s);
    o.text("Type     =  ");
    o.field("ICMPTYPE", 0, 2);
    o.text("\nCode   = ");
    o.at(1, 1, "%4d", s.u8(1));
    // The word after the checksum: the gateway of a redirect, the octet a
    // parameter problem points at, the MTU a datagram that needs
    // fragmenting met.
    if (type == kRedirect) {
        o.at(4, 4, ", Gateway=%d.%d.%d.%d", s.u8(4), s.u8(5), s.u8(6), s.u8(7));
    } else if (type == kParamProblem) {
        o.at(4, 1, ", Pointer=%3u", unsigned(s.u8(4)));
    } else if (type == kUnreachable && s.u8(1) == kFragNeeded) {
        o.at(6, 2, ", MTU=%5u", unsigned(s.be16(6)));
    }
    o.text("\nChksum = ");
    o.hex(2, 2);
    o.text("h");
    if (!IsError(type)) {
        w.label(kHeader);
        return kHeader;
    }
    ProtoInnerLines(o, kErrorHeader, 0x0800);
    w.label(kErrorHeader);
    return kErrorHeader;
}
