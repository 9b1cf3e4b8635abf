// Browsing a file's frames: capture files opened directly, the network view,
// time of day, finding frames, the display filter and a list that follows a
// file as a capture writes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/FILT/pktfilt.h"
#include "NPD/PROTO/protonames.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvindex.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvlist.h"
#include "memory/ipbuf.h"
#include "tests/fileview/fv_support.h"

namespace {

// A dump of the live fixture with a fixed capture date.
std::string LiveDump(const char* date = "06/15/24 13:45:10")
{
    const std::string dir = TempDir();
    DpuDumpSetDate(date);
    WriteDump(dir + "/pktcapt.dmp", LiveFrames());
    return dir;
}

}  // namespace

TEST(FvBrowse, NetworkViewOfATcpConversationAndTimeOfDay)
{
    const std::string dir = LiveDump();
    auto shots = ViewIn(dir, "Enter \"v\" snap \"t\" snap \"v\" snap Esc Esc");
    ASSERT_EQ(shots.size(), 3u);
    // Addresses with ports, flags and sequence numbers, one conversation's
    // two directions told apart.
    for (const char* line : {
             "00001   0:000:000    42  ARP who-has 10.77.0.2 tell 10.77.0.1",
             "00002   0:000:017    42  ARP 10.77.0.2 is-at 02:00:00:77:00:02",
             "00004   0:000:033    60  10.77.0.2 > 10.77.0.1: ICMP EchoReply id 19286 seq 1",
             "00007   0:787:569    63  10.77.0.1.40305 > 10.77.0.2.9: UDP len 21",
             "00010   0:787:964   562  10.77.0.1 > 10.77.0.2: frag id 45506 off 1480 len 52",
             "00012   1:463:563    74  10.77.0.1.56910 > 10.77.0.2.7777: TCP [S] seq 398647",
             "00013   1:463:595    74  10.77.0.2.7777 > 10.77.0.1.56910: TCP [S.] seq 79749",
             "00015   1:463:677    80  10.77.0.1.56910 > 10.77.0.2.7777: TCP [P.] seq 39864",
             "00019   1:464:018    66  10.77.0.2.7777 > 10.77.0.1.56910: TCP [F.] seq 79749",
         })
        EXPECT_EQ(Has(shots[0], line), "");
    EXPECT_EQ(Has(shots[0], "\u00b5S\u2550\u2550Len\u2550\u2550Info"), "");
    // Time of day: the capture date and the time since the first frame.
    EXPECT_EQ(Has(shots[1], "00005 13:45:10.300353    60  10.77.0.1 > 10.77.0.2: ICMP"), "");
    EXPECT_EQ(Has(shots[1], "00012 13:45:11.463563    74  10.77.0.1.56910 >"), "");
    EXPECT_EQ(Has(shots[1], "\u2550Time\u2550"), "");
    // The original layout again, the time of day kept.
    EXPECT_EQ(Has(shots[2], "00003 13:45:10.000021 020000770001h 020000770002h IPv4       60 ICMP"),
              "");
}

TEST(FvBrowse, TimeOfDayGoesOnOverTheClockWrap)
{
    const std::string dir = TempDir();
    DpuDumpSetDate("12/31/25 23:30:00");
    // The dispatcher clock wraps every 3,601,661,952 microseconds.
    WriteDump(dir + "/pktcapt.dmp",
              {{3600000000u, LiveFrames()[2].data}, {1000000u, LiveFrames()[3].data}});
    auto shots = ViewIn(dir, "Enter \"t\" snap Esc Esc");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(Has(shots[0], "00001 23:30:00.000000 "), "");
    // 1,661,952 us to the wrap and 1,000,000 after it.
    EXPECT_EQ(Has(shots[0], "00002 23:30:02.661952 "), "");
}

TEST(FvBrowse, TimeOfDayFromTheClockOriginOfTheFile)
{
    // The file was made at 13:45:10; its first frame came 2.25 s later, when
    // the dispatcher clock read 5,000,000. The second frame, of another
    // device, reached the file 10 us out of order.
    const std::string dir = TempDir();
    int64_t made = 0;
    ASSERT_TRUE(DpuDumpParseDate("06/15/24 13:45:12", &made));
    DpuDumpSetDate("06/15/24 13:45:10");
    const std::string path = dir + "/pktcapt.dmp";
    ASSERT_EQ(DpuDumpInit(path.c_str(), DPU_WRITE), 0);
    ASSERT_EQ(DpuDumpWriteOrigin({made * 1000000 + 250000, 5000000}), 0);
    for (uint32_t time : {5000100u, 5000090u, 5300000u}) {
        std::vector<uint8_t> data(LiveFrames()[2].data);
        _DPBUF rec{};
        rec.Time = time;
        rec.Length = uint16_t(data.size());
        rec.pData = data.data();
        ASSERT_EQ(DpuDumpWriteFrame(&rec), 0);
    }
    DpuDumpEnd();
    auto shots = ViewIn(dir, "Enter \"t\" snap Esc Esc");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(Has(shots[0], "00001 13:45:12.250100 "), "");
    EXPECT_EQ(Has(shots[0], "00002 13:45:12.250090 "), "");
    EXPECT_EQ(Has(shots[0], "00003 13:45:12.550000 "), "");
    EXPECT_EQ(Has(shots[0], "06/15/24 13:45:10"), "");  // the date the file was made
}

