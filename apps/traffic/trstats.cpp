// Traffic counts: one classification and a few table updates per frame.
#include "apps/traffic/trstats.h"

#include <cstring>

namespace {

TrStats S;

// n (up to 8) bytes, the first the highest.
uint64_t Bytes8(const uint8_t* p, int n)
{
    uint64_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(n));
    return __builtin_bswap64(v) >> (64 - 8 * n);
}

void RollLoad(TrLoad& l, uint32_t ms)
{
    const TrCounts second = l.all.Since(l.mark);
    l.lastFps = TrPerSecond(second.frames, ms);
    l.lastBps = TrPerSecond(second.bytes, ms);
    if (l.lastFps > l.peakFps) l.peakFps = l.lastFps;
    if (l.lastBps > l.peakBps) l.peakBps = l.lastBps;
    l.mark = l.all;
}

}  // namespace

uint64_t TrPerSecond(uint64_t count, uint32_t ms)
{
    return ms == 0 ? 0 : (count * 1000 + ms / 2) / ms;
}

TrKey TrProtoKey(TrFrame::Link link, uint16_t type)
{
    TrKey k;
    k.w[0] = static_cast<uint64_t>(link) << 56 | uint64_t{type} << 32;
    return k;
}

TrKey TrProtoKey(TrFrame::Link link, uint16_t type, uint16_t proto)
{
    TrKey k = TrProtoKey(link, type);
    k.w[0] |= (uint64_t{proto} + 1) << 20;
    return k;
}

TrKey TrProtoKey(TrFrame::Link link, uint16_t type, uint16_t proto, uint32_t port)
{
    TrKey k = TrProtoKey(link, type, proto);
    k.w[0] |= uint64_t{port} + 1;
    return k;
}

TrKey TrMacKey(const uint8_t mac[6])
{
    TrKey k;
    k.w[0] = TR_MAC;
    k.w[1] = Bytes8(mac, 6);
    return k;
}

TrKey TrIpKey(uint8_t ipver, const uint8_t ip[16])
{
    TrKey k;
    k.w[0] = ipver == 6 ? TR_IPV6 : TR_IPV4;
    k.w[1] = ipver == 6 ? Bytes8(ip, 8) : Bytes8(ip, 4);
    k.w[2] = ipver == 6 ? Bytes8(ip + 8, 8) : 0;
    return k;
}

TrKey TrConvKey(const TrKey& a, const TrKey& b)
{
    const bool swap = a.w[1] > b.w[1] || (a.w[1] == b.w[1] && a.w[2] > b.w[2]);
    const TrKey& lo = swap ? b : a;
    const TrKey& hi = swap ? a : b;
    TrKey k;
    k.w[0] = lo.w[0];
    k.w[1] = lo.w[1];
    k.w[2] = lo.w[2];
    k.w[3] = hi.w[1];
    k.w[4] = hi.w[2];
    return k;
}

void TrConvHosts(const TrKey& conv, TrKey* a, TrKey* b)
{
    *a = TrKey{};
    *b = TrKey{};
    a->w[0] = b->w[0] = conv.w[0];
    a->w[1] = conv.w[1];
    a->w[2] = conv.w[2];
    b->w[1] = conv.w[3];
    b->w[2] = conv.w[4];
}

bool TrStatsInit(const TrSizes& z)
{
    TrStatsEnd();
    if (!S.protocols.Init(z.protocols, TR_PROTOWORDS) || !S.macHosts.Init(z.macHosts, TR_MACWORDS) ||
        !S.ipHosts.Init(z.ipHosts, TR_IPWORDS) ||
        !S.conversations.Init(z.conversations, TR_CONVWORDS)) {
        TrStatsEnd();
        return false;
    }
    TrStatsClear();
    return true;
}

void TrStatsEnd()
{
    S.protocols.End();
    S.macHosts.End();
    S.ipHosts.End();
    S.conversations.End();
    TrStatsClear();
}

void TrStatsClear()
{
    for (TrLoad& l : S.dev) l = TrLoad{};
    S.total = TrLoad{};
    std::memset(S.history, 0, sizeof S.history);
    S.histCount = S.histNext = 0;
    S.protocols.Clear();
    S.macHosts.Clear();
    S.ipHosts.Clear();
    S.conversations.Clear();
    S.lastMs = 0;
    S.runMs = 0;
    S.seconds = 0;
}

void TrStatsCount(int dev, const uint8_t* data, int len)
{
    const uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
    TrLoad& d = S.dev[dev & (TR_DEVICES - 1)];
    d.seen = true;
    d.all.Add(n);
    S.total.all.Add(n);

    TrFrame f;
    TrClassify(data, len, &f);
    // 802.3 frames count together whatever their length field holds.
    if (f.link != TrFrame::ETHERTYPE) f.type = 0;
    // Each level adds up to the row above it: an IP frame whose header cannot
    // be read counts in the protocol "other", a TCP or UDP frame without
    // readable ports (a later fragment, a cut header) in the port "other".
    // A frame whose type, protocol or port finds no row is counted once in the
    // table's "other", so that the rows' shares never add up to more than the whole.
    const bool ip = f.link == TrFrame::ETHERTYPE && (f.type == 0x0800 || f.type == 0x86DD);
    const uint16_t proto = f.hasProto ? f.proto : ip ? TR_OTHERPROTO : 0;
    const uint32_t port = !f.hasProto || !TrHasPorts(f.proto) ? TR_NOPORT
                          : f.port == TR_NOPORT             ? TR_OTHERPORT
                                                            : f.port;
    TrTable& p = S.protocols;
    if (p.Add<TR_PROTOWORDS>(TrProtoKey(f.link, f.type), n) && (f.hasProto || ip)) {
        if (!p.TryAdd<TR_PROTOWORDS>(TrProtoKey(f.link, f.type, proto), n))
            p.AddOther(n);
        else if (port != TR_NOPORT &&
                 !p.TryAdd<TR_PROTOWORDS>(TrProtoKey(f.link, f.type, proto, port), n))
            p.AddOther(n);
    }
    TrKey src, dst;
    if (f.macs) {
        src = TrMacKey(f.srcMac);
        dst = TrMacKey(f.dstMac);
        S.macHosts.Add<TR_MACWORDS>(src, n);
        if (!(dst == src)) S.macHosts.Add<TR_MACWORDS>(dst, n);
    }
    if (f.ipver != 0) {
        src = TrIpKey(f.ipver, f.srcIp);
        dst = TrIpKey(f.ipver, f.dstIp);
        S.ipHosts.Add<TR_IPWORDS>(src, n);
        if (!(dst == src)) S.ipHosts.Add<TR_IPWORDS>(dst, n);
    }
    if (f.macs || f.ipver != 0) S.conversations.Add<TR_CONVWORDS>(TrConvKey(src, dst), n);
}

void TrStatsRoll(uint32_t ms)
{
    for (TrLoad& l : S.dev) RollLoad(l, ms);
    RollLoad(S.total, ms);
    S.history[S.histNext] = S.total.lastBps;
    S.histNext = (S.histNext + 1) % TR_HISTORY;
    if (S.histCount < TR_HISTORY) ++S.histCount;
    S.protocols.Roll();
    S.macHosts.Roll();
    S.ipHosts.Roll();
    S.conversations.Roll();
    S.lastMs = ms;
    S.runMs += ms;
    ++S.seconds;
}

const TrStats& TrStatsGet() { return S; }
