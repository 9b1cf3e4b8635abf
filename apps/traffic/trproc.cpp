// Traffic by process: the tuple table the frames count in, and the owners'
// rows the tuples go to once the socket owners have told whose they are.
#include "apps/traffic/trproc.h"

#include <pwd.h>
#include <sys/mman.h>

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

// One cache line: all a frame's lookup reads and writes but its owner's row.
struct alignas(64) Flow {
    TrKey key;  // w0 version, protocol and ports; w1-w2 source, w3-w4 destination
    // Counted before the owner is known (in the pending row too), for a
    // second or so: 32 bits of frames hold them.
    uint64_t waitingBytes = 0;
    uint32_t waitingFrames = 0;
    int32_t owner = -1;  // row index, -1 while pending
    uint32_t lastRoll = 0;
    uint16_t since = 0;  // socket refreshes made before the first frame came, modulo 2^16
    bool out = false;
    bool used = false;
};
static_assert(sizeof(Flow) == 64);

// Open addressing with linear probing over twice the flows' room, so that a
// frame reads one line; a flow that goes shifts the ones behind it back.
// The flow table (4 MiB) is anonymous memory, zero until a flow takes a
// slot (an all-zero slot is a free one): what no flow has touched stays out
// of the program's resident size.
class FlowTable {
public:
    Flow& operator[](uint32_t i) const { return Slots[i]; }
    explicit operator bool() const { return Slots != nullptr; }
    bool Take(uint32_t n)
    {
        Free();
        void* p = mmap(nullptr, n * sizeof(Flow), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        Slots = static_cast<Flow*>(p);
        Bytes = n * sizeof(Flow);
        return true;
    }
    void Free()
    {
        if (Slots) munmap(Slots, Bytes);
        Slots = nullptr;
        Bytes = 0;
    }

private:
    Flow* Slots = nullptr;
    size_t Bytes = 0;
};
FlowTable Flows;
std::unique_ptr<uint32_t[]> Pending;  // slots of the flows whose owner is asked for
std::unique_ptr<TrProcRow[]> Rows;
uint32_t Mask = 0;
int FlowRoom = 0, PendingCount = 0, RowRoom = 0, RowCount = 0, Used = 0;
uint32_t Rolls = 0;

uint32_t Hash(const TrKey& k)
{
    uint64_t h = 0;
    for (int i = 0; i < 5; ++i) h += k.w[i] * TR_HASHMUL[i];
    h ^= h >> 31;
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<uint32_t>(h >> 32);
}

// Empties slot i: each flow after it up to the next free slot moves back
// into the hole when its own slot does not lie between the hole and it.
void Erase(uint32_t i)
{
    for (uint32_t j = (i + 1) & Mask; Flows[j].used; j = (j + 1) & Mask) {
        const uint32_t home = Hash(Flows[j].key) & Mask;
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        Flows[i] = Flows[j];
        i = j;
    }
    Flows[i] = Flow{};
}

// The tuple's flow, taking one when there is room; NULL when there is none.
Flow* FlowOf(const TrKey& k)
{
    uint32_t i = Hash(k) & Mask;
    for (; Flows[i].used; i = (i + 1) & Mask)
        if (Flows[i].key == k) return &Flows[i];
    if (Used >= FlowRoom) return nullptr;
    Flow& f = Flows[i];
    f = Flow{};
    f.key = k;
    f.used = true;
    f.since = static_cast<uint16_t>(SoRefreshes());
    Pending[PendingCount++] = i;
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
    if (static_cast<uint16_t>(SoRefreshes()) == f.since) return false;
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
    Flows.Take(slots);
    Pending.reset(new (std::nothrow) uint32_t[static_cast<size_t>(flows)]);
    Rows.reset(new (std::nothrow) TrProcRow[static_cast<size_t>(owners + kSpecial)]());
    if (!Flows || !Pending || !Rows) {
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
    Flows.Free();
    Pending.reset();
    Rows.reset();
    Mask = 0;
    FlowRoom = PendingCount = RowRoom = RowCount = Used = 0;
}

void TrProcClear()
{
    if (!Flows) return;
    // Only the slots flows took are written: the others stay untouched.
    for (uint32_t i = 0; i <= Mask; ++i)
        if (Flows[i].used) Flows[i] = Flow{};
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
    ++f->waitingFrames;
    f->waitingBytes += n;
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
        const TrCounts waiting{f.waitingFrames, f.waitingBytes};
        pend.frames -= waiting.frames;
        pend.bytes -= waiting.bytes;
        TrProcRow& r = Rows[f.owner];
        (f.out ? r.out : r.in).Add(waiting);
        f.waitingFrames = 0;
        f.waitingBytes = 0;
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
    // Idle tuples whose owner is known go. A flow moved back over the slots
    // already looked at waits for the next roll; one moved into the slot
    // just emptied is looked at again.
    int gone = 0;
    for (uint32_t i = 0; i <= Mask; ++i) {
        while (Flows[i].used && Flows[i].owner >= 0 && Rolls - Flows[i].lastRoll > kIdleRolls) {
            Erase(i);
            ++gone;
        }
    }
    if (gone == 0) return;
    Used -= gone;
    // The waiting flows may have moved: list them again.
    PendingCount = 0;
    for (uint32_t i = 0; i <= Mask; ++i)
        if (Flows[i].used && Flows[i].owner < 0) Pending[PendingCount++] = i;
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
