// The walk from the media header to the application message.
#include <gtest/gtest.h>

#include "tests/proto/proto_support.h"

namespace {

// An Ethernet header of the given type, then the bytes.
std::vector<uint8_t> Ether(uint16_t type, std::vector<uint8_t> rest)
{
    std::vector<uint8_t> f = {
        2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, uint8_t(type >> 8), uint8_t(type)};
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

// A fixed IPv6 header carrying payload, next header first.
std::vector<uint8_t> Ip6(uint8_t next, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> h = {0x60, 0, 0, 0, uint8_t(payload.size() >> 8), uint8_t(payload.size()),
                              next, 64};
    h.resize(40, 0);
    h[8 + 15] = 1;
    h[24 + 15] = 2;
    h.insert(h.end(), payload.begin(), payload.end());
    return h;
}

const std::vector<uint8_t> kUdp53 = {0x9c, 0x40, 0, 53, 0, 12, 0, 0, 1, 2, 3, 4};

}  // namespace

TEST(ProtoWalk, StepsOverIpv6ExtensionHeadersAndAh)
{
    // Hop-by-hop (8 bytes), then AH (payload length 4: (4 + 2) * 4 = 24 bytes), then UDP.
    std::vector<uint8_t> ext = {51, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> ah = {17, 4};
    ah.resize(24, 0);
    ext.insert(ext.end(), ah.begin(), ah.end());
    ext.insert(ext.end(), kUdp53.begin(), kUdp53.end());
    const auto f = Ether(0x86DD, Ip6(0, ext));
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
    std::vector<uint8_t> ip = {0x45, 0, 0,  0, 0, 1, 0x40, 0, 64, 17,
                               0,    0, 10, 0, 0, 1, 10,   0, 0,  2};
    ip.insert(ip.end(), kUdp53.begin(), kUdp53.end());
    const auto f = Ether(0x0800, ip);
    const ProtoPath p = ProtoWalk(DpuFrame(f.data(), int(f.size())));
    EXPECT_EQ(p.ipver, 4);
    EXPECT_EQ(p.netEnd, int(f.size()));
    EXPECT_EQ(p.dstPort, 53);
    EXPECT_EQ(p.payloadLength, 4);
}
