// Traffic counts: frame classification, the fixed tables and their "other"
// row, the per-second roll, the views' rows and the export file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NPD/DPU/dpuframe.h"
#include "apps/traffic/trclass.h"
#include "apps/traffic/trexport.h"
#include "apps/traffic/trgraph.h"
#include "apps/traffic/trstats.h"
#include "apps/traffic/trtab.h"
#include "apps/traffic/trview.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kMacs = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};

Bytes Ipv4(uint8_t proto, uint16_t frag, const Bytes& payload)
{
    Bytes h = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, proto, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    const size_t total = h.size() + payload.size();
    h[2] = static_cast<uint8_t>(total >> 8);
    h[3] = static_cast<uint8_t>(total);
    h[6] = static_cast<uint8_t>(frag >> 8);
    h[7] = static_cast<uint8_t>(frag);
    return Cat({h, payload});
}

Bytes Ipv6(uint8_t next, const Bytes& rest)
{
    Bytes h = {0x60, 0, 0, 0, 0, 0, next, 64};
    h[4] = static_cast<uint8_t>(rest.size() >> 8);
    h[5] = static_cast<uint8_t>(rest.size());
    Bytes a(16, 0), b(16, 0);
    a[0] = b[0] = 0xfe;
    a[1] = b[1] = 0x80;
    a[15] = 1;
    b[15] = 2;
    return Cat({h, a, b, rest});
}

Bytes Ports(uint16_t src, uint16_t dst)
{
    return {static_cast<uint8_t>(src >> 8),
            static_cast<uint8_t>(src),
            static_cast<uint8_t>(dst >> 8),
            static_cast<uint8_t>(dst),
            0,
            0,
            0,
            0};
}

struct ClassCase {
    const char* name;
    Bytes frame;
    TrFrame::Link link;
    uint16_t type;
    uint8_t ipver;
    int proto;  // -1: none read
    uint32_t port;
};

