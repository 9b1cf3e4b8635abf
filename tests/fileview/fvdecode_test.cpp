// Frame decoders: window layout, the edge cases of each view, frames cut at
// every length, and the hex browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"
#include "tests/fileview/fv_support.h"

namespace {

// Screen rows of the windows' inner areas.
constexpr int kHeaderRow = 1;
constexpr int kSegmentRow = 7;
constexpr int kDataRow = 11;
constexpr int kCol = 13;

// Crafted frames, in the order the fixture script writes them.
enum Crafted {
    kIpxNov,
    kIpxLan,
    kStp,
    kRarp,
    kDec6003,
    kDec6004,
    kDec6007,
    kSt,
    kIpv6,
    kTcpMss,
    kTcpNops,
    kTcpPlain,
    kFragment,
    kUdp200,
};
// Frames of the live capture.
enum Live {
    kArpRequest,
    kArpReply,
    kEchoRequest = 2,
    kUdp = 6,
    kFragFirst = 8,
    kFragSecond,
    kSyn = 11
};

// Inner text of a window row: screen row r from column kCol, 66 columns.
std::string Inner(const Screen& s, int r)
{
    if (r >= int(s.size())) return "";
    // Cells are UTF-8; count characters, not bytes.
    const std::string& line = s[r];
    std::string out;
    int col = 0;
    for (size_t i = 0; i < line.size();) {
        size_t n = 1;
        unsigned char c = line[i];
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        if (col >= kCol && col < kCol + 66) out += line.substr(i, n);
        i += n;
        col++;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Characters from..from+n of a UTF-8 text.
std::string Chars(const std::string& t, int from, int n)
{
    std::string out;
    int col = 0;
    for (size_t i = 0; i < t.size();) {
        size_t k = 1;
        unsigned char c = t[i];
        if (c >= 0xF0)
            k = 4;
        else if (c >= 0xE0)
            k = 3;
        else if (c >= 0xC0)
            k = 2;
        if (col >= from && col < from + n) out += t.substr(i, k);
        i += k;
        col++;
    }
    return out;
}

Screen Show(const std::vector<uint8_t>& f, const char* keys = "snap Esc")
{
    auto shots = ShowFrame(f, keys);
    return shots.empty() ? Screen() : shots.front();
}

}  // namespace

TEST(FvDecode, FixturesAreThere)
{
    ASSERT_EQ(CraftedFrames().size(), 14u);
    ASSERT_GE(LiveFrames().size(), 20u);
}

// Title, size labels and the first lines of each view.
TEST(FvDecode, ViewsAndLabels)
{
    struct Case {
        const std::vector<uint8_t>& frame;
        std::vector<std::string> texts;
        std::vector<std::string> absent;
    };
    const auto& c = CraftedFrames();
    const auto& l = LiveFrames();
    const Case cases[] = {
        {c[kIpxNov].data,
         {"IPX datagram header", "(30)", "Chksum=ffffh, Len =  78", "TrCtr =  00h, Type= 11h (NCP",
          "Sock=0451 (FS)", "Netw=0000abcd"},
         {}},
        {c[kIpxLan].data, {"Unknown frame type"}, {"IPX datagram"}},
        {c[kStp].data, {"Unknown frame type", "(38)"}, {}},
        {c[kRarp].data,
         {"(R)ARP datagram header", "(28)", "Opcode = 0003h  (Request reverse)"},
         {"Data"}},
        {c[kDec6003].data,
         {"DEC datagram header", "(23)", "Length   =  28",
          "DX: Dest =810d0200aa00h, Group=0400h, Src=01040000aa00h"},
         {}},
        {c[kSt].data,
         {"ST segment header", "(6)", " ST= 5, Version= 2, STHL=  6 Octets",
          "Total len=   32 Octets, Chksum=1234"},
         {}},
        {c[kIpv6].data,
         {"IPv6 datagram header", "(40)", "Dest= fd00::2", "Ext: none, Prot= 17",
          "UDP segment header", "(8)"},
         {"Unknown frame type"}},
        {c[kTcpPlain].data,
         {"IP datagram header", "(20)", "TCP segment header", "ToS=10111000b",
          "URG=0 ACK=1 PSH=0 RST=0 SYN=0 FIN=0 UP=        5", "(11)"},
         {"MSS", "Opt="}},
        {l[kArpRequest].data,
         {"(R)ARP datagram header", "(28)", "(Request)",
          "Hardware Address Space: 0001h, Length: 06h",
          "Protocol Address Space: 0800h, Length: 04h",
          "Source:  Hardware: 020000770001h, Protocol: 10.77.0.1"},
         {}},
        {l[kEchoRequest].data,
         {"ICMP segment header", "(4)", "Type     =    8 (EchoRequest", "Code   =    0"},
         {}},
    };
    for (const Case& k : cases) {
        Screen s = Show(k.frame);
        for (const auto& t : k.texts) EXPECT_EQ(Has(s, t), "");
        for (const auto& t : k.absent) EXPECT_NE(Has(s, t), "") << t;
        EXPECT_EQ(Has(s, "Frame: "), "");
    }
}

TEST(FvDecode, TcpOptionsAndNumbers)
{
    Screen mss = Show(CraftedFrames()[kTcpMss].data);
    EXPECT_EQ(Has(mss, "(24)"), "");
    EXPECT_EQ(Has(mss, "UP=        0 MSS=     1460"), "");
    EXPECT_EQ(Has(mss, "Seq=  16909060 Ack=         0 DataOff= 24 Window= 8192"), "");

    Screen nops = Show(CraftedFrames()[kTcpNops].data);
    EXPECT_EQ(Has(nops, "UP=        0 Opt=Unknown"), "");
    EXPECT_EQ(Has(nops, "(32)"), "");

    // A SYN as Linux sends it: MSS first, then SACK permitted (unknown here).
    Screen syn = Show(LiveFrames()[kSyn].data);
    EXPECT_EQ(Has(syn, " MSS=     1460"), "");
    EXPECT_EQ(Has(syn, "(40)"), "");
}

TEST(FvDecode, FragmentHasNoSegmentWindow)
{
    Screen s = Show(CraftedFrames()[kFragment].data);
    EXPECT_NE(Has(s, "TCP segment header"), "");
    EXPECT_EQ(Has(s, "Offs= 185"), "");
    // The data part starts right after the IP header: the fragment's bytes.
    EXPECT_EQ(Inner(s, kDataRow).substr(0, 13), " 00 01 02 03 ");
    EXPECT_EQ(Has(s, "(64)"), "");

    Screen second = Show(LiveFrames()[kFragSecond].data);
    EXPECT_NE(Has(second, "UDP segment header"), "");
    Screen first = Show(LiveFrames()[kFragFirst].data);
    EXPECT_EQ(Has(first, "UDP segment header"), "");
    EXPECT_EQ(Has(first, "Flags=  001b"), "");
}

TEST(FvDecode, HexBrowseScrollsTwoHundredBytes)
{
    auto shots = ShowFrame(CraftedFrames()[kUdp200].data,
                           "snap Down snap Down snap Up snap PgDn snap PgUp snap Esc");
    ASSERT_EQ(shots.size(), 6u);
    const Screen& start = shots[0];
    EXPECT_EQ(Has(start, "(200)"), "");
    EXPECT_EQ(Has(start, "Cursor keys=Browse"), "");
    // 7f is itself (the house sign of the PC character set), 80 and 1f are dots.
    EXPECT_EQ(Inner(start, kDataRow).substr(0, 13), " 7f 80 1f 41 ");
    EXPECT_EQ(Chars(Inner(start, kDataRow), 49, 4), "\u2302\u2219\u2219A");
    // Down scrolls one line, and only once: 13 lines in 12 rows.
    EXPECT_EQ(Inner(shots[1], kDataRow), Inner(start, kDataRow + 1));
    EXPECT_EQ(Inner(shots[2], kDataRow), Inner(shots[1], kDataRow));
    EXPECT_EQ(Inner(shots[3], kDataRow), Inner(start, kDataRow));
    // PgDn shows the last line alone: bytes 192 .. 199, 8 bytes.
    const std::string last = Inner(shots[4], kDataRow);
    std::string bytes;
    for (int k = 192; k < 200; k++) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " %02x", ((k - 4) * 7) & 0xFF);
        bytes += hex;
    }
    EXPECT_EQ(last.substr(0, 25), bytes + " ");
    EXPECT_EQ(last.substr(25, 24), std::string(24, ' '));
    EXPECT_EQ(Inner(shots[4], kDataRow + 1), "");
    EXPECT_EQ(Inner(shots[5], kDataRow), Inner(start, kDataRow));
}

