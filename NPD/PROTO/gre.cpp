// GRE header (RFC 2784, with the key and sequence number of RFC 2890 and
// the acknowledgment of PPTP's version 1, RFC 2637) and a summary of the
// frame or datagram it carries.
#include "NPD/PROTO/protodec.h"

namespace {

constexpr uint8_t kChecksum = 0x80, kRouting = 0x40, kKey = 0x20, kSequence = 0x10;
constexpr uint8_t kAck = 0x80;  // version 1: an acknowledgment number follows

constexpr ProtoName kTypes[] = {
    {0x0800, "IPv4"},
    {0x86DD, "IPv6"},
    {PROTO_INNER_ETHERNET, "TEB"},
    {0x880B, "PPP"},
};

}  // namespace

int ProtoGreHeaderLength(const DpuFrame& s)
{
    if (!s.has(0, 4) || (s.u8(0) & kRouting)) return 0;
    const uint8_t f = s.u8(0);
    int n = 4;
    if (f & kChecksum) n += 4;
    if (f & kKey) n += 4;
    if (f & kSequence) n += 4;
    if ((s.u8(1) & 0x07) == 1 && (s.u8(1) & kAck)) n += 4;
    return n;
}

int ProtoDecodeGre(ProtoSink& w, const DpuFrame& s)
{
    const uint8_t f = s.u8(0);
    ProtoOut o(w, s);
    o.at(0, 2, "Flags=%04xh, C=%d K=%d S=%d, Ver=%d", unsigned(s.be16(0)), f >> 7, f >> 5 & 1,
         f >> 4 & 1, s.u8(1) & 0x07);
    o.at(2, 2, ", Prot=%04xh (%s)", unsigned(s.be16(2)), ProtoNameOf(kTypes, s.be16(2), "Other"));
    if (o.ended()) return 4;
    // The optional fields, in their order in the header.
    int at = 4;
    const char* sep = "\n";
    auto next = [&](int n) {
        const int field = at;
        at += n;
        o.text(sep);
        sep = ", ";
        return field;
    };
    if (f & kChecksum) {
        const int c = next(4);
        o.text("Chksum=");
        o.hex(c, 2);
        o.text("h");
    }
    if (f & kKey) {
        const int k = next(4);
        o.at(k, 4, "Key=%08lxh", static_cast<unsigned long>(s.be32(k)));
    }
    if (f & kSequence) {
        const int q = next(4);
        o.at(q, 4, "Seq=%10lu", static_cast<unsigned long>(s.be32(q)));
    }
    if ((s.u8(1) & 0x07) == 1 && (s.u8(1) & kAck)) {
        const int a = next(4);
        o.at(a, 4, "Ack=%10lu", static_cast<unsigned long>(s.be32(a)));
    }
    const int hl = ProtoGreHeaderLength(s);
    if (f & kRouting) {
        // Source routing entries (RFC 1701) are not stepped over.
        o.text("\nRouting present");
        o.check(true);
        w.label(4);
        return 4;
    }
    const uint16_t type = s.be16(2);
    if (type == PROTO_INNER_ETHERNET || type == 0x0800 || type == 0x86DD)
        ProtoInnerLines(o, hl, type);
    w.label(hl);
    return hl;
}
