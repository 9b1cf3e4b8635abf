// IPFIX export: the encoder's messages read back field by field, a frame's
// flow key, and the uniflow table's ends (idle, active, FIN and RST, a full
// table, the program's end).
#include "apps/traffic/ipfix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/proto.h"
#include "apps/traffic/ipfixexp.h"
#include "apps/traffic/ipflow.h"
#include "tests/traffic/ipfix_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

IpfixFlow V4Flow(uint8_t last, uint8_t proto, uint16_t sport, uint16_t dport)
{
    IpfixFlow f;
    f.ipver = 4;
    f.proto = proto;
    const uint8_t s[4] = {10, 0, 0, last}, d[4] = {192, 0, 2, 7};
    std::memcpy(f.src, s, 4);
    std::memcpy(f.dst, d, 4);
    f.srcPort = sport;
    f.dstPort = dport;
    return f;
}

IpfixFlow V6Flow(uint8_t last)
{
    IpfixFlow f;
    f.ipver = 6;
    f.proto = 17;
    f.src[0] = f.dst[0] = 0x20;
    f.src[1] = f.dst[1] = 0x01;
    f.src[15] = last;
    f.dst[15] = 0xfe;
    f.srcPort = 53;
    f.dstPort = 40000;
    return f;
}

TEST(IpfixWriter, RecordsReadBackWithTheirTemplates)
{
    IpfixFlow a = V4Flow(1, 6, 40001, 443);
    a.tcpFlags = 0x1b;
    a.vlan = 4094;
    a.ingress = 2;
    a.octets = 0x1122334455ull;
    a.packets = 7;
    a.startMs = 1700000000123ull;
    a.endMs = 1700000009999ull;
    a.end = IpfixEndReason::EndOfFlow;
    IpfixFlow b = V6Flow(9);
    b.end = IpfixEndReason::Resources;
    IpfixFlow c = V4Flow(3, 1, 0, 0x0800);  // an echo request
    uint8_t buf[1400];
    IpfixWriter w(buf, sizeof buf, 77);
    w.Begin(1700000010, 41);
    ASSERT_TRUE(w.Templates());
    for (const IpfixFlow* f : {&a, &b, &c}) ASSERT_TRUE(w.Add(*f));
    const int n = w.Finish();
    // Header, template set, and three data sets (the kinds alternate).
    EXPECT_EQ(n, 16 + 116 + 3 * 4 + 2 * IPFIX_RECORD_V4 + IPFIX_RECORD_V6);
    IpfixTemplates known;
    const IpfixRead r = IpfixReadMessage(buf, static_cast<size_t>(n), known);
    ASSERT_EQ(r.fault, "");
    EXPECT_EQ(r.version, 10);
    EXPECT_EQ(r.exportSeconds, 1700000010u);
    EXPECT_EQ(r.sequence, 41u);
    EXPECT_EQ(r.domain, 77u);
    EXPECT_EQ(r.templates, (std::vector<uint16_t>{256, 257}));
    ASSERT_EQ(r.flows.size(), 3u);
    EXPECT_TRUE(IpfixSameFlow(r.flows[0], a));
    EXPECT_TRUE(IpfixSameFlow(r.flows[1], b));
    EXPECT_TRUE(IpfixSameFlow(r.flows[2], c));
}

