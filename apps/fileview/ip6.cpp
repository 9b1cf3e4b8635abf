// IPv6 datagram header (RFC 8200) and its extension headers: hop-by-hop and
// destination options, routing and fragment, walked to the upper layer.
#include <cstdio>
#include <cstring>

#include "NPD/DPU/dpuini.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"

namespace {

constexpr int kFixed = 40;
constexpr int kMaxWalk = 32;  // extension headers walked at most
constexpr int kShownExt = 8;  // of them listed
constexpr uint8_t kHopByHop = 0, kRouting = 43, kFragment = 44, kDestOpts = 60;

struct Ext {
    uint8_t type;
    int at;   // offset in the datagram
    int len;  // bytes
};

// The chain of extension headers from the fixed header's next header to the
// upper layer, within the datagram.
struct Walk {
    int count = 0;
    Ext ext[kShownExt];
    bool more = false;   // more headers than listed
    bool cut = false;    // the datagram ends inside the header at end
    int need = 0;        // bytes of that header
    int upper = -1;      // upper layer protocol, -1 when cut or not reached
    int end = kFixed;    // where the upper layer starts
    int fragOffset = 0;  // of a fragment header, in units of 8 bytes
};

bool IsExt(unsigned type)
{
    return type == kHopByHop || type == kRouting || type == kFragment || type == kDestOpts;
}

Walk WalkOf(const DpuFrame& dg)
{
    Walk w;
    if (!dg.has(6, 1)) {
        w.cut = true;
        w.need = 1;
        w.end = 6;
        return w;
    }
    unsigned next = dg.u8(6);
    int at = kFixed;
    for (int n = 0; IsExt(next); n++) {
        w.end = at;
        if (n == kMaxWalk) {
            w.more = true;  // the upper layer stays unknown
            return w;
        }
        // A header is listed only when it is all there.
        w.need = next == kFragment ? 8 : dg.has(at + 1, 1) ? (dg.u8(at + 1) + 1) * 8 : 2;
        if (!dg.has(at, w.need)) {
            w.cut = true;
            return w;
        }
        if (next == kFragment) w.fragOffset = dg.be16(at + 2) >> 3;
        if (w.count < kShownExt)
            w.ext[w.count++] = Ext{uint8_t(next), at, w.need};
        else
            w.more = true;
        next = dg.u8(at);
        at += w.need;
    }
    w.upper = int(next);
    w.end = at;
    return w;
}

// The datagram: the fixed header and the payload length's bytes.
DpuFrame Datagram(const DpuFrame& p)
{
    return p.slice(0, kFixed + p.be16(4));
}

// One extension header of the list, as text.
void ExtText(char* out, size_t size, const DpuFrame& dg, const Ext& e)
{
    switch (e.type) {
    case kHopByHop: std::snprintf(out, size, " HbH(%d)", e.len); break;
    case kDestOpts: std::snprintf(out, size, " Dst(%d)", e.len); break;
    case kRouting:
        std::snprintf(out, size, " Rt(%d, Type=%d, Left=%d)", e.len, dg.u8(e.at + 2),
                      dg.u8(e.at + 3));
        break;
    default:
        std::snprintf(out, size, " Frag(Offs=%4d, M=%d, Id=%08xh)", dg.be16(e.at + 2) >> 3,
                      dg.u8(e.at + 3) & 1, unsigned(dg.be32(e.at + 4)));
        break;
    }
}

// The name of a well-known multicast address from the definition file. Its
// key is the address's first two and last four bytes, the bytes between zero;
// a solicited-node address (ff02::1:ffXX:XXXX) is looked up with its last
// three bytes zero.
const char* MulticastName(const uint8_t* a)
{
    if (a[0] != 0xFF) return nullptr;
    static const uint8_t solicited[12] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    uint8_t key[6] = {a[0], a[1], a[12], a[13], a[14], a[15]};
    if (std::memcmp(a, solicited, sizeof solicited) == 0 && a[12] == 0xFF) {
        key[3] = key[4] = key[5] = 0;
    } else {
        for (int k = 2; k < 12; k++)
            if (a[k]) return nullptr;
    }
    const _DPUDEF* def = DpuIniFindDef(DpuIniFindId("IP6MCAST"), key);
    return def ? def->Description : nullptr;
}

}  // namespace

int FvIp6Protocol(const DpuFrame& p)
{
    return WalkOf(Datagram(p)).upper;
}

FvIp6Upper FvIp6UpperOf(const DpuFrame& p)
{
    const Walk w = WalkOf(Datagram(p));
    return FvIp6Upper{w.upper, w.end, w.fragOffset};
}

void FvDecodeIp6(FvDetail& d, const DpuFrame& p)
{
    const int plen = p.be16(4);
    ProtoOut o(*d.sink, p);
    o.text("\nDgram: Ver= ");
    o.at(0, 1, "%2d", p.u8(0) >> 4);
    o.text(" , TC=");
    if (o.need(0, 2)) o.bits(p.be16(0) >> 4 & 0xFF, 8);
    o.text("b, Flow=");
    o.at(1, 3, "%05xh", unsigned(p.be32(0) & 0xFFFFF));
    o.text(", PLen= ");
    o.at(4, 2, "%4d", plen);
    o.text("\n       Next=");
    o.at(6, 1, "%3d", p.u8(6));
    o.text(" , HopLim=");
    o.at(7, 1, "%3d", p.u8(7));
    o.text("\n       Src = ");
    o.ip6(8);
    o.text("\n       Dest= ");
    o.ip6(24);
    if (!o.ended()) {
        char name[DPU_MAXDESC + 1];
        if (const char* n = MulticastName(p.bytes(24, 16))) {
            std::snprintf(name, sizeof name, "%s", n);
            for (size_t k = std::strlen(name); k > 0 && name[k - 1] == ' '; k--) name[k - 1] = 0;
            o.printf(" (%s)", name);
        }
    }

    // The extension headers, read within the payload length.
    const DpuFrame dg = Datagram(p);
    const Walk w = WalkOf(dg);
    if (!o.ended()) {
        ProtoOut x(*d.sink, dg);
        x.text("\n       Ext:");
        if (w.count == 0 && !w.cut) x.text(" none");
        size_t room = FV_DETAIL_WIDTH - 12 - 10;  // after "       Ext:", before ", Prot=nnn"
        for (int k = 0; k < w.count; k++) {
            char item[64];
            ExtText(item, sizeof item, dg, w.ext[k]);
            if (std::strlen(item) > room) {
                x.text(" ..");
                room = 0;
                break;
            }
            x.text(item);
            room -= std::strlen(item);
        }
        if (w.more && room > 0) x.text(" ..");
        if (w.cut)
            x.need(w.end, w.need);  // marks where the datagram ends
        else if (w.upper >= 0)
            x.printf(", Prot=%3d", w.upper);
    }
    d.sink->label(w.upper < 0 ? kFixed : w.end);

    int v = w.end;
    // Only the first fragment carries the upper layer's header.
    const FvSegment* seg = w.upper < 0 ? nullptr : FvSegmentOf(unsigned(w.upper), 6);
    if (seg && !o.ended() && w.fragOffset == 0)
        v += FvDecodeSegment(*d.sink, *seg, dg.from(w.end));
    d.dataStart = v;
    d.dataEnd = kFixed + plen;
}
