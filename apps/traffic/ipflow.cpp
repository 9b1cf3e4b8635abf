// Uniflow table of the IPFIX export: a frame's 5-tuple read from the IP
// header the protocol walk found (RFC 791, RFC 8200), ICMP keyed by type
// and code (RFC 792, RFC 4443), flows hashed into chained buckets and kept
// in a list by their first frame: the oldest is at hand when room runs out,
// the active timeout stops at the first flow young enough, and a frame of a
// known flow touches no other entry.
#include "apps/traffic/ipflow.h"

#include <cstring>
#include <new>

namespace {

constexpr uint8_t kFin = 0x01, kRst = 0x04;

bool SameKey(const IpfixFlow& a, const IpfixFlow& b)
{
    return a.ipver == b.ipver && a.proto == b.proto && a.srcPort == b.srcPort &&
           a.dstPort == b.dstPort && a.vlan == b.vlan && a.ingress == b.ingress &&
           std::memcmp(a.src, b.src, sizeof a.src) == 0 &&
           std::memcmp(a.dst, b.dst, sizeof a.dst) == 0;
}

// The key's words multiplied and summed, then mixed so that every input bit
// reaches the low bits the buckets are chosen by (an address's last bytes
// land in the top bits of its word).
uint32_t HashOf(const IpfixFlow& k)
{
    uint64_t w[4];
    std::memcpy(w, k.src, 16);
    std::memcpy(w + 2, k.dst, 16);
    constexpr uint64_t kMul[] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full,
                                 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull};
    uint64_t h = (uint64_t{k.srcPort} << 48 | uint64_t{k.dstPort} << 32 | uint64_t{k.vlan} << 16 |
                  uint64_t{k.proto} << 8 | k.ipver) ^
                 uint64_t { k.ingress } << 40;
    for (int i = 0; i < 4; ++i) h += w[i] * kMul[i];
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

}  // namespace

bool IpFlowOf(const DpuFrame& f, const ProtoPath& p, int dev, IpFlowFrame* out)
{
    if (p.ipver != 4 && p.ipver != 6) return false;
    const int addr = p.ipver == 4 ? 4 : 16;
    const int at = p.net + (p.ipver == 4 ? 12 : 8);
    const uint8_t* a = f.bytes(at, 2 * addr);
    if (a == nullptr) return false;
    *out = IpFlowFrame{};
    IpfixFlow& k = out->key;
    k.ipver = p.ipver;
    std::memcpy(k.src, a, static_cast<size_t>(addr));
    std::memcpy(k.dst, a + addr, static_cast<size_t>(addr));
    k.ingress = static_cast<uint32_t>(dev) + 1;  // 0 would mean "not known"
    if (p.link.tags > 0) k.vlan = static_cast<uint16_t>(p.link.tag[0].vlan());
    // The datagram's length as its header gives it; a header that says 0
    // (a segment offloaded before capture) counts what was captured.
    uint32_t len =
        p.ipver == 4 ? f.be16(p.net + 2) : (f.has(p.net + 4, 2) ? 40u + f.be16(p.net + 4) : 0u);
    if (len == 0) len = static_cast<uint32_t>(p.netEnd > p.net ? p.netEnd - p.net : 0);
    out->octets = len;
    if (!p.hasProto) return true;
    k.proto = p.proto;
    if (p.ports) {
        k.srcPort = p.srcPort;
        k.dstPort = p.dstPort;
    }
    if (p.upper < 0 || !p.firstFragment) return true;
    if (p.proto == 6 && f.has(p.upper + 13, 1)) out->tcpFlags = f.u8(p.upper + 13);
    if ((p.proto == 1 || p.proto == 58) && f.has(p.upper, 2))
        k.dstPort = static_cast<uint16_t>(f.u8(p.upper) << 8 | f.u8(p.upper + 1));
    return true;
}

bool IpFlowTable::Init(int flows, uint32_t idleMs, uint32_t activeMs, IpFlowSink sink, void* ctx)
{
    End();
    if (flows < 1) return false;
    uint32_t buckets = 1;
    while (buckets < static_cast<uint32_t>(flows) * 2) buckets <<= 1;
    entries_.reset(new (std::nothrow) Entry[static_cast<size_t>(flows)]);
    buckets_.reset(new (std::nothrow) int[buckets]);
    if (!entries_ || !buckets_) {
        End();
        return false;
    }
    for (uint32_t b = 0; b < buckets; ++b) buckets_[b] = -1;
    for (int i = 0; i < flows; ++i) entries_[i].next = i + 1 < flows ? i + 1 : -1;
    free_ = 0;
    mask_ = buckets - 1;
    room_ = flows;
    idleMs_ = idleMs;
    activeMs_ = activeMs;
    sink_ = sink;
    ctx_ = ctx;
    return true;
}