TEST(TrafficClassify, Frames)
{
    TrClassClearWellKnown();
    TrClassSetWellKnown(8080);
    const Bytes ip4 = {0x08, 0x00}, ip6 = {0x86, 0xDD};
    const ClassCase cases[] = {
        {"tcp to a well-known port", Cat({kMacs, ip4, Ipv4(6, 0, Ports(40000, 80))}),
         TrFrame::ETHERTYPE, 0x0800, 4, 6, 80},
        {"udp from a well-known port", Cat({kMacs, ip4, Ipv4(17, 0, Ports(53, 40000))}),
         TrFrame::ETHERTYPE, 0x0800, 4, 17, 53},
        {"both well known: the lower", Cat({kMacs, ip4, Ipv4(17, 0, Ports(123, 53))}),
         TrFrame::ETHERTYPE, 0x0800, 4, 17, 53},
        {"a port named in the definition file", Cat({kMacs, ip4, Ipv4(6, 0, Ports(8080, 50000))}),
         TrFrame::ETHERTYPE, 0x0800, 4, 6, 8080},
        {"neither port known", Cat({kMacs, ip4, Ipv4(6, 0, Ports(7777, 56910))}),
         TrFrame::ETHERTYPE, 0x0800, 4, 6, TR_OTHERPORT},
        {"a later fragment has no ports", Cat({kMacs, ip4, Ipv4(17, 0x00B9, Ports(53, 53))}),
         TrFrame::ETHERTYPE, 0x0800, 4, 17, TR_NOPORT},
        {"icmp", Cat({kMacs, ip4, Ipv4(1, 0, {8, 0, 0, 0})}), TrFrame::ETHERTYPE, 0x0800, 4, 1,
         TR_NOPORT},
        {"segment cut before its ports", Cat({kMacs, ip4, Ipv4(6, 0, {0x1F})}), TrFrame::ETHERTYPE,
         0x0800, 4, 6, TR_NOPORT},
        {"ipv4 header cut", Cat({kMacs, ip4, {0x45, 0, 0, 20, 0, 1}}), TrFrame::ETHERTYPE, 0x0800,
         0, -1, TR_NOPORT},
        {"version not 4", Cat({kMacs, ip4, {0x65}, Bytes(19, 0)}), TrFrame::ETHERTYPE, 0x0800, 0,
         -1, TR_NOPORT},
        {"802.1Q tagged",
         Cat({kMacs, {0x81, 0x00, 0x00, 0x64}, ip4, Ipv4(17, 0, Ports(40000, 53))}),
         TrFrame::ETHERTYPE, 0x0800, 4, 17, 53},
        {"802.1ad and 802.1Q tagged",
         Cat({kMacs,
              {0x88, 0xA8, 0x00, 0x0A, 0x81, 0x00, 0x00, 0x64},
              ip6,
              Ipv6(6, Ports(443, 50000))}),
         TrFrame::ETHERTYPE, 0x86DD, 6, 6, 443},
        {"ipv6 behind hop-by-hop and a first fragment",
         Cat({kMacs, ip6,
              Ipv6(0,
                   Cat({{44, 0, 0, 0, 0, 0, 0, 0}, {17, 0, 0, 1, 0, 0, 0, 7}, Ports(5353, 53)}))}),
         TrFrame::ETHERTYPE, 0x86DD, 6, 17, 53},
        {"ipv6 later fragment",
         Cat({kMacs, ip6, Ipv6(44, Cat({{17, 0, 0x05, 0xA8, 0, 0, 0, 7}, Ports(53, 53)}))}),
         TrFrame::ETHERTYPE, 0x86DD, 6, 17, TR_NOPORT},
        {"ipv6 extension header cut: no upper layer", Cat({kMacs, ip6, Ipv6(60, {17})}),
         TrFrame::ETHERTYPE, 0x86DD, 6, -1, TR_NOPORT},
        {"icmpv6", Cat({kMacs, ip6, Ipv6(58, {135, 0, 0, 0})}), TrFrame::ETHERTYPE, 0x86DD, 6, 58,
         TR_NOPORT},
        {"arp", Cat({kMacs, {0x08, 0x06}, Bytes(28, 0)}), TrFrame::ETHERTYPE, 0x0806, 0, -1,
         TR_NOPORT},
        {"802.3 with SNAP",
         Cat({kMacs, {0x00, 0x30, 0xAA, 0xAA, 0x03, 0, 0, 0}, ip4, Ipv4(6, 0, Ports(80, 1234))}),
         TrFrame::ETHERTYPE, 0x0800, 4, 6, 80},
        {"802.3 with LLC", Cat({kMacs, {0x00, 0x26, 0x42, 0x42, 0x03}, Bytes(38, 0)}), TrFrame::LLC,
         0x0026, 0, -1, TR_NOPORT},
        {"ends in the type field", Cat({kMacs, {0x08}}), TrFrame::CUT, 0, 0, -1, TR_NOPORT},
        {"ends in the addresses", Bytes(5, 0xFF), TrFrame::CUT, 0, 0, -1, TR_NOPORT},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        TrFrame f;
        TrClassify(c.frame.data(), static_cast<int>(c.frame.size()), &f);
        EXPECT_EQ(f.link, c.link);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.ipver, c.ipver);
        EXPECT_EQ(f.hasProto, c.proto >= 0);
        if (c.proto >= 0) {
            EXPECT_EQ(f.proto, c.proto);
        }
        EXPECT_EQ(f.port, c.port);
        EXPECT_EQ(f.macs, c.frame.size() >= 12);
    }
    TrClassClearWellKnown();
}

// IPv6 extension headers as the protocol layer's walk steps over them:
// Traffic's class of each frame is the walk's, and so the viewer's.
Bytes Ext(uint8_t next, int units)  // hop-by-hop, routing or destination options
{
    Bytes h(static_cast<size_t>(units + 1) * 8, 0);
    h[0] = next;
    h[1] = static_cast<uint8_t>(units);
    return h;
}

Bytes Ah(uint8_t next)  // an authentication header of 24 bytes: (4 + 2) * 4
{
    Bytes h(24, 0);
    h[0] = next;
    h[1] = 4;
    return h;
}