TEST(FvDecode, ShortDataPartHasNoBrowseHint)
{
    Screen s = Show(CraftedFrames()[kTcpPlain].data);
    EXPECT_NE(Has(s, "Cursor keys=Browse"), "");
    EXPECT_EQ(Has(s, "F1=Help  F9=Keys  Esc=Exit"), "");
}

TEST(FvDecode, CtrlRShowsWholeDatagram)
{
    auto ipx = ShowFrame(CraftedFrames()[kIpxNov].data, "snap C-R snap Esc");
    ASSERT_EQ(ipx.size(), 2u);
    EXPECT_EQ(Inner(ipx[0], kDataRow).substr(0, 6), " 20 21");
    EXPECT_EQ(Inner(ipx[1], kDataRow).substr(0, 12), " ff ff 00 4e");
    EXPECT_EQ(Has(ipx[1], "(78)"), "");

    auto ip = ShowFrame(CraftedFrames()[kTcpPlain].data, "snap C-R snap Esc");
    ASSERT_EQ(ip.size(), 2u);
    EXPECT_EQ(Inner(ip[1], kDataRow).substr(0, 6), " 45 b8");

    // IPv6: from the version on; its header window has a row more.
    auto ip6 = ShowFrame(CraftedFrames()[kIpv6].data, "snap C-R snap Esc");
    ASSERT_EQ(ip6.size(), 2u);
    EXPECT_EQ(Inner(ip6[1], kDataRow + 1).substr(0, 6), " 60 00");

    // The unknown frame view takes Ctrl-R as any other key: it ends the view.
    auto other = ShowFrame(CraftedFrames()[kStp].data, "C-R");
    EXPECT_TRUE(other.empty());
    EXPECT_NE(Has(CurrentScreen(), "Unknown frame type"), "");
}

