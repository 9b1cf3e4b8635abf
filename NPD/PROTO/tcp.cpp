// TCP header with its MSS option (RFC 793, RFC 879).
#include <cstdio>
#include <cstring>

#include "NPD/PROTO/protodec.h"

namespace {

constexpr int kMinHeader = 20;
constexpr int kWidth = PROTO_LINEWIDTH;  // the segment window's inner width
constexpr int kFlagsLine = 49;           // width of the flag line before the options

// The options, written after the flag line. An item that would run past the
// window's edge is left out, with the items after it.
void Options(ProtoOut& o, const DpuFrame& s, int d)
{
    char text[kWidth + 1] = "";
    size_t used = 0;
    size_t room = kWidth - kFlagsLine;
    auto add = [&](const char* item) {
        const size_t n = std::strlen(item);
        if (n > room) {
            room = 0;
            return;
        }
        std::memcpy(text + used, item, n + 1);
        used += n;
        room -= n;
    };
    for (int i = kMinHeader; i < d && room > 0;) {
        if (!s.has(i, 1)) {
            add(PROTO_ENDMARK);
            break;
        }
        const uint8_t kind = s.u8(i);
        if (kind == 0) break;
        if (kind == 1) {
            i++;
            continue;
        }
        if (kind == 2 && s.has(i + 1, 1) && s.u8(i + 1) == 4) {
            if (!s.has(i + 2, 2)) {
                add(PROTO_ENDMARK);
                break;
            }
            char mss[16];
            std::snprintf(mss, sizeof mss, " MSS=%9u", unsigned(s.be16(i + 2)));
            add(mss);
            i += 4;
            continue;
        }
        if (kind == 2 && !s.has(i + 1, 1))
            add(PROTO_ENDMARK);
        else
            add(" Opt=Unknown");
        break;
    }
    o.text(text);
}

}  // namespace

int ProtoDecodeTcp(ProtoSink& w, const DpuFrame& s)
{
    const int d = (s.u8(12) >> 4) * 4;
    ProtoOut o(w, s);
    o.text(" Src Port=");
    o.field("TCPPORT", 0, 2);
    o.text(" Dest Port=");
    o.field("TCPPORT", 2, 2);
    o.text("\n Seq=");
    o.at(4, 4, "%10lu", static_cast<unsigned long>(s.be32(4)));
    o.text(" Ack=");
    o.at(8, 4, "%10lu", static_cast<unsigned long>(s.be32(8)));
    o.text(" DataOff=");
    o.at(12, 1, "%3d", d);
    o.check(d < kMinHeader);
    o.text(" Window=");
    o.at(14, 2, "%5u", unsigned(s.be16(14)));
    const uint8_t f = s.u8(13);
    o.at(13, 1, "\n URG=%1d ACK=%1d PSH=%1d RST=%1d SYN=%1d FIN=%1d", f >> 5 & 1, f >> 4 & 1,
         f >> 3 & 1, f >> 2 & 1, f >> 1 & 1, f & 1);
    o.text(" UP=");
    o.at(18, 2, "%9u", unsigned(s.be16(18)));
    if (!o.ended() && d > kMinHeader) Options(o, s, d);
    // Without its data offset the header's length is not known: no label.
    if (s.has(12, 1)) w.label(d);
    return s.has(12, 1) ? d : kMinHeader;
}