Bytes Udp(uint16_t src, uint16_t dst, const Bytes& message)
{
    const size_t len = 8 + message.size();
    return Cat({{static_cast<uint8_t>(src >> 8), static_cast<uint8_t>(src),
                 static_cast<uint8_t>(dst >> 8), static_cast<uint8_t>(dst),
                 static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 0, 0},
                message});
}

Bytes Tcp(uint16_t src, uint16_t dst, const Bytes& message)
{
    Bytes h = Ports(src, dst);
    h.resize(20, 0);
    h[12] = 0x50;  // a header of 20 bytes
    return Cat({h, message});
}

// A chain of n destination options headers before next.
Bytes Chain(int n, uint8_t next, const Bytes& upper)
{
    Bytes out = upper;
    for (int i = 0; i < n; ++i) out = Cat({Ext(i == 0 ? next : 60, 0), out});
    return out;
}

TEST(TrafficClassify, SameProtocolAsTheWalk)
{
    TrClassClearWellKnown();
    const Bytes ip4 = {0x08, 0x00}, ip6 = {0x86, 0xDD};
    const Bytes udp = Udp(40000, 7, {1, 2, 3, 4});
    struct Case {
        const char* name;
        Bytes frame;
        int proto;  // the upper layer, -1 when not reached
        uint32_t port;
    };
    const Case cases[] = {
        {"tcp behind AH", Cat({kMacs, ip6, Ipv6(51, Cat({Ah(6), Tcp(40000, 22, {})}))}), 6, 22},
        {"udp behind hop-by-hop and AH", Cat({kMacs, ip6, Ipv6(0, Cat({Ext(51, 0), Ah(17), udp}))}),
         17, 7},
        {"AH behind a fragment header",
         Cat({kMacs, ip6, Ipv6(44, Cat({{51, 0, 0, 0, 0, 0, 0, 1}, Ah(17), udp}))}), 17, 7},
        {"AH cut", Cat({kMacs, ip6, Ipv6(51, {6, 4, 0, 0})}), -1, TR_NOPORT},
        {"8 extension headers", Cat({kMacs, ip6, Ipv6(60, Chain(8, 17, udp))}), 17, 7},
        {"9 extension headers", Cat({kMacs, ip6, Ipv6(60, Chain(9, 17, udp))}), 17, 7},
        {"32 extension headers", Cat({kMacs, ip6, Ipv6(60, Chain(32, 17, udp))}), 17, 7},
        {"33 extension headers: no upper layer", Cat({kMacs, ip6, Ipv6(60, Chain(33, 17, udp))}),
         -1, TR_NOPORT},
        {"ESP ends the walk", Cat({kMacs, ip6, Ipv6(50, Cat({{0, 0, 1, 0, 0, 0, 0, 1}, udp}))}), 50,
         TR_NOPORT},
        {"ESP behind destination options",
         Cat({kMacs, ip6, Ipv6(60, Cat({Ext(50, 0), {0, 0, 1, 0, 0, 0, 0, 1}}))}), 50, TR_NOPORT},
        {"ipv4 ESP", Cat({kMacs, ip4, Ipv4(50, 0, {0, 0, 1, 0, 0, 0, 0, 1})}), 50, TR_NOPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrFrame f;
        TrClassify(c.frame.data(), static_cast<int>(c.frame.size()), &f);
        const ProtoPath p = ProtoWalk(DpuFrame(c.frame.data(), static_cast<int>(c.frame.size())));
        EXPECT_EQ(f.ipver, p.ipver);
        EXPECT_EQ(f.hasProto, p.hasProto);
        EXPECT_EQ(f.proto, p.proto);
        EXPECT_EQ(f.port != TR_NOPORT, p.ports);
        EXPECT_EQ(f.app, p.app);
        // And what that is, so that the two cannot go wrong together.
        EXPECT_EQ(f.hasProto, c.proto >= 0);
        if (c.proto >= 0) {
            EXPECT_EQ(f.proto, c.proto);
        }
        EXPECT_EQ(f.port, c.port);
    }
}

TEST(TrafficTable, OverflowGoesToOtherAndClearForgets)
{
    TrTable t;
    ASSERT_TRUE(t.Init(4, 4));
    for (uint64_t k = 1; k <= 6; ++k) {
        TrKey key;
        key.w[3] = k;
        for (uint64_t n = 0; n < k; ++n) t.Add<4>(key, 100);
    }
    EXPECT_EQ(t.Count(), 4);
    // Keys 5 and 6 found the table full: their 11 frames are in "other".
    EXPECT_EQ(t.Other().all.frames, 11u);
    EXPECT_EQ(t.Other().all.bytes, 1100u);
    TrKey four;
    four.w[3] = 4;
    ASSERT_NE(t.Lookup(four), nullptr);
    EXPECT_EQ(t.Lookup(four)->all.frames, 4u);
    // A key already in the table is still counted there when it is full.
    t.Add<4>(four, 10);
    EXPECT_EQ(t.Lookup(four)->all.bytes, 410u);

    t.Roll();
    EXPECT_EQ(t.Lookup(four)->last.frames, 5u);
    EXPECT_EQ(t.Other().last.frames, 11u);
    t.Roll();
    EXPECT_EQ(t.Lookup(four)->last.frames, 0u);  // nothing in the second after
    EXPECT_EQ(t.Lookup(four)->all.frames, 5u);

    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.Lookup(four), nullptr);
    EXPECT_EQ(t.Other().all.frames, 0u);
    TrKey six;
    six.w[3] = 6;
    t.Add<4>(six, 1);
    EXPECT_EQ(t.Count(), 1);
}

