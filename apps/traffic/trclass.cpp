// Frame classification for the traffic counts: the protocol layer's walk
// gives the layers and the application row; the addresses are read from the
// media and IP headers it found (RFC 791, RFC 8200).
#include "apps/traffic/trclass.h"

#include <cstring>

namespace {

// Ports 1024 to 65535 that count as well known (named in the definition file).
uint8_t WellKnownHigh[65536 / 8];

// The service port of a segment between src and dst.
uint32_t ServicePort(uint16_t src, uint16_t dst)
{
    const bool s = TrClassWellKnown(src), d = TrClassWellKnown(dst);
    if (s && d) return src < dst ? src : dst;
    if (s) return src;
    if (d) return dst;
    return TR_OTHERPORT;
}

// The addresses of the IP header at net, which the walk has read as version ipver.
void Addresses(const DpuFrame& b, int net, uint8_t ipver, TrFrame* f)
{
    if (ipver == 4) {
        f->srcIp[0] = b.be32(net + 12);
        f->dstIp[0] = b.be32(net + 16);
    } else {
        f->srcIp[0] = b.be64(net + 8);
        f->srcIp[1] = b.be64(net + 16);
        f->dstIp[0] = b.be64(net + 24);
        f->dstIp[1] = b.be64(net + 32);
    }
}

}  // namespace

void TrClassSetWellKnown(uint16_t port)
{
    WellKnownHigh[port >> 3] = static_cast<uint8_t>(WellKnownHigh[port >> 3] | 1u << (port & 7));
}

void TrClassClearWellKnown()
{
    std::memset(WellKnownHigh, 0, sizeof WellKnownHigh);
}

bool TrClassWellKnown(uint16_t port)
{
    return port < 1024 || (WellKnownHigh[port >> 3] >> (port & 7) & 1) != 0;
}

void TrClassify(const uint8_t* data, int len, TrFrame* f, ProtoPath* path)
{
    *f = TrFrame{};
    const DpuFrame b(data, len);
    const _HDRINFO& h = hdrinfo ? *hdrinfo : EthHdrInfo;
    if (b.has(h.DestOffset, 6) && b.has(h.SrcOffset, 6)) {
        f->macs = true;
        f->dstMac = b.be48(h.DestOffset);
        f->srcMac = b.be48(h.SrcOffset);
    }
    const ProtoPath p = ProtoWalk(b);
    if (path != nullptr) *path = p;
    if (!b.has(p.link.typeOffset, 2)) return;  // ends before its type field: CUT, type 0
    f->type = p.link.type;
    if (p.link.type < DPU_MINETHERTYPE) {
        f->link = TrFrame::LLC;
        return;
    }
    f->link = TrFrame::ETHERTYPE;
    if (p.ipver == 0) return;
    f->ipver = p.ipver;
    Addresses(b, p.net, p.ipver, f);
    f->hasProto = p.hasProto;
    f->proto = p.proto;
    if (p.ports) f->port = ServicePort(p.srcPort, p.dstPort);
    f->app = p.app;
}