TEST(IpfixWriter, MessagesStayWithinTheirSize)
{
    // The templates, as a collector keeps them from an earlier message.
    IpfixTemplates known;
    uint8_t tbuf[400];
    IpfixWriter t(tbuf, sizeof tbuf, 1);
    t.Begin(0, 0);
    ASSERT_TRUE(t.Templates());
    ASSERT_EQ(IpfixReadMessage(tbuf, static_cast<size_t>(t.Finish()), known).fault, "");

    struct Case {
        int size;
        bool ask, templates;  // templates asked for, and added
        int records;          // v4 records that fit
    };
    const Case cases[] = {
        {1400, true, true, (1400 - 16 - 116 - 4) / IPFIX_RECORD_V4},
        {1400, false, false, (1400 - 16 - 4) / IPFIX_RECORD_V4},
        {16 + 116, true, true, 0},  // templates and no room for a record
        {16 + 115, true, false, (115 - 4) / IPFIX_RECORD_V4},
        {16 + 4 + IPFIX_RECORD_V4, false, false, 1},
        {10, true, false, 0},  // not even a header: nothing written
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(static_cast<size_t>(c.size) + 64, 0xEE);
        IpfixWriter w(buf.data(), c.size, 1);
        w.Begin(0, 0);
        if (c.ask) {
            EXPECT_EQ(w.Templates(), c.templates) << c.size;
        }
        int added = 0;
        while (added < 1000 && w.Add(V4Flow(static_cast<uint8_t>(added), 17, 1, 2))) ++added;
        EXPECT_EQ(added, c.records) << c.size;
        EXPECT_EQ(w.Records(), c.records) << c.size;
        const int n = w.Finish();
        EXPECT_LE(n, c.size);
        for (size_t i = static_cast<size_t>(c.size); i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xEE) << c.size;
        if (n == 0) continue;
        const IpfixRead r = IpfixReadMessage(buf.data(), static_cast<size_t>(n), known);
        EXPECT_EQ(r.fault, "") << c.size;
        EXPECT_EQ(r.templates.size(), c.templates ? 2u : 0u) << c.size;
        EXPECT_EQ(static_cast<int>(r.flows.size()), c.records) << c.size;
    }
}

// Appends from to to, a byte at a time (g++ 12 at -O3 sees a false
// out-of-bounds copy in vector::insert of these small vectors).
void Append(Bytes& to, const Bytes& from)
{
    for (uint8_t b : from) to.push_back(b);
}

// Frames for IpFlowOf: an Ethernet header, VLAN tags, an IP datagram.
Bytes Frame(std::initializer_list<uint16_t> tags, uint16_t type, const Bytes& ip)
{
    Bytes f = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
    for (uint16_t vid : tags) Append(f, {0x81, 0x00, uint8_t(vid >> 8), uint8_t(vid)});
    Append(f, {uint8_t(type >> 8), uint8_t(type)});
    Append(f, ip);
    return f;
}

Bytes Ipv4(uint8_t proto, uint16_t frag, const Bytes& payload, int padding = 0)
{
    Bytes h = {0x45, 0, 0,  0, 0, 1, uint8_t(frag >> 8), uint8_t(frag), 64, proto, 0, 0, 10, 0,
               0,    1, 10, 0, 0, 2};
    const size_t total = h.size() + payload.size();
    h[2] = static_cast<uint8_t>(total >> 8);
    h[3] = static_cast<uint8_t>(total);
    Append(h, payload);
    h.resize(h.size() + static_cast<size_t>(padding), 0);  // Ethernet padding
    return h;
}

Bytes Ipv6(uint8_t next, const Bytes& rest)
{
    Bytes h = {0x60, 0, 0, 0, uint8_t(rest.size() >> 8), uint8_t(rest.size()), next, 64};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 16; ++i) h.push_back(i == 0 ? 0xfd : i == 15 ? uint8_t(k + 1) : 0);
    Append(h, rest);
    return h;
}

Bytes Tcp(uint16_t sport, uint16_t dport, uint8_t flags)
{
    return {uint8_t(sport >> 8),
            uint8_t(sport),
            uint8_t(dport >> 8),
            uint8_t(dport),
            0,
            0,
            0,
            1,
            0,
            0,
            0,
            0,
            0x50,
            flags,
            0xff,
            0xff,
            0,
            0,
            0,
            0};
}