// A small mix through the counts and out through the views.
class TrafficViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        TrSizes z;
        z.protocols = 64;
        z.macHosts = 4;
        z.ipHosts = 4;
        z.conversations = 4;
        ASSERT_TRUE(TrStatsInit(z));
        ASSERT_TRUE(TrViewInit(64));
        TrClassClearWellKnown();
    }
    void TearDown() override
    {
        TrViewEnd();
        TrStatsEnd();
    }
    static void Count(const Bytes& f, int dev = 0)
    {
        TrStatsCount(dev, f.data(), static_cast<int>(f.size()));
    }
    // Every row of view v as its cells joined by "|".
    static std::vector<std::string> Rows(TrViewId v, TrSort sort = TRS_ALL)
    {
        const int n = TrViewPrepare(v, sort);
        const TrColumn* cols = nullptr;
        const int nc = TrViewColumns(v, &cols);
        std::vector<std::string> out;
        TrCells cells;
        for (int i = 0; i < n; ++i) {
            TrViewRow(i, &cells);
            std::string line;
            for (int c = 0; c < nc; ++c) {
                if (c) line += '|';
                line += cells.c[c];
            }
            out.push_back(line);
        }
        return out;
    }
};

Bytes Host(int a, int b, uint8_t proto, const Bytes& l4)
{
    Bytes f =
        Cat({{0x02, 0, 0, 0, 0, static_cast<uint8_t>(b), 0x02, 0, 0, 0, 0, static_cast<uint8_t>(a)},
             {0x08, 0x00},
             Ipv4(proto, 0, l4)});
    f[14 + 15] = static_cast<uint8_t>(a);  // source 10.0.0.a
    f[14 + 19] = static_cast<uint8_t>(b);  // destination 10.0.0.b
    return f;
}

TEST_F(TrafficViews, ProtocolTreeSortedByBytesWithShares)
{
    const Bytes udp = Host(1, 2, 17, Ports(40000, 53));  // 42 bytes
    const Bytes tcp = Host(1, 2, 6, Ports(40000, 80));   // 42 bytes
    Count(udp);
    Count(udp);
    Count(tcp);
    const Bytes arp = Cat({kMacs, {0x08, 0x06}, Bytes(46, 0)});  // 60 bytes
    Count(arp);
    // What has no row of its own at a level counts in that level's "other",
    // so that every level adds up to the row above it.
    Count(Cat({kMacs, {0x08, 0x00}, Ipv4(17, 0x00B9, Ports(53, 53))}));  // later fragment, 42 bytes
    Count(Cat({kMacs, {0x08, 0x00}, Ipv4(6, 0, {0x1F})}));               // cut before its ports, 35
    Count(Cat({kMacs, {0x08, 0x00}, {0x45, 0, 0, 20, 0, 1}}));           // IP header cut, 20
    // No definition file is loaded: types and ports by number, IP protocols
    // by the protocol layer's names. The segments end after their ports, so
    // no application row looks at them.
    const auto rows = Rows(TRV_PROTOCOLS);
    const std::vector<std::string> tree = {
        "0x0800|||6|223|78.8%|0",        "0x0800|UDP||3|126|44.5%|0", "0x0800|UDP|53|2|84|29.7%|0",
        "0x0800|UDP|other|1|42|14.8%|0", "0x0800|TCP||2|77|27.2%|0",  "0x0800|TCP|80|1|42|14.8%|0",
        "0x0800|TCP|other|1|35|12.4%|0", "0x0800|other||1|20|7.1%|0", "0x0806|||1|60|21.2%|0",
    };
    EXPECT_EQ(rows, tree);
}