TEST(FvBrowse, CaptureFilesOpenDirectly)
{
    const std::string dir = TempDir();
    std::vector<Frame> frames;
    const int64_t t0 = 1718459110000000;  // 06/15/24 13:45:10 UTC
    for (size_t k = 0; k < 3; k++)
        frames.push_back(
            {t0 + int64_t(k) * 1500, uint32_t(LiveFrames()[k].data.size()), LiveFrames()[k].data});
    // A frame longer than the viewer's buffer, from a capture with offloads.
    std::vector<uint8_t> big(LiveFrames()[8].data);
    big.resize(2000, 0x55);
    frames.push_back({t0 + 9000, 2000, big});
    WriteFile(dir + "/a.pcap", Pcap(frames));
    WriteFile(dir + "/b.pcapng", Pcapng(frames));
    // Two pcapng files one after the other: the second section's interface
    // stamps in nanoseconds. Each frame is read again with its own section's.
    std::vector<uint8_t> two = Pcapng({frames[0], frames[1]});
    for (uint32_t v : {0x0A0D0D0Au, 28u, 0x1A2B3C4Du, 0x00000001u, 0xFFFFFFFFu, 0xFFFFFFFFu, 28u,
                       1u, 32u, 1u, 0u, 0x00010009u, 9u, 0u, 32u})  // if_tsresol 10^-9
        Put32(two, v);
    for (const Frame& f : {frames[2], frames[3]}) {
        Frame ns = f;
        ns.usec *= 1000;
        const std::vector<uint8_t> one = Pcapng({ns});
        two.insert(two.end(), one.begin() + 48, one.end());  // its packet block
    }
    WriteFile(dir + "/c.pcapng", two);
    struct Case {
        const char* file;
        const char* choose;  // keys in the file list
    } cases[] = {{"a.pcap", "Enter"},
                 {"b.pcapng", "Down Enter"},
                 {"c.pcapng", "Down Enter"}};  // the list starts at the file chosen last
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string keys =
            std::string("Down Enter Enter ") + c.choose + " snap End Enter snap Esc Esc Esc";
        auto shots = ViewIn(dir, keys.c_str());
        ASSERT_EQ(shots.size(), 2u);
        EXPECT_EQ(
            Has(shots[0], "00001   0:000:000 020000770001h Broadcast     ARP        42 (R)ARP"),
            "");
        EXPECT_EQ(
            Has(shots[0], "00002   0:001:500 020000770002h 020000770001h ARP        42 (R)ARP"),
            "");
        EXPECT_EQ(Has(shots[0], "00003   0:003:000 020000770001h 020000770002h IPv4       60 ICMP"),
                  "");
        // Longer than 1514 bytes: the length as it was, with the mark of a cut frame.
        EXPECT_EQ(Has(shots[0],
                      "00004   0:009:000 020000770001h 020000770002h IPv4     2000\u00bb"
                      "UDP"),
                  "");
        EXPECT_EQ(Has(shots[0], std::string("/") + c.file), "");
        // The decoder shows the frame as far as it was kept.
        EXPECT_EQ(Has(shots[1], "IP datagram header"), "");
        EXPECT_EQ(Has(shots[1], "Frame: 020000770001h 020000770002h IPv4     2000"), "");
    }
}

TEST(FvBrowse, BadCaptureFileIsReported)
{
    const std::string dir = TempDir();
    std::vector<uint8_t> other = Pcap({});
    other[4] = 9;  // a pcap version libpcap does not read
    WriteFile(dir + "/pktcapt.dmp", other);
    auto shots = ViewIn(dir, "Enter snap Enter Esc");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(Has(shots[0], "Can't open data file 'pktcapt.dmp'"), "");
}

