// IGMP messages of versions 1, 2 and 3 (RFC 1112, RFC 2236, RFC 3376): the
// type, maximum response time, checksum and group; a version 3 query's
// flags and sources and a version 3 report's group records.
#include "NPD/PROTO/protodec.h"

namespace {

constexpr uint8_t kQuery = 0x11, kV1Report = 0x12, kV2Report = 0x16, kLeave = 0x17;
constexpr uint8_t kV3Report = 0x22;
constexpr int kV3QueryLength = 12;  // a shorter query is of version 1 or 2
constexpr int kRecordHeader = 8;
// The segment part's rows at most: the group records and sources past them
// are counted, not listed.
constexpr int kMaxRows = 8;
constexpr int kPerLine = 3;  // sources a line, within the window's width

constexpr ProtoName kTypes[] = {
    {kQuery, "Membership Query"},        {kV1Report, "V1 Membership Report"},
    {kV2Report, "V2 Membership Report"}, {kLeave, "Leave Group"},
    {kV3Report, "V3 Membership Report"},
};

constexpr ProtoName kRecordTypes[] = {
    {1, "Include"},    {2, "Exclude"},   {3, "To include"},
    {4, "To exclude"}, {5, "Allow new"}, {6, "Block old"},
};

// A version 3 query's or report's maximum response time or QQIC in its
// 8-bit code: below 128 the value, else a mantissa and exponent.
unsigned Code8(uint8_t c)
{
    return c < 128 ? c : unsigned((c & 0x0F) | 0x10) << ((c >> 4 & 0x07) + 3);
}

void Address(ProtoOut& o, const char* label, int off)
{
    const DpuFrame& s = o.frame();
    o.text(label);
    o.at(off, 4, "%d.%d.%d.%d", s.u8(off), s.u8(off + 1), s.u8(off + 2), s.u8(off + 3));
}

// Sources at off, as many as fit into the lines left: three a line.
void Sources(ProtoOut& o, int off, int count, int& lines)
{
    for (int k = 0; k < count; k++) {
        if (k % kPerLine == 0) {
            if (lines >= kMaxRows) {
                o.printf("\n        (%d more)", count - k);
                lines++;
                return;
            }
            o.text("\n       ");
            lines++;
        }
        Address(o, k % kPerLine ? ", " : " ", off + 4 * k);
    }
}

bool IsV3Query(const DpuFrame& s)
{
    return s.u8(0) == kQuery && s.size() >= kV3QueryLength;
}

}  // namespace

int ProtoDecodeIgmp(ProtoSink& w, const DpuFrame& s)
{
    const uint8_t type = s.u8(0);
    ProtoOut o(w, s);
    o.text("Type     =  ");
    o.at(0, 1, "%02xh (%s)", type, ProtoNameOf(kTypes, type, "Unknown"));
    if (type == kQuery) {
        // Version 1 queries leave the time 0; version 3 gives it as a code
        // in tenths of seconds, version 2 plainly so.
        const unsigned t = IsV3Query(s) ? Code8(s.u8(1)) : s.u8(1);
        o.at(1, 1, ", MaxResp=%u.%u s", t / 10, t % 10);
    }
    o.text("\nChksum = ");
    o.hex(2, 2);
    o.text("h");
    if (type == kV3Report) {
        o.at(6, 2, ", Records=%3u", unsigned(s.be16(6)));
        int lines = 2, at = 8;
        const int records = s.be16(6);
        for (int r = 0; r < records && !o.ended(); r++) {
            if (lines >= kMaxRows) {
                o.printf("\n (%d more records)", records - r);
                break;
            }
            const uint8_t rt = s.u8(at);
            o.at(at, 1, "\n Record: %u (%s)", unsigned(rt),
                 ProtoNameOf(kRecordTypes, rt, "Unknown"));
            lines++;
            const int n = s.be16(at + 2);
            o.at(at + 2, 2, ", Sources=%3d", n);
            Address(o, ", Group=", at + 4);
            Sources(o, at + kRecordHeader, n, lines);
            at += kRecordHeader + 4 * n + 4 * s.u8(at + 1);
        }
        // The records are the header: the data part holds what follows them.
        w.label(at);
        return at;
    }
    Address(o, ", Group=", 4);
    if (!IsV3Query(s)) {
        w.label(8);
        return 8;
    }
    o.at(8, 2, "\nS=%d, QRV=%d, QQIC=%3u, Sources=%3u", s.u8(8) >> 3 & 1, s.u8(8) & 7,
         Code8(s.u8(9)), unsigned(s.be16(10)));
    int lines = 3;
    Sources(o, kV3QueryLength, s.be16(10), lines);
    const int h = kV3QueryLength + 4 * s.be16(10);
    w.label(h);
    return h;
}