// The totals since the start, which the metrics page reads, outlive a clear:
// a row's counts before and after it add up, a row seen only before it stays,
// and each key comes once, named as the Protocols view names it.
TEST_F(TrafficViews, ProtocolTotalsOutliveAClear)
{
    const Bytes udp = Host(1, 2, 17, Ports(40000, 53));          // 42 bytes
    const Bytes arp = Cat({kMacs, {0x08, 0x06}, Bytes(46, 0)});  // 60 bytes
    Count(udp);
    Count(arp);
    TrStatsClear();
    Count(udp);
    Count(udp);
    using Totals = std::vector<std::string>;
    Totals got;
    TrStatsProtocolTotals(
        [](const TrKey* key, const TrCounts& c, void* ctx) {
            char name[160] = "other";
            if (key != nullptr) TrViewProtoName(*key, name, sizeof name);
            static_cast<Totals*>(ctx)->push_back(
                std::string(name) + "|" + std::to_string(c.frames) + "|" + std::to_string(c.bytes));
        },
        &got);
    std::sort(got.begin(), got.end());
    const Totals want = {"0x0800/UDP/53|3|126", "0x0800/UDP|3|126", "0x0800|3|126", "0x0806|1|60",
                         "other|0|0"};
    EXPECT_EQ(got, want);
    // The view itself starts again from the clear.
    EXPECT_EQ(Rows(TRV_PROTOCOLS)[0], "0x0800|||2|84|100.0%|0");
}

// The application row of the protocol layer's table with this name, NULL
// when the table has none.
const Proto* AppRow(const char* name)
{
    int n = 0;
    const Proto* apps = ProtoApps(&n);
    for (int i = 0; i < n; ++i)
        if (std::string(apps[i].name) == name) return &apps[i];
    return nullptr;
}

Bytes Text(const char* s)
{
    return Bytes(s, s + std::strlen(s));
}

// Under TCP and UDP a frame counts by the application row that recognises
// its message, by port or by content; a message that none recognises counts
// by its port as before. The table's rows are the protocol layer's, so the
// cases of rows it lacks are left out.
TEST_F(TrafficViews, ProtocolsByApplication)
{
    const Bytes query = {
        0x1a, 0x2b, 1,   0,   0,   1, 0,   0,   0,   0, 0, 0, 7, 'e', 'x',
        'a',  'm',  'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};  // A example.com
    const Bytes get = Text("GET /index.html HTTP/1.1\r\nHost: example.com\r\n\r\n");
    const Bytes unknown = Text("\x7fkestrova unknown");
    struct Case {
        const char* app;  // the row, or NULL for none
        Bytes frame;
        const char* cell;
    };
    const Case cases[] = {
        {"DNS", Host(1, 2, 17, Udp(40000, 53, query)), "DNS"},
        {"HTTP", Host(1, 2, 6, Tcp(40000, 8080, get)), "HTTP"},
        {nullptr, Host(1, 2, 17, Udp(40000, 47000, unknown)), "other"},
        // The same ports without a message: by port.
        {nullptr, Host(1, 2, 6, Tcp(40000, 8080, {})), "other"},
    };
    int counted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const ProtoPath p = ProtoWalk(DpuFrame(c.frame.data(), static_cast<int>(c.frame.size())));
        if (c.app != nullptr && AppRow(c.app) == nullptr) continue;
        ASSERT_EQ(p.app, c.app ? AppRow(c.app) : nullptr);
        TrStatsClear();
        Count(c.frame);
        Count(c.frame);
        const std::string proto = c.frame[14 + 9] == 6 ? "TCP" : "UDP";
        const std::string bytes = std::to_string(2 * c.frame.size());
        const std::vector<std::string> rows = {
            "0x0800|||2|" + bytes + "|100.0%|0",
            "0x0800|" + proto + "||2|" + bytes + "|100.0%|0",
            "0x0800|" + proto + "|" + c.cell + "|2|" + bytes + "|100.0%|0",
        };
        EXPECT_EQ(Rows(TRV_PROTOCOLS), rows);
        ++counted;
    }
    // A message found by its content and a segment without one between the
    // same ports are two flows of the cache, each counted in its row.
    if (AppRow("HTTP") != nullptr) {
        TrStatsClear();
        for (int k = 0; k < 3; ++k) {
            Count(cases[1].frame);
            Count(cases[3].frame);
        }
        const auto rows = Rows(TRV_PROTOCOLS);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[2].substr(0, 17), "0x0800|TCP|HTTP|3");
        EXPECT_EQ(rows[3].substr(0, 18), "0x0800|TCP|other|3");
    }
    if (counted < static_cast<int>(std::size(cases)))
        GTEST_SKIP() << "the table has no DNS or HTTP row";
}

