// Frame layer: the bounds-checked reader and the link walk over VLAN tags and
// LLC/SNAP, on whole and cut frames.
#include "NPD/DPU/dpuframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An Ethernet frame: addresses, then the given type bytes, tags and header.
Bytes Frame(const Bytes& afterSource)
{
    // The fill value stands for both 6-byte addresses, so the given bytes start at offset 12 and
    // an untagged network header at 14.
    Bytes f(12 + afterSource.size(), 0x11);
    std::copy(afterSource.begin(), afterSource.end(), f.begin() + 12);
    return f;
}

TEST(DpuFrameTest, ReadsOnlyWhatIsThere)
{
    // All bytes differ, so a wrong offset or byte order gives a wrong value.
    const uint8_t b[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const DpuFrame f(b, sizeof b);
    EXPECT_EQ(f.be16(0), 0x1234);
    EXPECT_EQ(f.le16(0), 0x3412);
    EXPECT_EQ(f.be32(1), 0x3456789Au);
    EXPECT_EQ(f.be32(2), 0u);  // one byte short
    // An empty range at the very end counts as inside; one byte more, or a negative offset, does
    // not.
    EXPECT_TRUE(f.has(5, 0));
    EXPECT_FALSE(f.has(5, 1));
    EXPECT_FALSE(f.has(-1, 1));
    // Bytes 4 and 5 are asked for and the frame ends at 4, so there is no pointer at all and not a
    // shorter range.
    EXPECT_EQ(f.bytes(4, 2), nullptr);
    EXPECT_EQ(f.from(9).size(), 0);
    // A slice never reaches past the frame, nor past its own length.
    EXPECT_EQ(f.slice(1, 2).size(), 2);
    // The byte behind the slice exists in the frame, 0x78, but the slice reads it as 0.
    EXPECT_EQ(f.slice(1, 2).u8(2), 0);
    EXPECT_EQ(f.slice(3, 10).size(), 2);
    EXPECT_EQ(f.slice(1, -4).size(), 0);
    // Without data the stated length is ignored.
    EXPECT_EQ(DpuFrame(nullptr, 10).size(), 0);
}

// A frame and the walk's expected result. The offsets count from the start of the frame; llc is -1
// where no LLC header follows.
struct LinkCase {
    const char* name;
    Bytes frame;
    uint16_t type;
    int net;
    int typeOffset;
    std::vector<uint16_t> tcis;  // one per tag stepped over
    int llc;
    bool snap;
};

TEST(DpuFrameTest, LinkWalk)
{
    // Each tag stepped over moves type and network header on by 4, so two tags give 20 and 22. In
    // a SNAP frame the LLC header is at 14 and the type six bytes on, at 20. If the organisation
    // is not accepted or the header is cut, the 802.3 length stays as the type and snap is false.
    // A tag missing part of its own two bytes is not stepped over.
    const LinkCase cases[] = {
        {"ipv4", Frame({0x08, 0x00, 0x45}), 0x0800, 14, 12, {}, -1, false},
        {"802.1Q",
         Frame({0x81, 0x00, 0xA0, 0x64, 0x86, 0xDD, 0x60}),
         0x86DD,
         18,
         16,
         {0xA064},
         -1,
         false},
        {"802.1ad then 802.1Q",
         Frame({0x88, 0xA8, 0x30, 0xC8, 0x81, 0x00, 0x00, 0x0A, 0x08, 0x06}),
         0x0806,
         22,
         20,
         {0x30C8, 0x000A},
         -1,
         false},
        {"QinQ 9100h then 802.1Q",
         Frame({0x91, 0x00, 0x00, 0x64, 0x81, 0x00, 0x00, 0xC8, 0x08, 0x00}),
         0x0800,
         22,
         20,
         {0x0064, 0x00C8},
         -1,
         false},
        {"five tags: the fifth stays the type",
         Frame({0x81, 0, 0, 1, 0x81, 0, 0, 2, 0x81, 0, 0, 3, 0x81, 0, 0, 4, 0x81, 0, 0, 5}),
         0x8100,
         30,
         28,
         {1, 2, 3, 4},
         -1,
         false},
        {"tag cut inside", Frame({0x81, 0x00, 0xA0}), 0x8100, 14, 12, {}, -1, false},
        {"tag without a type", Frame({0x81, 0x00, 0xA0, 0x64}), 0, 18, 16, {0xA064}, -1, false},
        {"no type", Frame({0x08}), 0, 14, 12, {}, -1, false},
        {"802.3 SNAP ipv4",
         Frame({0x00, 0x30, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45}),
         0x0800,
         22,
         20,
         {},
         14,
         true},
        {"802.3 SNAP 802.1H",
         Frame({0x00, 0x30, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, 0x80, 0xF3}),
         0x80F3,
         22,
         20,
         {},
         14,
         true},
        {"802.3 SNAP of another organisation",
         Frame({0x00, 0x30, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00}),
         0x0030,
         14,
         12,
         {},
         14,
         false},
        {"802.3 SNAP cut",
         Frame({0x00, 0x30, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08}),
         0x0030,
         14,
         12,
         {},
         14,
         false},
        {"802.3 raw IPX", Frame({0x00, 0x30, 0xFF, 0xFF}), 0x0030, 14, 12, {}, 14, false},
        {"tagged 802.3 SNAP",
         Frame({0x81, 0x00, 0x00, 0x05, 0x00, 0x30, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x86, 0xDD}),
         0x86DD,
         26,
         24,
         {0x0005},
         18,
         true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DpuLink l = DpuLinkOf(DpuFrame(c.frame.data(), int(c.frame.size())), EthHdrInfo);
        EXPECT_EQ(l.type, c.type);
        EXPECT_EQ(l.net, c.net);
        EXPECT_EQ(l.typeOffset, c.typeOffset);
        // An ASSERT, because the count bounds the loop that indexes both tag lists.
        ASSERT_EQ(l.tags, int(c.tcis.size()));
        for (int k = 0; k < l.tags; k++) EXPECT_EQ(l.tag[k].tci, c.tcis[k]);
        EXPECT_EQ(l.llc, c.llc);
        EXPECT_EQ(l.snap, c.snap);
    }
}

TEST(DpuFrameTest, TagFields)
{
    // 0xB064 splits into the bits 101, 1 and 0x064: three for the priority, one for DEI and twelve
    // for the VLAN.
    const DpuTag t{DPU_TPID_8021Q, 0xB064};  // priority 5, DEI 1, VLAN 100
    EXPECT_EQ(t.priority(), 5);
    EXPECT_EQ(t.dei(), 1);
    EXPECT_EQ(t.vlan(), 100);
}

TEST(DpuFrameTest, HeaderWordsInFileOrder)
{
    uint16_t w[DPU_HDRWORDS];
    // Six different values, so two words in the wrong order would show.
    DpuHdrWords(_HDRINFO{1, 2, 3, 4, 5, 6}, w);
    for (int k = 0; k < DPU_HDRWORDS; k++) EXPECT_EQ(w[k], k + 1);
}

}  // namespace
