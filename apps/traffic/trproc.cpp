// Traffic by process: the tuple table the frames count in, and the owners'
// rows the tuples go to once the socket owners have told whose they are.
#include "apps/traffic/trproc.h"

#include <pwd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "NPD/DPU/dpuframe.h"
#include "apps/traffic/trclass.h"
#include "platform/sockowner/sockowner.h"

namespace {

// Rolls a tuple whose owner is known may stay idle before its room goes: a
// host making a thousand connections a second then holds a few thousand.
constexpr uint32_t kIdleRolls = 3;
constexpr int kSpecial = kTrProcFirstOwner;  // rows 0..kSpecial-1, one per special kind

struct Flow {
    TrKey key;           // w0 version, protocol and ports; w1-w2 source, w3-w4 destination
    TrCounts waiting;    // counted before the owner is known (in the pending row too)
    int32_t owner = -1;  // row index, -1 while pending
    uint32_t lastRoll = 0;
    uint32_t since = 0;  // socket refreshes made before the first frame came
    bool out = false;
    bool used = false;
};

std::unique_ptr<Flow[]> Flows;
std::unique_ptr<int32_t[]> Slots;  // open addressing over Flows, -1 free
std::unique_ptr<int32_t[]> FreeList;
std::unique_ptr<int32_t[]> Pending;
std::unique_ptr<TrProcRow[]> Rows;
uint32_t Mask = 0;
int FlowRoom = 0, FreeCount = 0, PendingCount = 0, RowRoom = 0, RowCount = 0, Used = 0;
uint32_t Rolls = 0;

uint32_t Hash(const TrKey& k)
{
    uint64_t h = 0;
    for (int i = 0; i < 5; ++i) h += k.w[i] * TR_HASHMUL[i];
    h ^= h >> 31;
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<uint32_t>(h >> 32);
}

void Index(int32_t at)
{
    uint32_t i = Hash(Flows[at].key) & Mask;
    while (Slots[i] >= 0) i = (i + 1) & Mask;
    Slots[i] = at;
}

// The tuple's flow, taking one when there is room; NULL when there is none.
Flow* FlowOf(const TrKey& k)
{
    uint32_t i = Hash(k) & Mask;
    for (;; i = (i + 1) & Mask) {
        const int32_t at = Slots[i];
        if (at < 0) break;
        if (Flows[at].key == k) return &Flows[at];
    }
    if (FreeCount == 0) return nullptr;
    const int32_t at = FreeList[--FreeCount];
    Flow& f = Flows[at];
    f = Flow{};
    f.key = k;
    f.used = true;
    f.since = SoRefreshes();
    Slots[i] = at;
    Pending[PendingCount++] = at;
    ++Used;
    return &f;
}

SoAddr AddrOf(const TrKey& k, int w)
{
    SoAddr a;
    a.ver = static_cast<uint8_t>(k.w[0] >> 56);
    a.w[0] = k.w[w];
    a.w[1] = k.w[w + 1];
    return a;
}

// Group addresses reach the sockets bound to their port on this host.
bool Group(const SoAddr& a)
{
    return a.ver == 4 ? (a.w[0] >> 28 == 0xE || a.w[0] == 0xFFFFFFFF) : a.w[0] >> 56 == 0xFF;
}

void UserName(uint32_t uid, char* out, size_t size)
{
    passwd pw{}, *got = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &got) == 0 && got != nullptr)
        std::snprintf(out, size, "%s", got->pw_name);
    else
        std::snprintf(out, size, "%u", uid);
}

// The row of an owner, taken when it has none yet; TRP_OTHER when full.
int32_t RowOf(const SoOwner& o)
{
    const TrProcKind kind = o.pid != 0 ? TRP_PROCESS : TRP_USER;
    for (int i = kSpecial; i < RowCount; ++i) {
        const TrProcRow& r = Rows[i];
        if (r.kind == kind && r.uid == o.uid && r.pid == o.pid &&
            (kind == TRP_USER || std::strcmp(r.comm, o.comm) == 0))
            return i;
    }
    if (RowCount >= RowRoom) return TRP_OTHER;
    TrProcRow& r = Rows[RowCount];
    r = TrProcRow{};
    r.kind = kind;
    r.pid = o.pid;
    r.uid = o.uid;
    UserName(o.uid, r.user, sizeof r.user);
    std::snprintf(r.comm, sizeof r.comm, "%s", o.comm);
    std::snprintf(r.cmdline, sizeof r.cmdline, "%s", o.cmdline[0] ? o.cmdline : o.comm);
    return RowCount++;
}

// The owner of a waiting tuple, once a socket refresh came after its first
// frame; false while it must wait.
bool Decide(Flow& f)
{
    if (SoRefreshes() == f.since) return false;
    const SoAddr src = AddrOf(f.key, 1), dst = AddrOf(f.key, 3);
    const bool fromHere = SoIsLocal(src), toHere = SoIsLocal(dst) || Group(dst);
    f.out = fromHere;
    if (!fromHere && !toHere) {
        f.owner = TRP_NOTHOST;
        return true;
    }
    const uint8_t proto = static_cast<uint8_t>(f.key.w[0] >> 32);
    const uint16_t sport = static_cast<uint16_t>(f.key.w[0] >> 16),
                   dport = static_cast<uint16_t>(f.key.w[0]);
    f.owner = TRP_NOSOCKET;
    if (!TrHasPorts(proto) || (sport == 0 && dport == 0)) return true;
    SoOwner o;
    if (fromHere && SoFind(proto, src, sport, dst, dport, &o)) {
        f.owner = RowOf(o);
    } else if (toHere && SoFind(proto, dst, dport, src, sport, &o)) {
        f.owner = RowOf(o);
        f.out = false;
    }
    return true;
}

}  // namespace

