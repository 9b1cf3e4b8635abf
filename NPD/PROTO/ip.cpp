// IPv4 datagram header (RFC 791), and the segment part below it.
#include "NPD/PROTO/protodec.h"

namespace {

constexpr int kIpMinHeader = 20;

}  // namespace

namespace {

// Counts the lines a decoder writes, so that its window is opened as tall
// as they need before they are written.
class LineCount : public ProtoSink {
public:
    void open(ProtoPart, const char*, int) override {}
    void put(const char* text) override
    {
        for (; *text; text++) lines_ += *text == '\n';
    }
    void label(int) override {}
    int lines() const { return lines_; }

private:
    int lines_ = 1;
};

}  // namespace

int ProtoDecodeSegment(ProtoSink& sink, const ProtoSegment& seg, const DpuFrame& s)
{
    LineCount count;
    seg.decode(count, s);
    int rows = count.lines() < PROTO_SEGMENT_ROWS ? PROTO_SEGMENT_ROWS : count.lines();
    if (rows > PROTO_SEGMENT_MAXROWS) rows = PROTO_SEGMENT_MAXROWS;
    sink.open(ProtoPart::Segment, seg.title, rows);
    return seg.decode(sink, s);
}

int ProtoIpProtocol(const DpuFrame& p)
{
    return p.has(9, 1) ? p.u8(9) : -1;
}

void ProtoDecodeIp(ProtoDetail& d, const DpuFrame& p)
{
    const int ihl = p.u8(0) & 0x0F;
    const int hl = ihl * 4;
    // A total length of 0 is a frame of segmentation offload (TSO): the
    // datagram runs to the frame's end, shown beside the 0.
    const int field = p.be16(2);
    const int len = field ? field : p.size();
    const int offs = (p.u8(6) & 0x1F) * 256 + p.u8(7);

    ProtoOut o(*d.sink, p);
    o.text("\nDgram: Ver= ");
    o.at(0, 1, "%2d , IHL=  %2d", p.u8(0) >> 4, ihl);
    o.check(hl < kIpMinHeader);
    o.text(" , ToS=");
    if (o.need(1, 1)) o.bits(p.u8(1), 8);
    o.text("b, Len= ");
    o.at(2, 2, "%4d", field);
    if (field == 0) o.text(" (TSO)");
    o.check(field != 0 && len < hl);
    o.text("\n       Id=");
    o.at(4, 2, "%04xh", p.be16(4));
    o.text(",            Flags=  ");
    if (o.need(6, 1)) o.bits(p.u8(6) >> 5, 3);
    o.text("b, Offs=");
    o.at(7, 1, "%4d", offs);
    o.text("\n       TtL=");
    o.at(8, 1, "%3d", p.u8(8));
    o.text(" , Prot=");
    o.at(9, 1, "%3d", p.u8(9));
    o.text(" , HChksum=");
    o.at(10, 2, "%04xh", p.be16(10));
    o.text("\n       IPSrc=");
    o.at(12, 4, "%d.%d.%d.%d", p.u8(12), p.u8(13), p.u8(14), p.u8(15));
    o.text(", IPDest=");
    o.at(16, 4, "%d.%d.%d.%d", p.u8(16), p.u8(17), p.u8(18), p.u8(19));
    d.sink->label(hl);

    int v = hl;
    // A segment header follows only a whole header of a possible length, and
    // only the first fragment of a datagram carries it. It is read within
    // the datagram's total length: what lies past it is not the segment's.
    const ProtoSegment* seg = ProtoSegmentOf(p.u8(9), 4);
    if (seg && offs == 0 && !o.ended() && hl >= kIpMinHeader)
        v += ProtoDecodeSegment(*d.sink, *seg, p.slice(hl, len - hl));
    d.dataStart = v;
    d.dataEnd = len;
}