TEST(IpFlowOf, KeysAndLengthsOfFrames)
{
    const Bytes udp = {0x9c, 0x40, 0, 53, 0, 12, 0, 0, 1, 2, 3, 4};
    struct Case {
        const char* what;
        Bytes frame;
        bool flow;
        uint8_t ipver, proto;
        uint16_t sport, dport, vlan;
        uint32_t octets;
        uint8_t flags;
    };
    const Case cases[] = {
        {"TCP SYN", Frame({}, 0x0800, Ipv4(6, 0, Tcp(40000, 80, 0x02))), true, 4, 6, 40000, 80, 0,
         40, 0x02},
        // Octets are the datagram's, not the frame's padding to 60 bytes.
        {"UDP padded", Frame({}, 0x0800, Ipv4(17, 0, udp, 14)), true, 4, 17, 40000, 53, 0, 32, 0},
        {"echo request", Frame({}, 0x0800, Ipv4(1, 0, {8, 0, 0, 0, 0, 1, 0, 1})), true, 4, 1, 0,
         0x0800, 0, 28, 0},
        {"port unreachable", Frame({}, 0x0800, Ipv4(1, 0, {3, 3, 0, 0, 0, 0, 0, 0})), true, 4, 1, 0,
         0x0303, 0, 28, 0},
        // A later fragment has no transport header: no ports, no type.
        {"later fragment", Frame({}, 0x0800, Ipv4(17, 0x00b9, {1, 2, 3, 4, 5, 6, 7, 8})), true, 4,
         17, 0, 0, 0, 28, 0},
        {"behind a VLAN tag", Frame({100}, 0x0800, Ipv4(17, 0, udp)), true, 4, 17, 40000, 53, 100,
         32, 0},
        {"outer tag of two", Frame({7, 300}, 0x0800, Ipv4(17, 0, udp)), true, 4, 17, 40000, 53, 7,
         32, 0},
        {"ICMPv6 echo reply", Frame({}, 0x86DD, Ipv6(58, {129, 0, 0, 0, 0, 1, 0, 1})), true, 6, 58,
         0, 0x8100, 0, 48, 0},
        {"IPv6 TCP FIN", Frame({}, 0x86DD, Ipv6(6, Tcp(7777, 51708, 0x11))), true, 6, 6, 7777,
         51708, 0, 60, 0x11},
        {"ARP", Frame({}, 0x0806, Bytes(28, 0)), false, 0, 0, 0, 0, 0, 0, 0},
        {"cut in the addresses",
         Frame({}, 0x0800, Bytes{0x45, 0, 0, 40, 0, 0, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10}), false,
         0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const DpuFrame f(c.frame.data(), static_cast<int>(c.frame.size()));
        IpFlowFrame fr;
        ASSERT_EQ(IpFlowOf(f, ProtoWalk(f), 1, &fr), c.flow) << c.what;
        if (!c.flow) continue;
        EXPECT_EQ(fr.key.ipver, c.ipver) << c.what;
        EXPECT_EQ(fr.key.proto, c.proto) << c.what;
        EXPECT_EQ(fr.key.srcPort, c.sport) << c.what;
        EXPECT_EQ(fr.key.dstPort, c.dport) << c.what;
        EXPECT_EQ(fr.key.vlan, c.vlan) << c.what;
        EXPECT_EQ(fr.key.ingress, 2u) << c.what;
        EXPECT_EQ(fr.octets, c.octets) << c.what;
        EXPECT_EQ(fr.tcpFlags, c.flags) << c.what;
        EXPECT_EQ(fr.key.src[0], c.ipver == 4 ? 10 : 0xfd) << c.what;
    }
}

// The uniflow table, its records caught as the exporter's queue takes them.
class FlowTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(t.Init(4, 15000, 60000, Catch, &ended)); }
    void TearDown() override { t.End(); }
    static void Catch(const IpfixFlow& f, void* ctx)
    {
        static_cast<std::vector<IpfixFlow>*>(ctx)->push_back(f);
    }
    static IpFlowFrame Seg(uint8_t host, uint16_t sport, uint8_t flags = 0x10,
                           uint32_t octets = 100)
    {
        IpFlowFrame fr;
        fr.key = V4Flow(host, 6, sport, 80);
        fr.octets = octets;
        fr.tcpFlags = flags;
        return fr;
    }
    IpFlowTable t;
    std::vector<IpfixFlow> ended;
};

// A replay's flows run on its recorded time, a live device's on the clock:
// each device's flows time out on the time of their own.
TEST_F(FlowTable, EachIngressTimesOutOnItsOwnTime)
{
    const uint64_t recorded = 1600000000000ull, now = 1700000000000ull;
    IpFlowFrame replayed = Seg(1, 1000), live = Seg(2, 2000);
    replayed.key.ingress = 1;
    live.key.ingress = 2;
    t.Count(replayed, recorded);
    t.Count(live, now);
    t.Expire(recorded + 16000, 1);  // the replay's time went 16 s on
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].ingress, 1u);
    EXPECT_EQ(ended[0].end, IpfixEndReason::Idle);
    t.Expire(now + 1000, 2);
    EXPECT_EQ(t.Active(), 1);
    t.Expire(now + 61000, 2);  // active past 60 s, though idle as well
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].end, IpfixEndReason::Active);
}