// Every application row found by a port counts a message to that port
// under its name.
TEST_F(TrafficViews, EveryPortRowNamesItsRow)
{
    int n = 0;
    const Proto* apps = ProtoApps(&n);
    const Bytes unknown = Text("\x7fkestrova unknown");
    int tried = 0;
    for (int i = 0; i < n; ++i)
        for (const ProtoKey& k : apps[i].keys) {
            if (k.kind != ProtoKeyKind::Port) continue;
            const bool tcp = (k.transports & PROTO_OVER_TCP) != 0;
            const uint8_t proto = tcp ? 6 : 17;
            // From a port above every row's, so that k.value is the lower one.
            const Bytes frame = Host(
                1, 2, proto, tcp ? Tcp(65535, k.value, unknown) : Udp(65535, k.value, unknown));
            const ProtoPath p = ProtoWalk(DpuFrame(frame.data(), static_cast<int>(frame.size())));
            if (p.app != &apps[i]) continue;  // an earlier row holds the port
            SCOPED_TRACE(apps[i].name);
            TrStatsClear();
            Count(frame);
            const auto rows = Rows(TRV_PROTOCOLS);
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_NE(rows[2].find(std::string("|") + apps[i].name + "|1|"), std::string::npos)
                << rows[2];
            ++tried;
        }
    if (tried == 0) GTEST_SKIP() << "the table has no row found by a port";
}

TEST_F(TrafficViews, TalkersOverflowIntoOtherAndSortByLastSecond)
{
    // Five IP hosts talk to host 9: the table of four keeps the first four.
    for (int a = 1; a <= 5; ++a)
        for (int n = 0; n < a; ++n) Count(Host(a, 9, 1, {8, 0, 0, 0}));
    TrStatsRoll(1000);
    // In the new second only host 1 talks.
    for (int n = 0; n < 20; ++n) Count(Host(1, 9, 1, {8, 0, 0, 0}));
    TrStatsRoll(1000);
    const auto all = Rows(TRV_IPHOSTS, TRS_ALL);
    const std::vector<std::string> byAll = {
        "10.0.0.9|35|1330|760",  // frames of 38 bytes; 20 of them in the last second
        "10.0.0.1|21|798|760",  "10.0.0.3|3|114|0", "10.0.0.2|2|76|0",
        "other|9|342|0",  // host 4's and host 5's frames found no room
    };
    EXPECT_EQ(all, byAll);
    const auto last = Rows(TRV_IPHOSTS, TRS_LAST);
    ASSERT_EQ(last.size(), 5u);
    EXPECT_EQ(last[0].substr(0, 8), "10.0.0.9");
    EXPECT_EQ(last[1].substr(0, 8), "10.0.0.1");
    EXPECT_EQ(last[4].substr(0, 5), "other");

    TrStatsClear();
    EXPECT_TRUE(Rows(TRV_IPHOSTS).empty());
    EXPECT_TRUE(Rows(TRV_PROTOCOLS).empty());
    EXPECT_EQ(TrStatsGet().total.all.frames, 0u);
}

