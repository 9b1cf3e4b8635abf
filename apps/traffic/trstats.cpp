// Traffic counts: one classification and a few table updates per frame.
#include "apps/traffic/trstats.h"

#include <cstring>

#include "apps/traffic/trflow.h"

namespace {

TrStats S;
TrFlowCache Flows;
// The protocol rows' counts that clears took away, for the totals since the
// start (TrStatsProtocolTotals); as many rows as the protocol table.
TrTable Carried;

// The parts of a protocol key word: link and type, then the protocol, then the port.
constexpr uint64_t kTypeBits = 0xFFFFFFFF00000000ull;
constexpr uint64_t kPortBits = 0xFFFFF;
// Bits no protocol key uses, which a flow key gives the kind of its addresses.
constexpr int kIpVerShift = 48, kMacsShift = 52;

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

const Proto* TrProtoApp(uint32_t port)
{
    int n = 0;
    const Proto* apps = ProtoApps(&n);
    if (port < TR_APPPORT || port - TR_APPPORT >= static_cast<uint32_t>(n)) return nullptr;
    return &apps[port - TR_APPPORT];
}

TrKey TrMacKey(uint64_t mac)
{
    TrKey k;
    k.w[0] = TR_MAC;
    k.w[1] = mac;
    return k;
}

TrKey TrIpKey(uint8_t ipver, const uint64_t ip[2])
{
    TrKey k;
    k.w[0] = ipver == 6 ? TR_IPV6 : TR_IPV4;
    k.w[1] = ip[0];
    k.w[2] = ipver == 6 ? ip[1] : 0;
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
    if (!S.protocols.Init(z.protocols, TR_PROTOWORDS) ||
        !S.macHosts.Init(z.macHosts, TR_MACWORDS) || !S.ipHosts.Init(z.ipHosts, TR_IPWORDS) ||
        !S.conversations.Init(z.conversations, TR_CONVWORDS) || !Flows.Init(z.flows) ||
        !Carried.Init(z.protocols, TR_PROTOWORDS)) {
        TrStatsEnd();
        return false;
    }
    TrStatsClear();
    return true;
}

void TrStatsEnd()
{
    Flows.End();
    S.protocols.End();
    S.macHosts.End();
    S.ipHosts.End();
    S.conversations.End();
    TrStatsClear();
    Carried.End();
}

void TrStatsClear()
{
    for (TrLoad& l : S.dev) l = TrLoad{};
    S.total = TrLoad{};
    std::memset(S.history, 0, sizeof S.history);
    S.histCount = S.histNext = 0;
    // The protocol rows' counts live on in the totals since the start.
    Flows.Flush();
    for (int i = 0; i < S.protocols.Count(); ++i) {
        const TrRow& r = S.protocols.Row(i);
        Carried.CountsOf<TR_PROTOWORDS>(r.key, true)->Add(r.all);
    }
    Carried.OtherCounts()->Add(S.protocols.Other().all);
    // The flows point at rows that are about to go.
    Flows.Clear();
    S.protocols.Clear();
    S.macHosts.Clear();
    S.ipHosts.Clear();
    S.conversations.Clear();
    S.lastMs = 0;
    S.runMs = 0;
    S.seconds = 0;
}

namespace {

// The port-level key of a frame's application row.
uint32_t AppPort(const Proto* app)
{
    int n = 0;
    return TR_APPPORT + static_cast<uint32_t>(app - ProtoApps(&n));
}

// The deepest protocol row of a frame; the rows above it are its prefixes.
// Each level adds up to the row above it: an IP frame whose header cannot be
// read counts in the protocol "other", a TCP or UDP frame without readable
// ports (a later fragment, a cut header) in the port "other". Under TCP and
// UDP a frame counts by its application when a row recognised it, else by
// its port.
TrKey ProtoKeyOf(const TrFrame& f)
{
    // 802.3 frames count together whatever their length field holds.
    const uint16_t type = f.link == TrFrame::ETHERTYPE ? f.type : 0;
    const bool ip = f.link == TrFrame::ETHERTYPE && (type == 0x0800 || type == 0x86DD);
    if (!f.hasProto && !ip) return TrProtoKey(f.link, type);
    const uint16_t proto = f.hasProto ? f.proto : TR_OTHERPROTO;
    if (!f.hasProto || !TrHasPorts(f.proto)) return TrProtoKey(f.link, type, proto);
    if (f.app != nullptr) return TrProtoKey(f.link, type, proto, AppPort(f.app));
    return TrProtoKey(f.link, type, proto, f.port == TR_NOPORT ? TR_OTHERPORT : f.port);
}

// Everything that decides the rows of a frame.
TrFlowKey FlowKeyOf(const TrFrame& f)
{
    TrFlowKey k;
    k.w[0] = ProtoKeyOf(f).w[0] | uint64_t{f.ipver} << kIpVerShift | uint64_t{f.macs} << kMacsShift;
    k.w[1] = f.dstMac;
    k.w[2] = f.srcMac;
    k.w[3] = f.srcIp[0];
    k.w[4] = f.srcIp[1];
    k.w[5] = f.dstIp[0];
    k.w[6] = f.dstIp[1];
    return k;
}

// Finds, or takes, the rows a frame of flow k counts in, and gives their
// counts (or their tables' "other") at to; returns how many. A frame whose
// type, protocol or port finds no row is counted once in the table's
// "other", so that the rows' shares never add up to more than the whole.
int RowsOf(const TrFlowKey& k, TrCounts** to)
{
    int n = 0;
    TrTable& p = S.protocols;
    TrKey proto;
    proto.w[0] = k.w[0] & ~(uint64_t{0xFF} << kIpVerShift);
    const int level = TrProtoLevel(proto);
    for (int l = 0; l <= level; ++l) {
        TrKey at;
        at.w[0] = proto.w[0] & (l == 0 ? kTypeBits : l == 1 ? ~kPortBits : ~uint64_t{0});
        TrCounts* c = p.CountsOf<TR_PROTOWORDS>(at, false);
        to[n++] = c != nullptr ? c : p.OtherCounts();
        if (c == nullptr) break;
    }
    const bool macs = (k.w[0] >> kMacsShift & 1) != 0;
    const uint8_t ipver = static_cast<uint8_t>(k.w[0] >> kIpVerShift & 0xF);
    TrKey src, dst;
    if (macs) {
        src = TrMacKey(k.w[2]);
        dst = TrMacKey(k.w[1]);
        to[n++] = S.macHosts.CountsOf<TR_MACWORDS>(src, true);
        if (!(dst == src)) to[n++] = S.macHosts.CountsOf<TR_MACWORDS>(dst, true);
    }
    if (ipver != 0) {
        src = TrIpKey(ipver, &k.w[3]);
        dst = TrIpKey(ipver, &k.w[5]);
        to[n++] = S.ipHosts.CountsOf<TR_IPWORDS>(src, true);
        if (!(dst == src)) to[n++] = S.ipHosts.CountsOf<TR_IPWORDS>(dst, true);
    }
    if (macs || ipver != 0)
        to[n++] = S.conversations.CountsOf<TR_CONVWORDS>(TrConvKey(src, dst), true);
    return n;
}

}  // namespace

// A frame of a flow seen since the last clear counts where the flow's first
// frame did: its rows were there then and stay, and a key that found its
// table full finds it full until the table is cleared. Its counts wait in
// the flow cache until the rows are next read (TrStatsGet, TrStatsRoll).
void TrStatsCount(int dev, const uint8_t* data, int len, ProtoPath* path)
{
    const uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
    TrLoad& d = S.dev[dev & (TR_DEVICES - 1)];
    d.seen = true;
    d.all.Add(n);
    S.total.all.Add(n);

    TrFrame f;
    TrClassify(data, len, &f, path);
    const TrFlowKey key = FlowKeyOf(f);
    const uint32_t slot = Flows.Slot(key);
    if (Flows.Count(key, slot, n)) return;
    TrCounts* to[TR_FLOWTARGETS];
    const int count = RowsOf(key, to);
    for (int i = 0; i < count; ++i) to[i]->Add(n);
    Flows.Put(key, slot, to, count);
}

void TrStatsRoll(uint32_t ms)
{
    Flows.Flush();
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

const TrStats& TrStatsGet()
{
    Flows.Flush();
    return S;
}

void TrStatsProtocolTotals(TrProtoTotal fn, void* ctx)
{
    Flows.Flush();
    const TrTable& p = S.protocols;
    for (int i = 0; i < p.Count(); ++i) {
        const TrRow& r = p.Row(i);
        TrCounts c = r.all;
        if (const TrRow* k = Carried.Lookup(r.key)) c.Add(k->all);
        fn(&r.key, c, ctx);
    }
    for (int i = 0; i < Carried.Count(); ++i) {
        const TrRow& r = Carried.Row(i);
        if (p.Lookup(r.key) == nullptr) fn(&r.key, r.all, ctx);
    }
    TrCounts other = p.Other().all;
    other.Add(Carried.Other().all);
    fn(nullptr, other, ctx);
}