namespace {

// A dump of 200 ICMP frames with ARP frames at 50 and 150.
std::string ArpAt50And150()
{
    const std::string dir = TempDir();
    std::vector<PcapFrame> frames(200, PcapFrame{0, LiveFrames()[2].data});
    frames[49].data = frames[149].data = LiveFrames()[0].data;
    WriteDump(dir + "/pktcapt.dmp", frames);
    return dir;
}

}  // namespace

TEST(FvBrowse, FindsFramesByTextAndByBytes)
{
    const std::string dir = ArpAt50And150();
    // Each search is followed by Enter: the detail view names the frame found.
    auto shots = ViewIn(dir,
                        "Enter \"/arp\" Enter snap Enter snap Esc"
                        " \"n\" snap \"p\" snap"
                        " Home \"x\" \"ff ffFFff\" Enter snap"
                        " \"/nothing like it\" Enter snap Enter Esc Esc");
    ASSERT_EQ(shots.size(), 6u);
    // Text of the line, without regard to case: frame 50 comes into view.
    EXPECT_EQ(Has(shots[0], "00050   0:000:000 020000770001h Broadcast     ARP"), "");
    EXPECT_EQ(Has(shots[1], "(R)ARP datagram header"), "");
    // Next and previous.
    EXPECT_EQ(Has(shots[2], "00150   0:000:000 020000770001h Broadcast"), "");
    EXPECT_NE(Has(shots[3], "00150 "), "");
    EXPECT_EQ(Has(shots[3], "00050 "), "");
    // Bytes anywhere in the frame: the broadcast address of frame 50.
    EXPECT_EQ(Has(shots[4], "00050   0:000:000 020000770001h Broadcast"), "");
    EXPECT_EQ(Has(shots[5], "No later frame shows 'nothing like it'"), "");
}

TEST(FvBrowse, DisplayFilterShowsTheFramesItPasses)
{
    ASSERT_EQ(IPBufInit(4, 65000), 0);
    const std::string dir = ArpAt50And150();
    _PKTFILT* f = FiltNew(FILT_POS_SHOW);
    ASSERT_NE(f, nullptr);
    f->ProtOn = 1;
    FiltSetProt(f, 0x0806);
    auto shots = ViewIn(dir, "Enter snap \"/\" \"00150\" Enter snap \"f\" snap Esc Esc Esc");
    ASSERT_EQ(shots.size(), 3u);
    // Frames keep their numbers; the others are not listed.
    EXPECT_EQ(Has(shots[0], "\u2502 00050 "), "");
    EXPECT_EQ(Has(shots[0], "\u2502 00150 "), "");
    EXPECT_NE(Has(shots[0], "\u2502 00001 "), "");
    EXPECT_NE(Has(shots[0], "\u2502 00051 "), "");
    EXPECT_EQ(Has(shots[1], "\u2502 00150 "), "");
    // The filter's own menu, with the filter menus' list on each kind.
    EXPECT_EQ(Has(shots[2], "Display filter"), "");
    EXPECT_EQ(Has(shots[2], "Frames shown (+)"), "");
    // A negative record as well: ARP frames hidden again, nothing shown.
    _PKTFILT* g = FiltNew(FILT_NEG_SHOW);
    ASSERT_NE(g, nullptr);
    g->ProtOn = 1;
    FiltSetProt(g, 0x0806);
    auto hidden = ViewIn(dir, "Enter snap Esc Esc");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_NE(Has(hidden[0], "\u2502 00050 "), "");
    FiltFreeAll();
    auto all = ViewIn(dir, "Enter snap Esc Esc");
    EXPECT_EQ(Has(all[0], "\u2502 00001 "), "");
    IPBufEnd();
}

namespace {

std::string GrowingDump;
int Appended;

// The wait function the viewer runs under: a capture appending frame records
// now and then, each in two writes, so that the list may meet half a record.
int16_t Capturing()
{
    static int turns;
    if (++turns % 3 != 0 || Appended >= 20) return 0;
    const std::vector<uint8_t>& data = LiveFrames()[0].data;
    FILE* out = std::fopen(GrowingDump.c_str(), "ab");
    if (!out) return 0;
    if (Appended % 2 == 0) {
        _DPBUF rec{};
        rec.Length = uint16_t(data.size());
        rec.pData = const_cast<uint8_t*>(data.data());
        uint8_t head[DPU_FRAMEEXTRA];
        DpuDumpFrameHead(head, &rec);
        std::fwrite(head, 1, sizeof head, out);
    } else {
        std::fwrite(data.data(), 1, data.size(), out);
    }
    Appended++;
    std::fclose(out);
    return 0;
}

}  // namespace