TEST(FvDecode, ArpWaitsForOneKey)
{
    auto shots = ShowFrame(LiveFrames()[kArpReply].data, "Down");
    EXPECT_TRUE(shots.empty());
    EXPECT_NE(Has(CurrentScreen(), "(R)ARP datagram header"), "");
}

// Lengths in headers that the frame cannot hold: marked, and only the data
// window shrinks.
TEST(FvDecode, ImpossibleLengthsAreMarked)
{
    std::vector<uint8_t> ip(CraftedFrames()[kTcpPlain].data);
    ip[14] = 0x43;  // IHL 3: shorter than the fixed header
    Screen bad = Show(ip);
    EXPECT_EQ(Has(bad, "IHL=   3!"), "");
    EXPECT_NE(Has(bad, "TCP segment header"), "");

    ip = CraftedFrames()[kTcpPlain].data;
    ip[16] = 0;
    ip[17] = 10;  // total length 10 < header length 20
    bad = Show(ip);
    EXPECT_EQ(Has(bad, "Len=   10!"), "");
    EXPECT_EQ(Inner(bad, kDataRow), "");

    ip = CraftedFrames()[kTcpPlain].data;
    ip[14 + 20 + 12] = 0x30;  // TCP data offset 12 bytes
    EXPECT_EQ(Has(Show(ip), "DataOff= 12!"), "");

    std::vector<uint8_t> ipx(CraftedFrames()[kIpxNov].data);
    ipx[16] = 0;
    ipx[17] = 12;
    EXPECT_EQ(Has(Show(ipx), "Len =  12!"), "");
}

// Frames cut at every length: each shown field is the full frame's field, the
// first missing one is replaced by the end mark, nothing after it is shown,
// and nothing is read past the cut (the buffer has exactly the cut length).
TEST(FvDecode, CutFramesShowOnlyWhatTheyHold)
{
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& f : CraftedFrames()) frames.push_back(f.data);
    for (int i : {kArpRequest, kEchoRequest, kUdp, kFragFirst, kFragSecond, kSyn})
        frames.push_back(LiveFrames()[i].data);
    const std::string mark = PROTO_ENDMARK;
    for (const auto& full : frames) {
        const Screen whole = Show(full);
        const int limit = std::min<int>(int(full.size()) - 1, 14 + 20 + 40 + 8);
        for (int len = 0; len <= limit; len++) {
            std::vector<uint8_t> cut(full.begin(), full.begin() + len);
            const Screen s = Show(cut);
            ASSERT_EQ(s.size(), 25u);
            // A cut through the type field or the first network byte changes the view.
            if (&ProtoNetOf(DpuFrame(cut.data(), len)) !=
                &ProtoNetOf(DpuFrame(full.data(), int(full.size()))))
                continue;
            // Header and segment rows, after the "Frame:" line.
            bool ended = false;
            for (int r = kHeaderRow + 1; r < kDataRow - 1; r++) {
                const std::string a = Inner(s, r), b = Inner(whole, r);
                // Frame lines of the windows below: their size labels may be
                // unknown in a cut frame.
                if (a.find("\u2550") != std::string::npos) continue;
                if (ended) {
                    // Below the mark only blank rows.
                    EXPECT_TRUE(a.empty()) << "len " << len << " row " << r << ": " << a;
                    continue;
                }
                const size_t at = a.find(mark);
                if (at == std::string::npos) {
                    EXPECT_EQ(a, b) << "len " << len << " row " << r;
                    continue;
                }
                ended = true;
                EXPECT_EQ(a.substr(0, at), b.substr(0, at)) << "len " << len << " row " << r;
                EXPECT_EQ(a.size(), at + mark.size()) << "len " << len << " row " << r;
            }
        }
    }
}

