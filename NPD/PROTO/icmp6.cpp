// ICMPv6 message header (RFC 4443), with the echo identifier and sequence
// number, an error's MTU or pointer and its invoking datagram's addresses,
// protocol and ports, and the neighbour discovery target address (RFC 4861).
#include "NPD/PROTO/protodec.h"

namespace {

constexpr uint8_t kEchoRequest = 128, kEchoReply = 129;
constexpr uint8_t kSolicit = 135, kAdvert = 136, kRedirect = 137;
constexpr uint8_t kTooBig = 2, kParamProblem = 4;
constexpr int kErrorHeader = 8;

// Destination unreachable, packet too big, time exceeded, parameter problem.
bool IsError(uint8_t type)
{
    return type >= 1 && type <= 4;
}

// The header before a message's data (options, the invoking datagram).
struct HeaderLength {
    uint8_t type;
    int length;
};
constexpr HeaderLength kHeaderLengths[] = {
    {1, 8},   {2, 8},    {3, 8},    {4, 8},    {128, 8},  {129, 8},
    {133, 8}, {134, 16}, {135, 24}, {136, 24}, {137, 40},
};

int HeaderLengthOf(uint8_t type)
{
    for (const HeaderLength& h : kHeaderLengths)
        if (h.type == type) return h.length;
    return 4;
}

}  // namespace

int ProtoDecodeIcmp6(ProtoSink& w, const DpuFrame& s)
{
    const uint8_t type = s.u8(0);
    ProtoOut o(w, s);
    o.text("Type     =  ");
    o.field("ICMP6TYPE", 0, 2);
    o.text("\nCode   = ");
    o.at(1, 1, "%4d", s.u8(1));
    if (type == kEchoRequest || type == kEchoReply) {
        o.text(", Id=");
        o.at(4, 2, "%5u", unsigned(s.be16(4)));
        o.text(", Seq=");
        o.at(6, 2, "%5u", unsigned(s.be16(6)));
    } else if (type == kAdvert) {
        o.at(4, 1, ", Router=%d, Solicited=%d, Override=%d", s.u8(4) >> 7, s.u8(4) >> 6 & 1,
             s.u8(4) >> 5 & 1);
    } else if (type == kTooBig) {
        o.at(4, 4, ", MTU=%5lu", static_cast<unsigned long>(s.be32(4)));
    } else if (type == kParamProblem) {
        o.at(4, 4, ", Pointer=%lu", static_cast<unsigned long>(s.be32(4)));
    }
    o.text("\nChksum = ");
    o.hex(2, 2);
    o.text("h");
    if (type == kSolicit || type == kAdvert || type == kRedirect) {
        o.text(", Target=");
        o.ip6(8);
    }
    if (IsError(type)) ProtoInnerLines(o, kErrorHeader, 0x86DD);
    const int h = HeaderLengthOf(type);
    w.label(h);
    return h;
}