TEST_F(FlowTable, CountsAndEndsByTimeouts)
{
    const uint64_t t0 = 1700000000000ull;
    t.Count(Seg(1, 1000, 0x02, 60), t0);
    t.Count(Seg(1, 1000, 0x10, 1500), t0 + 1000);
    IpFlowFrame back = Seg(1, 1000);
    std::swap(back.key.src, back.key.dst);  // the other direction is a flow of its own
    t.Count(back, t0 + 1000);
    EXPECT_EQ(t.Active(), 2);
    t.Expire(t0 + 15999);
    EXPECT_TRUE(ended.empty());
    t.Expire(t0 + 16000);  // idle 15 s since their last frame
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].packets, 2u);
    EXPECT_EQ(ended[0].octets, 1560u);
    EXPECT_EQ(ended[0].tcpFlags, 0x12);
    EXPECT_EQ(ended[0].startMs, t0);
    EXPECT_EQ(ended[0].endMs, t0 + 1000);
    EXPECT_EQ(ended[0].end, IpfixEndReason::Idle);
    EXPECT_EQ(ended[1].packets, 1u);
    ended.clear();

    // A flow that never idles is cut every 60 s, on the table's second or by
    // its next frame, and goes on in a new record.
    for (uint64_t s = 0; s <= 60; s += 10) t.Count(Seg(2, 2000), t0 + s * 1000);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].end, IpfixEndReason::Active);
    EXPECT_EQ(ended[0].packets, 6u);
    t.Expire(t0 + 120000);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].packets, 1u);
    EXPECT_EQ(ended[1].startMs, t0 + 60000);
    EXPECT_EQ(t.Active(), 0);
}

TEST_F(FlowTable, EndsByFinRstFullTableAndFlush)
{
    const uint64_t t0 = 1700000000000ull;
    t.Count(Seg(1, 1), t0);
    t.Count(Seg(1, 1, 0x11), t0 + 5);  // FIN: ended with this segment
    t.Count(Seg(1, 2, 0x04), t0 + 6);  // RST alone
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].end, IpfixEndReason::EndOfFlow);
    EXPECT_EQ(ended[0].packets, 2u);
    EXPECT_EQ(ended[1].packets, 1u);
    ended.clear();
    // Four flows fill the table; the one that started longest ago makes room
    // for a fifth, and is exported, not dropped.
    for (uint16_t p = 10; p < 14; ++p) t.Count(Seg(1, p), t0 + p);
    t.Count(Seg(1, 10), t0 + 20);  // a later frame leaves 10 the oldest
    t.Count(Seg(1, 99), t0 + 21);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].srcPort, 10);
    EXPECT_EQ(ended[0].packets, 2u);
    EXPECT_EQ(ended[0].end, IpfixEndReason::Resources);
    EXPECT_EQ(t.Active(), 4);
    t.Flush(IpfixEndReason::Forced);
    ASSERT_EQ(ended.size(), 5u);
    uint64_t packets = 0;
    for (size_t i = 1; i < ended.size(); ++i) {
        EXPECT_EQ(ended[i].end, IpfixEndReason::Forced);
        packets += ended[i].packets;
    }
    EXPECT_EQ(packets, 4u);  // with the 2 of the flow that made room: all 6 frames
    EXPECT_EQ(t.Active(), 0);
}

TEST(IpfixParseTarget, HostsAndPorts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"10.0.0.5", true, "10.0.0.5", 4739},
        {"10.0.0.5:2055", true, "10.0.0.5", 2055},
        {"collector.example:9995", true, "collector.example", 9995},
        {"[2001:db8::1]:4740", true, "2001:db8::1", 4740},
        {"2001:db8::1", true, "2001:db8::1", 4739},
        {"[::1]", true, "::1", 4739},
        {"", false, "", 0},
        {":4739", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:12x", false, "", 0},
        {"host:", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
    };
    for (const Case& c : cases) {
        char host[64] = {};
        uint16_t port = 0;
        ASSERT_EQ(IpfixParseTarget(c.text, host, sizeof host, &port), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_STREQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

}  // namespace