TEST(FvDecode, FrameShorterThanMediaHeader)
{
    for (int len : {0, 1, 6, 11, 12, 13}) {
        std::vector<uint8_t> f(CraftedFrames()[kTcpPlain].data.begin(),
                               CraftedFrames()[kTcpPlain].data.begin() + len);
        Screen s = Show(f);
        EXPECT_EQ(Has(s, "Unknown frame type"), "") << len;
        EXPECT_EQ(Has(s, PROTO_ENDMARK), "") << len;
        EXPECT_EQ(Has(s, "(0)"), "") << len;
    }
}

TEST(FvDecode, HexLineColumns)
{
    PW_WIN w = pw_open(3, 1, 2, 70, "t", 0, 1);
    ASSERT_NE(w, nullptr);
    const uint8_t bytes[17] = {0x00, 0x1f, 0x20, 0x41, 0x7e, 0x7f, 0x80, 0xff, 0x30,
                               0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x99};
    FvHexLine(w, 0, bytes, 17);
    FvHexLine(w, 1, bytes + 3, 2);
    Screen s = CurrentScreen();
    pw_close(w);
    EXPECT_NE(Row(s, 3).find(" 00 1f 20 41 7e 7f 80 ff 30 31 32 33 34 35 36 37 "),
              std::string::npos);
    EXPECT_NE(Row(s, 3).find("\u2219\u2219 A~\u2302\u2219\u221901234567"), std::string::npos);
    EXPECT_NE(Row(s, 4).find(" 41 7e "), std::string::npos);
}

// A data part that the header promises but the capture does not hold ends
// with the mark in the data window's bottom line.
TEST(FvDecode, CutDataPartIsMarked)
{
    const auto& full = CraftedFrames()[kTcpPlain].data;
    Screen whole = Show(full);
    EXPECT_EQ(Row(whole, kDataRow + 12).find(PROTO_ENDMARK), std::string::npos);
    std::vector<uint8_t> cut(full.begin(), full.end() - 5);
    Screen s = Show(cut);
    EXPECT_NE(Row(s, kDataRow + 12).find(PROTO_ENDMARK), std::string::npos) << Text(s);
    EXPECT_EQ(Has(s, "(6)"), "");
    EXPECT_EQ(Inner(s, kDataRow).substr(0, 18), " 32 32 30 20 72 65");
    EXPECT_EQ(Inner(s, 2), Inner(whole, 2));
}

// A frame behind VLAN tags or an 802.2 SNAP header decodes as the bare frame:
// every line after the "Frame:" line and the link layer's line is the same,
// and the tags are shown outermost first.
TEST(FvDecode, TaggedAndSnapFramesDecodeAsTheInnerFrame)
{
    const std::vector<uint8_t>& bare = CraftedFrames()[kTcpMss].data;
    auto wrapped = [&](std::vector<uint8_t> link) {
        std::vector<uint8_t> f(bare.size() - 2 + link.size());
        auto at = std::copy(bare.begin(), bare.begin() + 12, f.begin());
        at = std::copy(link.begin(), link.end(), at);
        std::copy(bare.begin() + 14, bare.end(), at);
        return f;
    };
    // Lines of the text view from the first decoded one on.
    auto decoded = [](const std::vector<uint8_t>& f, int skip) {
        std::string t = FvDecodeText(f.data(), int(f.size()), uint16_t(f.size()));
        for (int k = 0; k < skip; k++) t.erase(0, t.find('\n') + 1);
        return t;
    };
    const uint8_t n = uint8_t(bare.size() - 14 + 8);  // 802.3 length: LLC, SNAP and datagram
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        const char* link;  // the link layer's line
    } cases[] = {
        {"802.1Q", wrapped({0x81, 0x00, 0xB0, 0x64, 0x08, 0x00}),
         "VLAN:  802.1Q Pri=5 DEI=1 Id= 100"},
        {"802.1ad and 802.1Q",
         wrapped({0x88, 0xA8, 0x00, 0xC8, 0x81, 0x00, 0x0F, 0xFF, 0x08, 0x00}),
         "VLAN:  802.1ad Pri=0 DEI=0 Id= 200, 802.1Q Pri=0 DEI=0 Id=4095"},
        {"802.3 SNAP", wrapped({0x00, n, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}),
         "LLC:   DSAP=aah SSAP=aah Ctrl=03h, SNAP: OUI=000000h Type=0800h"},
    };
    const std::string plain = decoded(bare, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.frame, 3), plain);
        const Screen s = Show(c.frame, "snap Esc");
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(Has(s, "IP datagram header"), "");
        // Type column of the "Frame:" line: the inner type.
        EXPECT_EQ(Has(s, "020000770002h IPv4"), "");
        EXPECT_EQ(Inner(s, kHeaderRow + 1), c.link);
        // The windows below move down by the link layer's line.
        EXPECT_EQ(Has(s, "TCP segment header"), "");
        EXPECT_NE(Inner(s, kSegmentRow + 1).find("Src Port="), std::string::npos);
    }
}