bool TrProcInit(int flows, int owners)
{
    TrProcEnd();
    uint32_t slots = 1;
    while (slots < 2u * static_cast<uint32_t>(flows)) slots <<= 1;
    Flows.reset(new (std::nothrow) Flow[static_cast<size_t>(flows)]());
    Slots.reset(new (std::nothrow) int32_t[slots]);
    FreeList.reset(new (std::nothrow) int32_t[static_cast<size_t>(flows)]);
    Pending.reset(new (std::nothrow) int32_t[static_cast<size_t>(flows)]);
    Rows.reset(new (std::nothrow) TrProcRow[static_cast<size_t>(owners + kSpecial)]());
    if (!Flows || !Slots || !FreeList || !Pending || !Rows) {
        TrProcEnd();
        return false;
    }
    Mask = slots - 1;
    FlowRoom = flows;
    RowRoom = owners + kSpecial;
    TrProcClear();
    return true;
}

void TrProcEnd()
{
    Flows.reset();
    Slots.reset();
    FreeList.reset();
    Pending.reset();
    Rows.reset();
    Mask = 0;
    FlowRoom = FreeCount = PendingCount = RowRoom = RowCount = Used = 0;
}

void TrProcClear()
{
    if (!Flows) return;
    for (uint32_t i = 0; i <= Mask; ++i) Slots[i] = -1;
    for (int i = 0; i < FlowRoom; ++i) {
        Flows[i] = Flow{};
        FreeList[i] = FlowRoom - 1 - i;
    }
    FreeCount = FlowRoom;
    PendingCount = Used = 0;
    for (int k = 0; k < kSpecial; ++k) {
        Rows[k] = TrProcRow{};
        Rows[k].kind = static_cast<TrProcKind>(k);
    }
    RowCount = kSpecial;
    Rolls = 0;
}

void TrProcFrame(const uint8_t* data, int len, const ProtoPath& p, bool live)
{
    if (!Flows) return;
    const uint32_t n = len > 0 ? static_cast<uint32_t>(len) : 0;
    if (p.ipver == 0) return Rows[TRP_NOTIP].in.Add(n);
    if (!live) return Rows[TRP_NOTHOST].in.Add(n);
    const DpuFrame b(data, len);
    TrKey k;
    const bool ports = p.ports && p.firstFragment;
    k.w[0] = uint64_t{p.ipver} << 56 | uint64_t{p.hasProto ? p.proto : 0xFFu} << 32 |
             (ports ? uint64_t{p.srcPort} << 16 | p.dstPort : 0);
    if (p.ipver == 4) {
        k.w[1] = b.be32(p.net + 12);
        k.w[3] = b.be32(p.net + 16);
    } else {
        k.w[1] = b.be64(p.net + 8);
        k.w[2] = b.be64(p.net + 16);
        k.w[3] = b.be64(p.net + 24);
        k.w[4] = b.be64(p.net + 32);
    }
    Flow* f = FlowOf(k);
    if (f == nullptr) return Rows[TRP_OTHER].in.Add(n);
    f->lastRoll = Rolls;
    if (f->owner >= 0) {
        TrProcRow& r = Rows[f->owner];
        return (f->out ? r.out : r.in).Add(n);
    }
    f->waiting.Add(n);
    Rows[TRP_PENDING].in.Add(n);
}

bool TrProcWork(uint32_t nowMs)
{
    if (PendingCount == 0 || !SoRefresh(nowMs)) return false;
    int kept = 0;
    TrCounts& pend = Rows[TRP_PENDING].in;
    for (int i = 0; i < PendingCount; ++i) {
        Flow& f = Flows[Pending[i]];
        if (!Decide(f)) {
            Pending[kept++] = Pending[i];
            continue;
        }
        pend.frames -= f.waiting.frames;
        pend.bytes -= f.waiting.bytes;
        TrProcRow& r = Rows[f.owner];
        (f.out ? r.out : r.in).Add(f.waiting);
        f.waiting = TrCounts{};
    }
    PendingCount = kept;
    return true;
}

void TrProcRoll()
{
    if (!Flows) return;
    ++Rolls;
    for (int i = 0; i < RowCount; ++i) {
        TrProcRow& r = Rows[i];
        TrCounts both = r.out;
        both.Add(r.in);
        r.last = both.Since(r.mark);
        r.mark = both;
    }
    // Idle tuples whose owner is known go; the rest find their slots again.
    int gone = 0;
    for (int i = 0; i < FlowRoom; ++i) {
        Flow& f = Flows[i];
        if (!f.used || f.owner < 0 || Rolls - f.lastRoll <= kIdleRolls) continue;
        f = Flow{};
        FreeList[FreeCount++] = i;
        ++gone;
    }
    if (gone == 0) return;
    Used -= gone;
    for (uint32_t i = 0; i <= Mask; ++i) Slots[i] = -1;
    for (int i = 0; i < FlowRoom; ++i)
        if (Flows[i].used) Index(i);
}

int TrProcRows()
{
    return Rows ? RowCount : 0;
}

const TrProcRow& TrProcRowAt(int i)
{
    return Rows[i];
}

int TrProcFlows()
{
    return Used;
}

int TrProcWaiting()
{
    return PendingCount;
}