TEST(FvBrowse, ListFollowsAFileAsItGrows)
{
    const std::string dir = TempDir();
    GrowingDump = dir + "/pktcapt.dmp";
    Appended = 0;
    WriteDump(GrowingDump, std::vector<PcapFrame>(30, PcapFrame{0, LiveFrames()[2].data}));
    PwWaitFn old = pwl_kbwait(Capturing);
    auto shots = ViewIn(dir, "Enter End snap until:\"00040 \":5000 wait:300 snap Esc Esc");
    pwl_kbwait(old);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(Has(shots[0], "\u2502 00030 "), "");
    // Standing on the last frame, the list went on with the new ones.
    EXPECT_EQ(Has(shots[1], "\u2502 00040   0:000:000 020000770001h Broadcast     ARP"), "");
    EXPECT_NE(Has(shots[1], "\u2502 00041 "), "");
}

TEST(FvBrowse, HexLinesStartWithTheirOffsets)
{
    uint8_t bytes[40];
    for (int k = 0; k < 40; k++) bytes[k] = uint8_t(0x41 + k % 26);
    struct Case {
        int cols;
        const char* keys;
        const char* row1;  // the second line of the dump, as shown
    } cases[] = {
        // The data window of 80 columns: characters, offsets on the key.
        {66, "snap Esc", " 51 52 53 54 55 56 57 58 59 5a 41 42 43 44 45 46 QRSTUVWXYZABCDEF"},
        {66, "\"o\" snap Esc", "0010  51 52 53 54 55 56 57 58 59 5a 41 42 43 44 45 46"},
        {66, "\"o\" \"O\" snap Esc", " 51 52 53 54 55 56 57 58 59 5a 41"},
        // Wider: offsets always, before bytes and characters.
        {72, "snap Esc", "0010  51 52 53 54 55 56 57 58 59 5a 41 42 43 44 45 46 QRSTUVWXYZABCDEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        PW_WIN w = pw_open(11, 2, 12, c.cols, "Data", 0, 7);
        ASSERT_NE(w, nullptr);
        FeedKeys(c.keys);
        EXPECT_EQ(FvHexBrowse(w, bytes, 0, 40), PWK_ESC);
        auto shots = TakeSnaps();
        pw_close(w);
        ASSERT_EQ(shots.size(), 1u);
        EXPECT_EQ(Has(shots[0], std::string("\u2502") + c.row1), "");
        if (c.cols == 66 && std::strchr(c.keys, 'o') && !std::strchr(c.keys, 'O')) {
            EXPECT_NE(Has(shots[0], "QRSTUVWXYZ"), "");
        }
    }
}

TEST(FvBrowse, NetworkViewOfEachKindOfFrame)
{
    struct Case {
        size_t frame;  // of the crafted fixture, from 1
        const char* info;
    } cases[] = {
        {1, "0000abcd.001122334455.4003 > 00000001.ffffffffffff.0451: IPX type 17 len 78"},
        {2, "802.3 len 19"},
        {4, "RARP who-is 02:00:00:77:00:01 tell 02:00:00:77:00:01"},
        {5, "DECnet len 30"},
        {8, "10.77.0.1 > 10.77.0.2: ST len 18"},
        {10, "10.77.0.1.1025 > 10.77.0.2.80: TCP [S] seq 16909060 win 8192 len 0"},
        {11, "10.77.0.1.1026 > 10.77.0.2.23: TCP [P.] seq 7 ack 9 win 8192 len 3"},
        {13, "10.77.0.1 > 10.77.0.2: frag id 16962 off 1480 len 64"},
        {14, "10.77.0.1.1028 > 10.77.0.2.69: UDP len 200"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t>& f = CraftedFrames()[c.frame - 1].data;
        char text[160];
        FvNetInfo(f.data(), int(f.size()), text, sizeof text);
        EXPECT_STREQ(text, c.info) << "frame " << c.frame;
        // Cut at every length: never more than the frame holds, never a crash.
        for (size_t n = 0; n < f.size(); n++) FvNetInfo(f.data(), int(n), text, sizeof text);
    }
}

namespace {

// A new capture of the same file name: the file begun anew with 5 frames.
int16_t CaptureAgain()
{
    static int turns;
    if (++turns != 20) return 0;
    DpuDumpSetDate("06/15/24 14:00:00");
    FILE* out = std::fopen(GrowingDump.c_str(), "wb");
    if (!out) return 0;
    uint8_t head[DPU_HEADERSIZE];
    const uint16_t words[6] = {0, 6, 12, 14, 6, 2};
    DpuDumpHeaderImage(head, "06/15/24 14:00:00", words);
    std::fwrite(head, 1, sizeof head, out);
    for (int k = 0; k < 5; k++) {
        const std::vector<uint8_t>& data = LiveFrames()[0].data;
        _DPBUF rec{};
        rec.Length = uint16_t(data.size());
        rec.pData = const_cast<uint8_t*>(data.data());
        uint8_t fhead[DPU_FRAMEEXTRA];
        DpuDumpFrameHead(fhead, &rec);
        std::fwrite(fhead, 1, sizeof fhead, out);
        std::fwrite(data.data(), 1, data.size(), out);
    }
    std::fclose(out);
    return 0;
}

}  // namespace

TEST(FvBrowse, AFileBegunAnewIsListedAgain)
{
    const std::string dir = TempDir();
    GrowingDump = dir + "/pktcapt.dmp";
    WriteDump(GrowingDump, std::vector<PcapFrame>(30, PcapFrame{0, LiveFrames()[2].data}));
    PwWaitFn old = pwl_kbwait(CaptureAgain);
    auto shots = ViewIn(dir, "Enter End snap until:\"14:00:00\":5000 wait:300 snap Esc Esc");
    pwl_kbwait(old);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(Has(shots[0], "\u2502 00030 "), "");
    EXPECT_EQ(Has(shots[1], "\u2502 00005   0:000:000 020000770001h Broadcast     ARP"), "");
    EXPECT_NE(Has(shots[1], "\u2502 00006 "), "");
    EXPECT_NE(Has(shots[1], "IPv4"), "");
}

TEST(FvBrowse, APcapFileIsIndexedAsItGrows)
{
    // As tcpdump -U -w leaves a file it still writes: a record half written at its end.
    const std::string dir = TempDir();
    std::vector<Frame> frames;
    for (size_t k = 0; k < 4; k++)
        frames.push_back({1718459110000000 + int64_t(k), uint32_t(LiveFrames()[k].data.size()),
                          LiveFrames()[k].data});
    const std::vector<uint8_t> whole = Pcap(frames);
    const size_t fourth = whole.size() - (16 + LiveFrames()[3].data.size());
    const std::string path = dir + "/growing.pcap";
    WriteFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(fourth) - 30));
    char err[256];
    ASSERT_EQ(FvIndexOpen(path.c_str(), err, sizeof err), 0) << err;
    EXPECT_EQ(FvIndexCount(), 2);
    for (size_t cut : {fourth, fourth + 9, whole.size()}) {
        WriteFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
        FvIndexGrow();
        EXPECT_EQ(FvIndexCount(), cut == whole.size() ? 4 : 3) << cut;
    }
    // Each frame is read again by its place, the last one too.
    uint8_t data[FV_FRAMESIZE];
    _DPBUF record;
    FvFrameInfo info;
    for (int32_t k = 3; k >= 0; k--) {
        ASSERT_TRUE(FvIndexRead(k, &record, data, &info)) << k;
        EXPECT_EQ(std::vector<uint8_t>(data, data + record.Length), LiveFrames()[size_t(k)].data);
        EXPECT_EQ(info.usec, 1718459110000000 + k);
    }
    FvIndexClose();
}