TEST_F(TrafficViews, LoadRatesPerSecondPeakAndMean)
{
    TrViewSetDevice(0, "eth0", 3);
    const Bytes f(100, 0);
    for (int n = 0; n < 50; ++n) Count(f);
    TrStatsRoll(500);  // 50 frames in half a second: 100 a second
    for (int n = 0; n < 80; ++n) Count(f);
    TrStatsRoll(1000);
    const auto rows = Rows(TRV_LOAD);
    const std::vector<std::string> expect = {
        "0 eth0|last|80|8000|64000|130|13000|3", "|peak|100|10000|80000|||",
        "|mean|87|8667|69336|||",  // 130 frames in 1.5 s
    };
    EXPECT_EQ(rows, expect);
    // A second device adds its rows and those of all devices together.
    Count(f, 1);
    EXPECT_EQ(Rows(TRV_LOAD).size(), 9u);
}

// Every table's rows in their order with their keys and counts, each "other"
// row, and the devices' loads.
std::vector<std::string> Tables()
{
    const TrStats& s = TrStatsGet();
    std::vector<std::string> out;
    auto counts = [](const TrRow& r) {
        return std::to_string(r.all.frames) + "/" + std::to_string(r.all.bytes) + " last " +
               std::to_string(r.last.frames) + "/" + std::to_string(r.last.bytes);
    };
    const TrTable* tables[] = {&s.protocols, &s.macHosts, &s.ipHosts, &s.conversations};
    for (const TrTable* t : tables) {
        for (int i = 0; i < t->Count(); ++i) {
            std::string key;
            for (uint64_t w : t->Row(i).key.w) key += std::to_string(w) + ",";
            out.push_back(key + " " + counts(t->Row(i)));
        }
        out.push_back("other " + counts(t->Other()));
    }
    for (const TrLoad& l : s.dev) out.push_back("dev " + std::to_string(l.all.frames));
    return out;
}

// The same frames counted with flow caches of no, two (a flow displaced by
// almost every other) and many entries give the same tables: through rolled
// seconds, a clear after which the same flows come in another order (rows
// found before must not be counted into, counts waiting for them must not
// reach the new ones), tables that fill up, frames counted in their rows at
// once, and a media header description changed under the same bytes.
TEST(TrafficFlows, CachedCountsEqualLookedUpCounts)
{
    std::vector<Bytes> flows;
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b) {
            flows.push_back(Host(a, b, 17, Ports(40000, 53)));
            flows.push_back(Host(a, b, 6, Ports(static_cast<uint16_t>(1000 + a), 7777)));
        }
    const Bytes ip6 = {0x86, 0xDD};
    flows.push_back(Cat({kMacs, ip6, Ipv6(6, Ports(443, 50000))}));
    flows.push_back(
        Cat({kMacs, ip6, Ipv6(44, Cat({{17, 0, 0x05, 0xA8, 0, 0, 0, 7}, Ports(53, 53)}))}));
    flows.push_back(Cat({kMacs, {0x08, 0x06}, Bytes(46, 0)}));
    flows.push_back(Cat({kMacs, {0x00, 0x26, 0x42, 0x42, 0x03}, Bytes(38, 0)}));
    flows.push_back(Cat({kMacs, {0x08, 0x00}, {0x45, 0, 0, 20, 0, 1}}));
    flows.push_back(Cat({kMacs, {0x08}}));
    flows.push_back(Bytes(5, 0xFF));
    flows.push_back(
        Cat({{2, 0, 0, 0, 0, 7, 2, 0, 0, 0, 0, 7}, {0x88, 0xB5}, Bytes(46, 1)}));  // to itself
    _HDRINFO shifted = {2, 8, 14, 16, 6, 2};  // two bytes before the addresses

    auto run = [&](int entries) {
        TrSizes z;
        z.protocols = 8;
        z.macHosts = z.ipHosts = z.conversations = 4;
        z.flows = entries;
        EXPECT_TRUE(TrStatsInit(z));
        std::vector<std::string> seen;
        auto pass = [&](bool reverse, int dev) {
            for (size_t i = 0; i < flows.size(); ++i) {
                const Bytes& f = flows[reverse ? flows.size() - 1 - i : i];
                for (int k = 0; k <= static_cast<int>(i % 3); ++k)
                    TrStatsCount(dev, f.data(), static_cast<int>(f.size()));
            }
        };
        pass(false, 0);
        pass(false, 1);
        // Frames longer than any whose counts wait, between their flow's others.
        const Bytes longer = Cat({flows[0], Bytes(70000, 0)});
        for (int k = 0; k < 70000; ++k) {
            const Bytes& f = k % 20000 == 0 ? longer : flows[0];
            TrStatsCount(0, f.data(), static_cast<int>(f.size()));
        }
        TrStatsRoll(1000);
        pass(true, 2);
        auto a = Tables();
        seen.insert(seen.end(), a.begin(), a.end());
        TrStatsClear();
        pass(true, 0);
        pass(false, 3);
        hdrinfo = &shifted;
        pass(false, 0);
        hdrinfo = &EthHdrInfo;
        pass(true, 1);
        TrStatsRoll(1000);
        auto b = Tables();
        seen.insert(seen.end(), b.begin(), b.end());
        TrStatsEnd();
        return seen;
    };
    const auto plain = run(0);
    EXPECT_EQ(run(2), plain);
    EXPECT_EQ(run(4096), plain);
    // The mix did fill the tables.
    EXPECT_GE(std::count_if(plain.begin(), plain.end(),
                            [](const std::string& r) {
                                return r.rfind("other ", 0) == 0 && r.rfind("other 0/", 0) != 0;
                            }),
              6);
}