void IpFlowTable::End()
{
    entries_.reset();
    buckets_.reset();
    mask_ = 0;
    room_ = used_ = 0;
    free_ = oldest_ = newest_ = -1;
}

int IpFlowTable::Find(const IpfixFlow& key, uint32_t hash) const
{
    for (int i = buckets_[hash & mask_]; i >= 0; i = entries_[i].next)
        if (entries_[i].hash == hash && SameKey(entries_[i].flow, key)) return i;
    return -1;
}

void IpFlowTable::Unlink(int i)
{
    Entry& e = entries_[i];
    (e.older >= 0 ? entries_[e.older].newer : oldest_) = e.newer;
    (e.newer >= 0 ? entries_[e.newer].older : newest_) = e.older;
    e.older = e.newer = -1;
}

void IpFlowTable::Append(int i)
{
    Entry& e = entries_[i];
    e.older = newest_;
    e.newer = -1;
    (newest_ >= 0 ? entries_[newest_].newer : oldest_) = i;
    newest_ = i;
}

void IpFlowTable::Emit(int i, IpfixEndReason why)
{
    Entry& e = entries_[i];
    e.flow.end = why;
    if (sink_) sink_(e.flow, ctx_);
    int* link = &buckets_[e.hash & mask_];
    while (*link != i) link = &entries_[*link].next;
    *link = e.next;
    Unlink(i);
    e.next = free_;
    free_ = i;
    --used_;
}

void IpFlowTable::Count(const IpFlowFrame& fr, uint64_t nowMs)
{
    if (!entries_) return;
    const uint32_t hash = HashOf(fr.key);
    int i = Find(fr.key, hash);
    // A flow that should have ended before this frame ends now, and the
    // frame starts the next one.
    if (i >= 0) {
        const IpfixFlow& f = entries_[i].flow;
        if (nowMs >= f.endMs + idleMs_)
            Emit(i, IpfixEndReason::Idle), i = -1;
        else if (nowMs >= f.startMs + activeMs_)
            Emit(i, IpfixEndReason::Active), i = -1;
    }
    if (i < 0) {
        if (free_ < 0) Emit(oldest_, IpfixEndReason::Resources);
        i = free_;
        Entry& e = entries_[i];
        free_ = e.next;
        e.flow = fr.key;
        e.flow.octets = e.flow.packets = 0;
        e.flow.tcpFlags = 0;
        e.flow.startMs = nowMs;
        e.hash = hash;
        e.next = buckets_[hash & mask_];
        buckets_[hash & mask_] = i;
        ++used_;
        Append(i);
    }
    IpfixFlow& f = entries_[i].flow;
    f.octets += fr.octets;
    ++f.packets;
    f.tcpFlags |= fr.tcpFlags;
    if (nowMs > f.endMs) f.endMs = nowMs;
    if (fr.key.proto == 6 && (fr.tcpFlags & (kFin | kRst)) != 0) Emit(i, IpfixEndReason::EndOfFlow);
}

void IpFlowTable::Expire(uint64_t nowMs, uint32_t ingress)
{
    if (!entries_) return;
    // The list is by first frame: the flows past the active timeout lead it.
    while (ingress == 0 && oldest_ >= 0 && nowMs >= entries_[oldest_].flow.startMs + activeMs_)
        Emit(oldest_, IpfixEndReason::Active);
    for (int i = oldest_; i >= 0;) {
        const int next = entries_[i].newer;
        const IpfixFlow& f = entries_[i].flow;
        if (ingress != 0 && f.ingress != ingress) {
        } else if (nowMs >= f.startMs + activeMs_) {
            Emit(i, IpfixEndReason::Active);
        } else if (nowMs >= f.endMs + idleMs_) {
            Emit(i, IpfixEndReason::Idle);
        }
        i = next;
    }
}

void IpFlowTable::Flush(IpfixEndReason why)
{
    if (!entries_) return;
    while (oldest_ >= 0) Emit(oldest_, why);
}