// R in the network view: the addresses that DNS answers in the file named
// (the client's IPv6 address and the server's IPv4 one) by name, the others
// as numbers; R again gives the numbers back.
TEST(FvBrowse, NamesFromTheDnsAnswersInTheFile)
{
    ProtoNamesLoadHosts(nullptr);
    const std::string dir = TempDir();
    const std::string dump = dir + "/pktcapt.dmp";
    WriteDump(dump, ReadPcap(SourcePath("tests/proto/fixtures/dns.pcap")));
    auto shots = ViewIn(dir, "Enter \"v\" End snap \"r\" snap \"r\" snap Esc Esc");
    std::remove(dump.c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(shots.size(), 3u);
    for (const Screen* s : {&shots[0], &shots[2]}) {
        EXPECT_EQ(Has(*s, "10.77.53.2."), "");
        EXPECT_EQ(Has(*s, " > 10.77.53.1.53: "), "");
        EXPECT_EQ(Has(*s, "fd00:77::2."), "");
        EXPECT_NE(Has(*s, "example.test."), "");
    }
    EXPECT_EQ(Has(shots[1], "10.77.53.2."), "");
    EXPECT_EQ(Has(shots[1], " > ns1.example.test.53: "), "");
    EXPECT_EQ(Has(shots[1], "cli.example.test."), "");
    EXPECT_EQ(Has(shots[1], " > fd00:77::1.53: "), "");
    EXPECT_NE(Has(shots[1], "fd00:77::2."), "");
    EXPECT_NE(Has(shots[1], " > 10.77.53.1.53: "), "");
    EXPECT_EQ(Has(shots[1], "R=Names"), "");
}