TEST(TrafficGraph, BarsInHalfRows)
{
    const uint64_t h[6] = {0, 10, 5, 20, 1, 0};
    char lines[2][9];
    // The last 5 seconds in 8 columns, two rows (four steps) high.
    const uint64_t top = TrGraph(h, 6, 6, 0, 8, 2, true, &lines[0][0], 9);
    EXPECT_EQ(top, 20u);
    EXPECT_STREQ(lines[0], "     #  ");
    EXPECT_STREQ(lines[1], "   #_#_ ");
    char blocks[1][4];
    TrGraph(h, 6, 3, 4, 3, 1, false, &blocks[0][0], 4);  // 10, 5, 20
    EXPECT_STREQ(blocks[0], "\xDC\xDC\xDB");
    char text[16];
    for (auto [v, s] : {std::pair<uint64_t, const char*>{999, "999"},
                        {12345, "12.3k"},
                        {4560000, "4.56M"},
                        {123000000000ull, "123G"}}) {
        TrShortNumber(v, text, sizeof text);
        EXPECT_STREQ(text, s);
    }
}

TEST_F(TrafficViews, ExportWritesTheRowsAsTheyAreShown)
{
    Count(Host(1, 2, 17, Ports(40000, 53)));
    const ScratchDir scratch("trexport");
    ASSERT_FALSE(scratch.path().empty());
    const std::string dir = scratch.path();
    const std::string path = dir + "/t.tsv";
    const int n = TrViewPrepare(TRV_CONVERSATIONS, TRS_ALL);
    int rows = -1;
    ASSERT_EQ(TrExport(path.c_str(), TRV_CONVERSATIONS, n, &rows), 0);
    EXPECT_EQ(rows, 1);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Host A\tHost B\tFrames\tBytes\tBytes/s\n10.0.0.1\t10.0.0.2\t1\t42\t0\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A symbolic link at the name is refused and what it points to is untouched.
    const std::string target = dir + "/target", link = dir + "/link";
    {
        std::ofstream(target) << "keep\n";
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(TrExport(link.c_str(), TRV_CONVERSATIONS, n, &rows), ELOOP);
    std::ifstream kept(target);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep");
    EXPECT_EQ(TrExport((dir + "/no/such/dir").c_str(), TRV_CONVERSATIONS, n, &rows), ENOENT);
}

}  // namespace
