// The stream window over a real capture: IPv6 and VLAN-tagged conversations
// found from any of their frames, the side that spoke first named first, and
// Enter giving the frame of the top line.
#include "apps/fileview/fvstream.h"

#include <gtest/gtest.h>

#include <string>

#include "apps/fileview/fvindex.h"
#include "tests/fileview/fv_support.h"

TEST(FvStream, ConversationsOfARealCapture)
{
    char err[256] = "";
    ASSERT_EQ(FvIndexOpen(SourcePath("tests/fileview/fixtures/net6.pcap").c_str(), err, sizeof err),
              0)
        << err;
    // Frame numbers from 0; the texts as tshark's "follow" gives the payload.
    struct Case {
        int32_t frame;
        const char* title;
        const char* first;
        const char* second;
    } cases[] = {
        {16, "TCP stream [fd00:77::1]:51708 > [fd00:77::2]:7777", "> hello kestrova over ipv6",
         "< reply:hello kestrova over ipv6"},
        // The reply: the client, whose SYN came first, is still named first.
        {18, "TCP stream [fd00:77::1]:51708 > [fd00:77::2]:7777", "> hello kestrova over ipv6",
         "< reply:hello kestrova over ipv6"},
        // Inside an 802.1Q tag inside an 802.1ad one.
        {25, "UDP stream 10.79.0.1:4444 > 10.79.0.2:9", "> double tagged", ""},
        {26, "UDP stream [fd00:77::1]:4445 > [fd00:77::2]:9", "> double tagged v6", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        int32_t back = -2;
        auto shots = WithKeys("snap Enter", [&] { back = FvStreamShow(c.frame); });
        ASSERT_EQ(shots.size(), 1u);
        EXPECT_EQ(Has(shots[0], c.title), "");
        EXPECT_EQ(Row(shots[0], 1).find(c.first), std::string("\u2502").size()) << Text(shots[0]);
        if (c.second[0]) {
            EXPECT_EQ(Has(shots[0], c.second), "");
        }
        // Enter: the frame of the top line, the conversation's first payload.
        EXPECT_EQ(back, c.frame == 18 ? 16 : c.frame);
    }
    // ICMPv6 quoting a UDP datagram is not that datagram's conversation.
    int32_t back = -2;
    auto shots = WithKeys("snap Esc", [&] { back = FvStreamShow(9); });
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(Has(shots[0], "Not a TCP or UDP frame"), "");
    EXPECT_EQ(back, -1);
    FvIndexClose();
}
