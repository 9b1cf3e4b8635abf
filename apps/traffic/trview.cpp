// Traffic views: sorting and formatting of the rows.
#include "apps/traffic/trview.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "NPD/DPU/dpuini.h"
#include "NPD/PROTO/proto.h"
#include "apps/traffic/trproc.h"
#include "apps/traffic/trstats.h"

namespace {

// clang-format off
constexpr TrColumn kLoadCols[] = {
    {"Device", 12, false}, {"Fig.", 4, false}, {"Frames/s", 8, true}, {"Bytes/s", 9, true},
    {"Bits/s", 10, true}, {"Frames", 9, true}, {"Bytes", 11, true}, {"Missed", 6, true},
};
// The position of a column here is the cell index TrViewRow writes to, so a column moved or added
// has to be changed there as well.
constexpr TrColumn kProtoCols[] = {
    {"Type", 8, false}, {"IP proto", 11, false}, {"Application", 16, false}, {"Frames", 9, true},
    {"Bytes", 12, true}, {"Share", 6, true}, {"Bytes/s", 9, true},
};
constexpr TrColumn kMacCols[] = {
    {"Address", 17, false}, {"Name", 13, false}, {"Frames", 10, true}, {"Bytes", 13, true},
    {"Bytes/s", 11, true},
};
// 39 characters hold an IPv6 address written in full: eight groups of four digits and seven
// colons.
constexpr TrColumn kIpCols[] = {
    {"Address", 39, false}, {"Frames", 10, true}, {"Bytes", 13, true}, {"Bytes/s", 11, true},
};
constexpr TrColumn kConvCols[] = {
    {"Host A", 22, false}, {"Host B", 22, false}, {"Frames", 9, true}, {"Bytes", 11, true},
    {"Bytes/s", 9, true},
};
// The Processes view's columns at 78 characters; a wider window widens them.
constexpr TrColumn kProcCols80[] = {
    {"PID", 6, true}, {"User", 8, false}, {"Command", 18, false}, {"Out fr.", 7, true},
    {"Out bytes", 9, true}, {"In fr.", 7, true}, {"In bytes", 9, true}, {"Bytes/s", 7, true},
};
// clang-format on
TrColumn ProcCols[8] = {};

// Takes the array by reference, so its length is known at compile time and a plain pointer is
// refused.
template <size_t N>
constexpr int Count(const TrColumn (&)[N])
{
    return static_cast<int>(N);
}

// Indexed by TrViewId, so the order has to follow that enum.
const char* const kViewNames[TRV_COUNT] = {
    "Load",          "Protocols", "Talkers by MAC address", "Talkers by IP address",
    "Conversations", "Processes"};

struct Device {
    char name[TR_CELL] = "";
    uint32_t missed = 0;
    bool present = false;
};
Device Devices[TR_DEVICES];

// Sort order of the current view: indexes into its table, -1 the "other" row.
std::unique_ptr<int32_t[]> Order;
// Rows of a table that Order can take; the one place more that TrViewInit allocates for the
// "other" row is not counted here.
int OrderRoom = 0;
int Rows = 0;
TrViewId View = TRV_LOAD;
const TrTable* Table = nullptr;
// Load rows: device (TR_DEVICES for all) and figure (0 last, 1 peak, 2 mean).
int LoadDev[3 * (TR_DEVICES + 1)];
int LoadFig[3 * (TR_DEVICES + 1)];

// Ids of the definition file's fields. While one is negative, Name finds nothing and the callers
// fall back on numbers or leave the cell blank.
int16_t TypeField = -1, ProtField = -1, PortField = -1, AddrField = -1;

void Put(char* cell, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Put(char* cell, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Text longer than TR_CELL - 1 = 47 characters is cut, and the cell is still terminated.
    std::vsnprintf(cell, TR_CELL, fmt, ap);
    va_end(ap);
}

void Num(char* cell, uint64_t v)
{
    Put(cell, "%" PRIu64, v);
}

// The description of key in field id, without its padding; false when none.
bool Name(int16_t id, const uint8_t* key, char* out, int size)
{
    const _DPUDEF* d = id >= 0 ? DpuIniFindDef(id, key) : nullptr;
    if (d == nullptr) return false;
    int n = static_cast<int>(std::strlen(d->Description));
    while (n > 0 && d->Description[n - 1] == ' ') --n;
    // A description of blanks alone counts as none, so that the caller's fallback is shown instead
    // of an empty cell.
    if (n == 0) return false;
    std::snprintf(out, static_cast<size_t>(size), "%.*s", n, d->Description);
    return true;
}

void TypeName(TrFrame::Link link, uint16_t type, char* out)
{
    // These two kinds of link are named without looking at type; the others go by their type
    // number.
    if (link == TrFrame::LLC) return Put(out, "802.3");
    if (link == TrFrame::CUT) return Put(out, "cut");
    // The lookup key has its high byte first, as on the wire: 0x0800 becomes 08 00.
    const uint8_t key[2] = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
    if (!Name(TypeField, key, out, TR_CELL)) Put(out, "0x%04X", type);
}

// The definition file's name, as the viewer's lists show it, else the protocol layer's.
void IpProtoName(uint16_t proto, char* out)
{
    // Has to be tested on the full 16 bits, before the cast below narrows the number to one byte.
    if (proto == TR_OTHERPROTO) return Put(out, "other");
    const uint8_t key = static_cast<uint8_t>(proto);
    if (Name(ProtField, &key, out, TR_CELL)) return;
    const char* name = ProtoIpName(key);
    if (name != nullptr)
        Put(out, "%s", name);
    else
        Put(out, "%u", key);
}

// An application row by its name ("DNS"), a port by its number and name.
void PortName(uint32_t port, char* out)
{
    // As with the protocols, the marker for "other" is tested before the number is narrowed to the
    // two key bytes.
    if (port == TR_OTHERPORT) return Put(out, "other");
    if (const Proto* app = TrProtoApp(port)) return Put(out, "%s", app->name);
    const uint8_t key[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    char name[TR_CELL];
    if (Name(PortField, key, name, sizeof name))
        Put(out, "%u %s", port, name);
    else
        Put(out, "%u", port);
}

void HostText(const TrKey& k, char* out)
{
    uint8_t b[16];
    for (int i = 0; i < 8; ++i) {
        // Words 1 and 2 are unfolded with the highest byte first, which gives the 16 bytes of an
        // IPv6 address in the order inet_ntop wants. The shorter addresses stand at the low end of
        // word 1: a MAC address from b[2], an IPv4 address from b[4].
        b[i] = static_cast<uint8_t>(k.w[1] >> (56 - 8 * i));
        b[8 + i] = static_cast<uint8_t>(k.w[2] >> (56 - 8 * i));
    }
    if (k.w[0] == TR_MAC) {
        const uint8_t* m = b + 2;  // the six bytes stand low in the word
        Put(out, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    } else if (k.w[0] == TR_IPV4) {
        Put(out, "%u.%u.%u.%u", b[4], b[5], b[6], b[7]);
    } else {
        char text[INET6_ADDRSTRLEN];
        // Any kind but TR_MAC and TR_IPV4 ends up here. The longest text with its end takes
        // INET6_ADDRSTRLEN (46) bytes, which fits a cell.
        inet_ntop(AF_INET6, b, text, sizeof text);
        Put(out, "%s", text);
    }
}

void Share(char* out, uint64_t bytes)
{
    const uint64_t total = TrStatsGet().total.all.bytes;
    if (total == 0) return Put(out, "0.0%%");
    // Tenths of a percent in whole numbers; adding half the total rounds to the nearest. 2 bytes
    // of 3 give (2000 + 1) / 3 = 667, shown as 66.7%.
    const uint64_t tenths = (bytes * 1000 + total / 2) / total;
    Put(out, "%" PRIu64 ".%" PRIu64 "%%", tenths / 10, tenths % 10);
}

// NULL for the Load and Processes views, whose rows do not come from a TrTable.
const TrTable* TableOf(TrViewId v)
{
    const TrStats& s = TrStatsGet();
    switch (v) {
        case TRV_PROTOCOLS:
            return &s.protocols;
        case TRV_MACHOSTS:
            return &s.macHosts;
        case TRV_IPHOSTS:
            return &s.ipHosts;
        case TRV_CONVERSATIONS:
            return &s.conversations;
        default:
            return nullptr;
    }
}

uint64_t BytesOf(const TrTable& t, const TrKey& k)
{
    const TrRow* r = t.Lookup(k);
    // A key can be missing although rows below it exist, as when the table was full by the time it
    // came; its bytes then count as 0 for the sort.
    return r ? r->all.bytes : 0;
}

// Protocol rows as a tree: types by bytes, under each its IP protocols by
// bytes, under each of those its ports by bytes.
void SortProtocols(const TrTable& t)
{
    // What a row is sorted by: the bytes of the type and of the IP protocol it belongs to, then
    // its own. Rows of one branch share the first values, which keeps them together.
    struct Place {
        uint64_t typeBytes, protoBytes, bytes;
        const TrKey* key;
    };
    auto place = [&](int i) {
        const TrKey& k = t.Row(i).key;
        const int level = TrProtoLevel(k);
        const TrKey type = TrProtoKey(TrProtoLink(k), TrProtoType(k));
        Place p{};
        p.key = &k;
        p.bytes = t.Row(i).all.bytes;
        // A row of level 0 is the type itself; a deeper one looks up the row of its type, so each
        // comparison may cost several hash lookups.
        p.typeBytes = level == 0 ? p.bytes : BytesOf(t, type);
        p.protoBytes = level == 1 ? p.bytes
                       : level == 2
                           ? BytesOf(t, TrProtoKey(TrProtoLink(k), TrProtoType(k), TrProtoProto(k)))
                           : 0;
        return p;
    };
    std::sort(Order.get(), Order.get() + t.Count(), [&](int32_t a, int32_t b) {
        const Place x = place(a), y = place(b);
        const uint64_t xt = x.key->w[0] >> 32, yt = y.key->w[0] >> 32;
        const uint32_t xp = TrProtoProtoField(*x.key), yp = TrProtoProtoField(*y.key);
        const uint32_t xo = TrProtoPortField(*x.key), yo = TrProtoPortField(*y.key);
        // The larger branch comes first, and equal ones are parted by type so that their rows do
        // not mix. With ARP at 1000 bytes and IPv4 at 900, of which TCP has 600 and UDP 300, the
        // order is ARP, IPv4, IPv4/TCP with its ports, IPv4/UDP with its ports.
        if (x.typeBytes != y.typeBytes) return x.typeBytes > y.typeBytes;
        if (xt != yt) return xt < yt;
        // A protocol field of 0 goes first, which puts the type's own row above its protocols; the
        // port field does the same for a protocol's row below.
        if ((xp == 0) != (yp == 0)) return xp == 0;
        if (x.protoBytes != y.protoBytes) return x.protoBytes > y.protoBytes;
        if (xp != yp) return xp < yp;
        if ((xo == 0) != (yo == 0)) return xo == 0;
        if (x.bytes != y.bytes) return x.bytes > y.bytes;
        return xo < yo;
    });
}

void SortTalkers(const TrTable& t, TrSort sort)
{
    std::sort(Order.get(), Order.get() + t.Count(), [&](int32_t a, int32_t b) {
        const TrRow& x = t.Row(a);
        const TrRow& y = t.Row(b);
        // Rows with equal bytes in the last second, such as those that were silent in it, fall
        // through to the totals.
        if (sort == TRS_LAST && x.last.bytes != y.last.bytes) return x.last.bytes > y.last.bytes;
        if (x.all.bytes != y.all.bytes) return x.all.bytes > y.all.bytes;
        if (x.all.frames != y.all.frames) return x.all.frames > y.all.frames;
        // Keys in a table differ, so comparing their words settles the last ties and rows with
        // equal counts do not change places from one call to the next.
        for (int w = 0; w < 5; ++w)
            if (x.key.w[w] != y.key.w[w]) return x.key.w[w] < y.key.w[w];
        return false;
    });
}

// Processes as the Talkers: by bytes of the last second or of all, then
// frames; the rows of no process after them, in their fixed order.
int SortProcesses(TrSort sort)
{
    const int n = std::min(TrProcRows(), OrderRoom);
    int count = 0;
    // For this view Order holds row numbers for TrProcRowAt, not for a TrTable. The rows before
    // kTrProcFirstOwner are left out of the sort and come in below.
    for (int i = kTrProcFirstOwner; i < n; ++i) Order[count++] = i;
    // A process is ranked by both directions together.
    auto all = [](const TrProcRow& r) {
        TrCounts c = r.out;
        c.Add(r.in);
        return c;
    };
    std::sort(Order.get(), Order.get() + count, [&](int32_t a, int32_t b) {
        const TrProcRow& x = TrProcRowAt(a);
        const TrProcRow& y = TrProcRowAt(b);
        if (sort == TRS_LAST && x.last.bytes != y.last.bytes) return x.last.bytes > y.last.bytes;
        const TrCounts xa = all(x), ya = all(y);
        if (xa.bytes != ya.bytes) return xa.bytes > ya.bytes;
        if (xa.frames != ya.frames) return xa.frames > ya.frames;
        if (x.pid != y.pid) return x.pid < y.pid;
        return x.uid < y.uid;
    });
    // Appended after the sort, so these rows stay at the end whatever they carry; one without a
    // frame either way is left out.
    for (int i = TRP_NOSOCKET; i < kTrProcFirstOwner && i < n && count < OrderRoom; ++i) {
        const TrProcRow& r = TrProcRowAt(i);
        if (r.out.frames != 0 || r.in.frames != 0) Order[count++] = i;
    }
    return count;
}

void ProcessRow(const TrProcRow& r, char (*c)[TR_CELL])
{
    // Indexed by r.kind, so the texts have to follow the order of the TRP_ kinds; the first two
    // entries are blank.
    static const char* const kWhy[] = {
        "", "", "not a local socket", "not this host", "not IP", "not known yet", "other"};
    if (r.kind == TRP_PROCESS) {
        Put(c[0], "%d", r.pid);
        Put(c[1], "%s", r.user);
        if (ProcCols[2].width >= kTrWideCommand) {
            // The program's name without its folders leaves room for its arguments.
            const char* line = r.cmdline;
            const char* space = std::strchr(line, ' ');
            // Only the part before the first space is searched for '/', so paths among the
            // arguments stay whole: "/usr/bin/vim /etc/hosts" becomes "vim /etc/hosts".
            for (const char* p = line; *p && (space == nullptr || p < space); ++p)
                if (*p == '/') line = p + 1;
            Put(c[2], "%s", line);
        } else {
            Put(c[2], "%s", r.comm);
        }
    } else if (r.kind == TRP_USER) {
        Put(c[0], "-");
        Put(c[1], "%s", r.user);
        Put(c[2], "(process not known)");
    } else {
        Put(c[2], "%s", kWhy[r.kind]);
    }
    Num(c[3], r.out.frames);
    Num(c[4], r.out.bytes);
    Num(c[5], r.in.frames);
    Num(c[6], r.in.bytes);
    Num(c[7], TrPerSecond(r.last.bytes, TrStatsGet().lastMs));
}

void LoadRow(int i, TrCells* out)
{
    const TrStats& s = TrStatsGet();
    const int dev = LoadDev[i], fig = LoadFig[i];
    // A device number of TR_DEVICES stands for the sum over the devices.
    const TrLoad& l = dev < TR_DEVICES ? s.dev[dev] : s.total;
    char(*c)[TR_CELL] = out->c;
    // The first of a device's three rows alone carries its name, totals and missed frames; the
    // peak and mean rows leave those cells blank.
    if (fig == 0) {
        Put(c[0], "%s", dev < TR_DEVICES ? Devices[dev].name : "all");
        Put(c[1], "last");
        Num(c[2], l.lastFps);
        Num(c[3], l.lastBps);
        Num(c[4], l.lastBps * 8);
        Num(c[5], l.all.frames);
        Num(c[6], l.all.bytes);
        uint32_t missed = 0;
        for (int d = 0; d < TR_DEVICES; ++d)
            if (dev == d || dev == TR_DEVICES) missed += Devices[d].missed;
        Num(c[7], missed);
    } else if (fig == 1) {
        Put(c[1], "peak");
        Num(c[2], l.peakFps);
        Num(c[3], l.peakBps);
        Num(c[4], l.peakBps * 8);
    } else {
        // Over the whole seconds counted: the second in progress is left out.
        Put(c[1], "mean");
        // Held to 32 bits by the minimum, since a plain cast would wrap a longer run round to a
        // small number and blow up the mean.
        const uint32_t ms = static_cast<uint32_t>(std::min<uint64_t>(s.runMs, UINT32_MAX));
        Num(c[2], TrPerSecond(l.mark.frames, ms));
        const uint64_t bps = TrPerSecond(l.mark.bytes, ms);
        Num(c[3], bps);
        Num(c[4], bps * 8);
    }
}

// Fills three cells from c on. The callers pass c + 1 or c + 2 to skip the text columns of their
// view.
void CountsCells(const TrRow& r, char (*c)[TR_CELL])
{
    Num(c[0], r.all.frames);
    Num(c[1], r.all.bytes);
    Num(c[2], TrPerSecond(r.last.bytes, TrStatsGet().lastMs));
}

}  // namespace

void TrViewSetWidth(int cols)
{
    // Starting from the fixed widths each time keeps repeated calls from adding up. They come to
    // 71, which leaves 7 of the 78 characters for the gaps between eight columns.
    for (int c = 0; c < 8; ++c) ProcCols[c] = kProcCols80[c];
    // Negative for a narrower window; nothing is widened then and the columns keep their basic
    // widths.
    int extra = cols - 78;
    // The numbers first, to 12 digits of bytes and 10 of frames; the command the rest.
    for (int round = 0; round < 3 && extra > 0; ++round)
        for (int c : {4, 6, 3, 5, 7}) {
            // Each round gives a number column one character, so three rounds take 9 to 12 and 7
            // to 10, 15 characters in all. At 80 columns just the two byte counts grow by one; at
            // 100 the numbers take 15 of the 22 and the command gets 7, for a width of 25. It
            // reaches kTrWideCommand at 105.
            if (extra == 0 || ProcCols[c].width >= (c == 4 || c == 6 ? 12 : 10)) continue;
            ++ProcCols[c].width;
            --extra;
        }
    // A cell holds no more than TR_CELL - 1 characters, so a wider column would only add blanks.
    if (extra > 0) ProcCols[2].width = std::min(TR_CELL - 1, ProcCols[2].width + extra);
}

bool TrViewInit(int maxRows)
{
    // ProcCols is all zero until this call, so the Processes view has usable columns even if no
    // width is ever set.
    TrViewSetWidth(78);
    TrViewEnd();
    // One place more than maxRows, for the "other" row that TrViewPrepare adds behind a full
    // table.
    Order.reset(new (std::nothrow) int32_t[static_cast<size_t>(maxRows) + 1]());
    if (!Order) return false;
    OrderRoom = maxRows;
    return true;
}

// With Rows at 0, TrViewRow gives blank cells until the next TrViewPrepare. The field ids and
// column widths are kept.
void TrViewEnd()
{
    Order.reset();
    OrderRoom = 0;
    Rows = 0;
    Table = nullptr;
    for (Device& d : Devices) d = Device{};
}

void TrViewNames()
{
    TypeField = DpuIniFindId("HDRTYPE");
    ProtField = DpuIniFindId("IPPROT");
    PortField = DpuIniFindId("TCPPORT");
    AddrField = DpuIniFindId("HDRADDR");
}

void TrViewSetDevice(int dev, const char* name, uint32_t missed)
{
    if (dev < 0 || dev >= TR_DEVICES) return;
    // The name is copied into the cell, so the caller's string need not last. NULL is replaced
    // because %s must not be given one.
    Put(Devices[dev].name, "%d %s", dev, name ? name : "");
    Devices[dev].missed = missed;
    Devices[dev].present = true;
}

const char* TrViewName(TrViewId v)
{
    return v >= 0 && v < TRV_COUNT ? kViewNames[v] : "";
}

int TrViewColumns(TrViewId v, const TrColumn** cols)
{
    switch (v) {
        case TRV_LOAD:
            *cols = kLoadCols;
            return Count(kLoadCols);
        case TRV_PROTOCOLS:
            *cols = kProtoCols;
            return Count(kProtoCols);
        case TRV_MACHOSTS:
            *cols = kMacCols;
            return Count(kMacCols);
        case TRV_IPHOSTS:
            *cols = kIpCols;
            return Count(kIpCols);
        case TRV_PROCESSES:
            *cols = ProcCols;
            // These are the live columns, so a later TrViewSetWidth changes what the returned
            // pointer shows.
            return 8;
        default:
            *cols = kConvCols;
            return Count(kConvCols);
    }
}

int TrViewPrepare(TrViewId v, TrSort sort)
{
    // View and Rows are what TrViewRow goes by. Rows is cleared first, so a return without a table
    // or memory leaves the view empty instead of showing the rows of the one before.
    View = v;
    Rows = 0;
    if (v == TRV_LOAD) {
        const TrStats& s = TrStatsGet();
        int shown = 0;
        // The turn past the last device stands for the sum. Two devices give (2 + 1) * 3 = 9 rows,
        // one device gives 3.
        for (int d = 0; d <= TR_DEVICES; ++d) {
            // A device is shown when it was set by TrViewSetDevice or has been seen in the counts;
            // in the second case alone its number serves as its name.
            if (d < TR_DEVICES && !Devices[d].present && !s.dev[d].seen) continue;
            if (d < TR_DEVICES && !Devices[d].present) Put(Devices[d].name, "%d", d);
            if (d == TR_DEVICES && shown < 2) break;  // one device: its rows are the whole
            ++shown;
            for (int fig = 0; fig < 3; ++fig) {
                LoadDev[Rows] = d;
                LoadFig[Rows++] = fig;
            }
        }
        return Rows;
    }
    if (v == TRV_PROCESSES) {
        Table = nullptr;
        Rows = Order ? SortProcesses(sort) : 0;
        return Rows;
    }
    Table = TableOf(v);
    if (Table == nullptr || !Order) return 0;
    const int n = std::min(Table->Count(), OrderRoom);
    // The sorts only rearrange what is in Order, so it has to hold each row's index once
    // beforehand.
    for (int i = 0; i < n; ++i) Order[i] = i;
    if (v == TRV_PROTOCOLS)
        SortProtocols(*Table);
    else
        SortTalkers(*Table, sort);
    Rows = n;
    // Added after sorting, so that "other" stands last however much it holds; it is left out while
    // it has no frames.
    if (Table->Other().all.frames != 0) Order[Rows++] = -1;
    return Rows;
}

void TrViewProtoName(const TrKey& key, char* out, int size)
{
    // Cells above the row's level stay empty, so the format below can name all three and print
    // nothing for those.
    char c[3][TR_CELL] = {};
    const int level = TrProtoLevel(key);
    TypeName(TrProtoLink(key), TrProtoType(key), c[0]);
    if (level >= 1) IpProtoName(TrProtoProto(key), c[1]);
    if (level >= 2) PortName(TrProtoPort(key), c[2]);
    std::snprintf(out, static_cast<size_t>(size), "%s%s%s%s%s", c[0], level >= 1 ? "/" : "", c[1],
                  level >= 2 ? "/" : "", c[2]);
}

void TrViewRow(int i, TrCells* out)
{
    *out = TrCells{};
    // A row out of range is not an error: the cells have been cleared and stay blank.
    if (i < 0 || i >= Rows) return;
    if (View == TRV_LOAD) return LoadRow(i, out);
    if (View == TRV_PROCESSES) return ProcessRow(TrProcRowAt(Order[i]), out->c);
    const bool other = Order[i] < 0;
    // A reference into the table, so the figures are those of this moment, while the order is
    // still that of the last TrViewPrepare.
    const TrRow& r = other ? Table->Other() : Table->Row(Order[i]);
    char(*c)[TR_CELL] = out->c;
    switch (View) {
        case TRV_PROTOCOLS: {
            const int level = TrProtoLevel(r.key);
            if (other) {
                Put(c[0], "other");
            } else {
                TypeName(TrProtoLink(r.key), TrProtoType(r.key), c[0]);
                if (level >= 1) IpProtoName(TrProtoProto(r.key), c[1]);
                if (level >= 2) PortName(TrProtoPort(r.key), c[2]);
            }
            Num(c[3], r.all.frames);
            Num(c[4], r.all.bytes);
            Share(c[5], r.all.bytes);
            Num(c[6], TrPerSecond(r.last.bytes, TrStatsGet().lastMs));
            return;
        }
        case TRV_MACHOSTS:
            if (other) {
                Put(c[0], "other");
            } else {
                HostText(r.key, c[0]);
                uint8_t mac[6];
                // The six address bytes are the low 48 bits of word 1, taken from the top: shifts
                // of 40, 32 and so on down to 0.
                for (int b = 0; b < 6; ++b)
                    mac[b] = static_cast<uint8_t>(r.key.w[1] >> (40 - 8 * b));
                // The result can be ignored, because without a name the cell stays blank.
                Name(AddrField, mac, c[1], TR_CELL);
            }
            return CountsCells(r, c + 2);
        case TRV_IPHOSTS:
            if (other)
                Put(c[0], "other");
            else
                HostText(r.key, c[0]);
            return CountsCells(r, c + 1);
        default: {
            if (other) {
                Put(c[0], "other");
            } else {
                TrKey a, b;
                // A conversation's key holds both hosts; they are split into two host keys so that
                // HostText can write either.
                TrConvHosts(r.key, &a, &b);
                HostText(a, c[0]);
                HostText(b, c[1]);
            }
            return CountsCells(r, c + 2);
        }
    }
}
