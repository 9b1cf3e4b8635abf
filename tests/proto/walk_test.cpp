// The walk from the media header to the application message.
#include <gtest/gtest.h>

#include "NPD/PROTO/protodec.h"
#include "tests/proto/proto_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The pieces one after the other.
Bytes Join(std::initializer_list<Bytes> pieces)
{
    size_t n = 0;
    for (const Bytes& p : pieces) n += p.size();
    Bytes out(n);
    size_t at = 0;
    for (const Bytes& p : pieces) {
        std::copy(p.begin(), p.end(), out.begin() + long(at));
        at += p.size();
    }
    return out;
}

// An Ethernet header of the given type, then the bytes.
Bytes Ether(uint16_t type, const Bytes& rest)
{
    return Join({{2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, uint8_t(type >> 8), uint8_t(type)}, rest});
}

// A fixed IPv6 header carrying payload, next header first.
Bytes Ip6(uint8_t next, const Bytes& payload)
{
    Bytes h(40, 0);
    h[0] = 0x60;
    h[4] = uint8_t(payload.size() >> 8);
    h[5] = uint8_t(payload.size());
    h[6] = next;
    h[7] = 64;
    h[8 + 15] = 1;
    h[24 + 15] = 2;
    return Join({h, payload});
}

const Bytes kUdp53 = {0x9c, 0x40, 0, 53, 0, 12, 0, 0, 1, 2, 3, 4};

}  // namespace

TEST(ProtoWalk, StepsOverIpv6ExtensionHeadersAndAh)
{
    // Hop-by-hop (8 bytes), then AH (payload length 4: (4 + 2) * 4 = 24 bytes), then UDP.
    Bytes ah(24, 0);
    ah[0] = 17;
    ah[1] = 4;
    const auto f = Ether(0x86DD, Ip6(0, Join({{51, 0, 0, 0, 0, 0, 0, 0}, ah, kUdp53})));
    const ProtoPath p = ProtoWalk(DpuFrame(f.data(), int(f.size())));
    EXPECT_EQ(p.ipver, 6);
    EXPECT_EQ(p.proto, 17);
    EXPECT_TRUE(p.ports);
    EXPECT_EQ(p.dstPort, 53);
    EXPECT_EQ(p.payloadLength, 4);
}

TEST(ProtoWalk, EndsAtEspAndAtCutHeaders)
{
    const auto esp = Ether(0x86DD, Ip6(50, {0, 0, 1, 0, 0, 0, 0, 1, 9, 9}));
    const ProtoPath e = ProtoWalk(DpuFrame(esp.data(), int(esp.size())));
    EXPECT_TRUE(e.encrypted);
    EXPECT_EQ(e.proto, 50);
    EXPECT_FALSE(e.ports);

    // A hop-by-hop header whose length runs past the frame: the upper layer is not reached.
    const auto cut = Ether(0x86DD, Ip6(0, {17, 3, 0, 0}));
    const ProtoPath c = ProtoWalk(DpuFrame(cut.data(), int(cut.size())));
    EXPECT_EQ(c.ipver, 6);
    EXPECT_FALSE(c.hasProto);
}

TEST(ProtoWalk, Ipv4TotalLengthZeroRunsToTheFrameEnd)
{
    const Bytes ip = {0x45, 0, 0, 0, 0, 1, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    const auto f = Ether(0x0800, Join({ip, kUdp53}));
    const ProtoPath p = ProtoWalk(DpuFrame(f.data(), int(f.size())));
    EXPECT_EQ(p.ipver, 4);
    EXPECT_EQ(p.netEnd, int(f.size()));
    EXPECT_EQ(p.dstPort, 53);
    EXPECT_EQ(p.payloadLength, 4);
}

namespace {

// An IPv4 header of protocol proto from 10.0.0.1 to 10.0.0.2 carrying payload.
Bytes Ip4(uint8_t proto, const Bytes& payload)
{
    const size_t total = 20 + payload.size();
    Bytes h(20, 0);
    h[0] = 0x45;
    h[2] = uint8_t(total >> 8);
    h[3] = uint8_t(total);
    h[8] = 64;
    h[9] = proto;
    h[12] = h[16] = 10;
    h[15] = 1;
    h[19] = 2;
    return Join({h, payload});
}

}  // namespace

// Where a tunnel's frame or datagram starts: behind GRE's optional fields,
// behind VXLAN's header; GRE with source routing, or of a protocol type that
// carries no frame, is not followed.
TEST(ProtoTunnel, InnerFrameOfGreAndVxlan)
{
    const auto inner = Ip4(17, kUdp53);
    const Bytes vxlanHeader = {0x08, 0, 0, 0, 0, 0, 42, 0};
    const auto vxlanFrame = Join({vxlanHeader, Ether(0x0800, inner)});
    const Bytes udp = {0x9c, 0x41, 0x12, 0xB5, 0, uint8_t(8 + vxlanFrame.size()), 0, 0};
    const struct {
        const char* name;
        Bytes frame;
        bool found;
        uint16_t type;
        size_t at;  // of the inner bytes in the frame
    } cases[] = {
        {"GRE with key and sequence",
         Ether(0x0800, Ip4(47, Join({{0x30, 0, 0x08, 0, 0, 0, 0, 42, 0, 0, 0, 7}, inner}))), true,
         0x0800, 14 + 20 + 12},
        {"GRE with checksum, Ethernet",
         Ether(0x0800, Ip4(47, Join({{0x80, 0, 0x65, 0x58, 0, 0, 0, 0}, Ether(0x0800, inner)}))),
         true, PROTO_INNER_ETHERNET, 14 + 20 + 8},
        {"GRE over IPv6", Ether(0x86DD, Ip6(47, Join({{0, 0, 0x08, 0}, inner}))), true, 0x0800,
         14 + 40 + 4},
        {"GRE with routing", Ether(0x0800, Ip4(47, Join({{0x40, 0, 0x08, 0, 0, 0, 0, 0}, inner}))),
         false, 0, 0},
        {"GRE of PPP", Ether(0x0800, Ip4(47, Join({{0, 1, 0x88, 0x0B}, inner}))), false, 0, 0},
        {"GRE cut in its key", Ether(0x0800, Ip4(47, {0x20, 0, 0x08, 0, 0, 0})), false, 0, 0},
        {"VXLAN", Ether(0x0800, Ip4(17, Join({udp, vxlanFrame}))), true, PROTO_INNER_ETHERNET,
         14 + 20 + 8 + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DpuFrame f(c.frame.data(), int(c.frame.size()));
        const ProtoTunnel t = ProtoTunnelOf(f, ProtoWalk(f));
        EXPECT_EQ(t.found, c.found);
        if (!t.found) continue;
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.inner.bytes(0, 1), c.frame.data() + c.at);
        EXPECT_EQ(t.inner.size(), int(c.frame.size() - c.at));
    }
}

// A datagram a tunnel carries without a media header is walked from its
// first byte.
TEST(ProtoTunnel, WalkOfADatagram)
{
    const auto dg = Ip4(17, kUdp53);
    const ProtoPath p = ProtoWalkDatagram(DpuFrame(dg.data(), int(dg.size())), 0x0800);
    EXPECT_EQ(p.ipver, 4);
    EXPECT_EQ(p.net, 0);
    EXPECT_EQ(p.dstPort, 53);
    EXPECT_EQ(p.payload, 28);
}
