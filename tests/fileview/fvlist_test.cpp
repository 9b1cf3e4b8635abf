// Frame list: fields, summary and Info texts, the "File view" menu and the
// list of a dump file as the user sees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/DPU/dpuini.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"
#include "tests/fileview/fv_support.h"

namespace {

// Writes into a scratch window and gives back what row 0 shows.
template <typename Fn>
std::string Printed(Fn fn)
{
    // One inner row opened at screen row 3, which is why the snapshot below is read at s[3].
    PW_WIN w = pw_open(3, 1, 1, 78, "t", 0, 1);
    EXPECT_NE(w, nullptr);
    fn(w);
    // The snapshot has to come before pw_close, since what fn printed is on the screen while the
    // window is open.
    Screen s = CurrentScreen();
    pw_close(w);
    // Inner column 0 is screen column 1; the frame's edge is one UTF-8 character.
    std::string row = s[3];
    // The left edge takes several bytes but one column, so it is skipped by its byte length. The
    // right edge is searched from the end, which keeps the blanks padding the row; callers that
    // don't care about them use Trim.
    const size_t edge = row.find("\u2502");
    row = row.substr(edge + std::strlen("\u2502"));
    const size_t end = row.rfind("\u2502");
    return row.substr(0, end);
}

// Leading blanks stay, because the Info texts are expected to begin with one.
std::string Trim(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Runs the viewer's start event in dir with keys; returns the snaps.
std::vector<Screen> StartIn(const std::string& dir, const char* keys, int16_t* result = nullptr)
{
    // The viewer opens pktcapt.dmp by its bare name, so the directory decides which dump it finds.
    // The working directory belongs to the whole process and is put back before returning. EXPECT
    // is used because ASSERT needs a function returning void.
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    int16_t r = 0;
    auto shots = WithKeys(keys, [&] { r = DpaFileView.pProcessEventFunction(DPEV_START); });
    EXPECT_EQ(chdir(old), 0);
    if (result) *result = r;
    return shots;
}

}  // namespace

TEST(FvList, Descriptor)
{
    EXPECT_STREQ(DpaFileView.Name, "FileView");
    EXPECT_EQ(DpaFileView.EventMask, 0x00DF);
    EXPECT_EQ(DpaFileView.StartMask, 0x0011);
    EXPECT_EQ(DpaFileView.FiltCount, 0);
    // These events are sent without any keys queued, so they must return 0 without waiting for
    // input.
    for (uint16_t ev : {DPEV_SHOW, DPEV_STOP, DPEV_HIDE, DPEV_RESET, DPEV_INIT, DPEV_END})
        EXPECT_EQ(DpaFileView.pProcessEventFunction(ev), 0);
}

TEST(FvList, PrintFieldModes)
{
    // Field bytes are in network order: 08 00 is type 0800h, 00 50 is port 80 and fd e8 is port
    // 65000.
    const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t host[6] = {0x02, 0x00, 0x00, 0x77, 0x00, 0x01};
    const uint8_t ipv4[2] = {0x08, 0x00};
    const uint8_t oddType[2] = {0x12, 0x34};
    const uint8_t http[2] = {0x00, 0x50};
    const uint8_t highPort[2] = {0xfd, 0xe8};
    // Mode 1 gives one fixed-width column, a name if there is one and the number if not; mode 2
    // gives the number and then the name or "Unknown" in brackets. Both address forms fill 13
    // columns, "Broadcast" with four blanks and twelve hex digits with their "h". The lower-case
    // "tcpport" row shows that case doesn't matter in field names.
    struct Case {
        const char* field;
        const uint8_t* bytes;
        int16_t mode;
        const char* shown;
    } cases[] = {
        {"HDRADDR", broadcast, 1, "Broadcast    |"},
        {"HDRADDR", broadcast, 2, "ffffffffffffh (Broadcast    )|"},
        {"HDRADDR", host, 1, "020000770001h|"},
        {"HDRADDR", host, 2, "020000770001h (Unknown      )|"},
        {"HDRTYPE", ipv4, 1, "IPv4    |"},
        {"HDRTYPE", oddType, 1, "1234h   |"},
        {"HDRTYPE", oddType, 2, "1234h (Unknown )|"},
        {"TCPPORT", highPort, 1, " 65000|"},
        {"TCPPORT", highPort, 2, " 65000 (Unknown     )|"},
        {"tcpport", http, 2, "    80 ("},
        {"NOSUCH", http, 1, "<NOSUCH?>|"},
    };
    for (const Case& c : cases) {
        // The bar printed straight after the field marks where it ended, so missing or extra
        // padding fails the comparison.
        std::string text = Printed([&](PW_WIN w) {
            FvPrintField(w, c.field, c.bytes, c.mode);
            pw_puts(w, "|");
        });
        // The comparison stops at the length of the expected text, so the port 80 row leaves the
        // service name open.
        EXPECT_EQ(text.substr(0, std::strlen(c.shown)), c.shown) << c.field << " mode " << c.mode;
    }
}

TEST(FvList, SummaryTimeAndColumns)
{
    std::vector<uint8_t> f(LiveFrames()[0].data);  // ARP request to the broadcast address
    _DPBUF rec{};
    rec.pData = f.data();
    rec.Length = uint16_t(f.size());
    // In microseconds this is 3601 s, 0 ms and 123 us. The seconds column has three digits, so
    // 3601 shows as 601. The value is above the signed 32-bit range, hence the unsigned suffix.
    rec.Time = 3601000123u;
    EXPECT_EQ(Trim(Printed([&](PW_WIN w) { FvPrintSummary(w, &rec, 0); })),
              "601:000:123 020000770001h Broadcast     ARP        42");
    rec.Time = 999999;
    EXPECT_EQ(Printed([&](PW_WIN w) { FvPrintSummary(w, &rec, 5); }).substr(0, 12), "  0:999:999 ");
    // Index -1: no time.
    EXPECT_EQ(Printed([&](PW_WIN w) { FvPrintSummary(w, &rec, -1); }).substr(0, 13),
              "020000770001h");
    // A frame that ends inside the destination address.
    rec.Length = 9;
    // Nine bytes hold the six of the destination and three of the source, which is the first
    // column printed, so "<end>" takes the place of the addresses and type. The length is still
    // shown. The buffer keeps all its bytes; Length alone sets the limit.
    EXPECT_EQ(Trim(Printed([&](PW_WIN w) { FvPrintSummary(w, &rec, -1); })), "<end>            9");
}

TEST(FvList, InfoClassification)
{
    // The frame is held by reference, so the frame lists must outlive this table.
    struct Case {
        const std::vector<uint8_t>& frame;
        const char* info;
    } cases[] = {
        {CraftedFrames()[0].data, " IPX_Nov"}, {CraftedFrames()[1].data, " IPX_Lan"},
        {CraftedFrames()[2].data, " 802.3"},   {CraftedFrames()[3].data, " (R)ARP"},
        {CraftedFrames()[4].data, " DECNET"},  {CraftedFrames()[5].data, " DECNET"},
        {CraftedFrames()[6].data, " DECNET"},  {CraftedFrames()[7].data, " ST"},
        {CraftedFrames()[8].data, " UDP"},     {CraftedFrames()[9].data, " TCP"},
        {LiveFrames()[0].data, " (R)ARP"},     {LiveFrames()[2].data, " ICMP"},
        {LiveFrames()[6].data, " UDP"},
    };
    for (const Case& c : cases) {
        _DPBUF rec{};
        std::vector<uint8_t> f(c.frame);
        rec.pData = f.data();
        rec.Length = uint16_t(f.size());
        EXPECT_EQ(Trim(Printed([&](PW_WIN w) { FvPrintInfo(w, &rec); })), c.info);
    }
    // Too short to say: the IP protocol byte is missing.
    std::vector<uint8_t> ip(LiveFrames()[2].data.begin(), LiveFrames()[2].data.begin() + 20);
    // Twenty bytes are 14 of Ethernet header and 6 of IP header. The type at offset 12 can be
    // read, but the protocol byte at offset 14 + 9 = 23 can't.
    _DPBUF rec{};
    rec.pData = ip.data();
    rec.Length = 20;
    EXPECT_EQ(Trim(Printed([&](PW_WIN w) { FvPrintInfo(w, &rec); })), " <end>");
}

TEST(FvList, ListsTheDumpFile)
{
    const std::string dir = TempDir();
    WriteDump(dir + "/pktcapt.dmp", LiveFrames());
    // The first Enter takes the menu's first entry and opens the list; two Downs reach the third
    // frame. The three Esc then leave the detail view, the list and the menu in turn.
    auto shots = StartIn(dir, "Enter snap Down Down Enter snap Esc Esc Esc");
    ASSERT_EQ(shots.size(), 2u);
    const Screen& list = shots[0];
    // Column heads in the top frame line, the file and the date in the bottom one.
    const std::string heads = Row(list, 1);
    EXPECT_NE(heads.find("\u00b5S"), std::string::npos) << heads;
    EXPECT_NE(heads.find("Source"), std::string::npos);
    EXPECT_NE(heads.find("Info"), std::string::npos);
    // Has gives an empty string when the text is on the screen, so EXPECT_EQ with "" means shown
    // and EXPECT_NE means not shown.
    EXPECT_EQ(Has(list, dir + "/pktcapt.dmp"), "");
    EXPECT_EQ(Has(list, "00001   0:000:000 020000770001h Broadcast     ARP        42 (R)ARP"), "");
    EXPECT_EQ(Has(list, "00003   0:000:021 020000770001h 020000770002h IPv4       60 ICMP"), "");
    EXPECT_EQ(Has(list, "00021 "), "");
    EXPECT_NE(Has(list, "00022 "), "");
    // Enter on the third frame opens its detail view.
    EXPECT_EQ(Has(shots[1], "ICMP segment header"), "");
}

TEST(FvList, EveryFrameOfALargeDumpAndFramesByNumber)
{
    const std::string dir = TempDir();
    std::vector<PcapFrame> frames;
    // Frames are 1 us apart, so the time proves which frame a row really holds: frame 1001 is 1000
    // us after the first, 601:000:123 becoming 601:001:123, and frame 1200 is 1199 us after it,
    // 601:001:322.
    for (uint32_t i = 0; i < 1200; i++) frames.push_back({3601000123u + i, LiveFrames()[2].data});
    WriteDump(dir + "/pktcapt.dmp", frames);
    auto shots =
        StartIn(dir, "Enter snap End snap \"G1001\" Enter snap \"g99999\" Enter snap Esc Esc");
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_EQ(Has(shots[0], "00001 601:000:123 "), "");
    // End reaches the last frame, not a limit of the list.
    EXPECT_EQ(Has(shots[1], "01200 601:001:322 "), "");
    // A frame by its number; a number past the end goes to the last frame.
    EXPECT_EQ(Has(shots[2], "01001 601:001:123 "), "");
    EXPECT_EQ(Has(shots[3], "01200 601:001:322 "), "");
}

TEST(FvList, FrameNumbersAsWideAsTheyNeed)
{
    const std::string dir = TempDir();
    // 100000 is the smallest count that needs a sixth digit; the frame before it must then be
    // padded to 099999.
    std::vector<PcapFrame> frames(100000, PcapFrame{0, LiveFrames()[2].data});
    WriteDump(dir + "/pktcapt.dmp", frames);
    auto shots = StartIn(dir, "Enter End snap Esc Esc");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(Has(shots[0], "\u2502 100000   0:000:000 020000770001h"), "");
    EXPECT_EQ(Has(shots[0], "\u2502 099999   0:000:000 020000770001h"), "");
    // The heads move with the wider number column.
    std::string heads = "\u2552";
    // Inside the edge come a blank, six digits, a blank and the 11-column time, which ends at
    // column 18 counted from 0. Seventeen bars put the two-column unit at 17 and 18, over the last
    // digits of the time, and "Source" at 20, where the address starts. With five-digit numbers it
    // would be one bar less.
    for (int k = 0; k < 17; k++) heads += "\u2550";
    EXPECT_EQ(Has(shots[0], heads + "\u00b5S\u2550Source"), "");
}

TEST(FvList, OversizedRecordIsCutToTheBuffer)
{
    // A frame record that claims 1579 bytes, more than a frame can be.
    const std::string dir = TempDir();
    uint8_t head[DPU_HEADERSIZE];
    const uint16_t words[6] = {0, 6, 12, 14, 6, 2};
    DpuDumpHeaderImage(head, "12/22/26 05:00:00", words);
    // The filler is overwritten at the front with a real ICMP frame, so the record can still be
    // classified and opened in the detail view.
    std::vector<uint8_t> frame(1579, 0x41);
    std::copy(LiveFrames()[2].data.begin(), LiveFrames()[2].data.end(), frame.begin());
    _DPBUF rec{};
    rec.Length = uint16_t(frame.size());
    rec.pData = frame.data();
    uint8_t fhead[DPU_FRAMEEXTRA];
    // The frame head takes its length from rec, so Length must be set first. All 1579 bytes are
    // written after it, so the file is complete and the cut to 1514, a 14-byte header and 1500
    // bytes of data, is the viewer's doing.
    DpuDumpFrameHead(fhead, &rec);
    std::ofstream out(dir + "/pktcapt.dmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write(reinterpret_cast<const char*>(fhead), sizeof fhead);
    out.write(reinterpret_cast<const char*>(frame.data()), long(frame.size()));
    out.close();
    auto shots = StartIn(dir, "Enter snap Enter snap Esc Esc Esc");
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(Has(shots[0], "IPv4     1514 ICMP"), "");
    EXPECT_EQ(Has(shots[0], "12/22/26 05:00:00"), "");
    EXPECT_EQ(Has(shots[1], "ICMP segment header"), "");
}

TEST(FvList, AFileThatCannotBeADumpIsReported)
{
    // A valid header image, of which the last case writes the first 10 bytes: a file caught while
    // its header is being written counts as empty, not as garbage.
    uint8_t head[DPU_HEADERSIZE];
    const uint16_t words[6] = {0, 6, 12, 14, 6, 2};
    DpuDumpHeaderImage(head, "12/22/26 05:00:00", words);
    struct Case {
        const char* what;
        const char* bytes;  // nullptr: no file
        size_t size;
        const char* shown;  // nullptr: an empty list
    } cases[] = {
        {"missing", nullptr, 0, "Can't open data file 'pktcapt.dmp': No such file or directory"},
        {"garbage", "\x13\x9a GET / HTTP/1.1\r\n\r\n", 21,
         "Can't open data file 'pktcapt.dmp': not a dump, pcap or pcapng file"},
        // A capture that has only just created its file.
        {"empty", "", 0, nullptr},
        {"part of the header", reinterpret_cast<const char*>(head), 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = TempDir();
        // An empty string is not nullptr, so the "empty" case does create a file, of zero bytes.
        if (c.bytes)
            std::ofstream(dir + "/pktcapt.dmp", std::ios::binary).write(c.bytes, long(c.size));
        // After a failure, Enter closes the message box and one Esc leaves the menu. An empty list
        // needs one Esc for itself and another for the menu.
        auto shots = StartIn(dir, c.shown ? "Enter snap Enter Esc" : "Enter snap Esc Esc");
        ASSERT_EQ(shots.size(), 1u);
        if (c.shown) {
            EXPECT_EQ(Has(shots[0], c.shown), "");
        } else {
            EXPECT_EQ(Has(shots[0], dir + "/pktcapt.dmp"), "");
            EXPECT_NE(Has(shots[0], "Can't open"), "");
        }
    }
}

TEST(FvList, EachStartResetsTheFileName)
{
    const std::string dir = TempDir();
    // One frame here and two in the other file, so whether frame 00002 is shown tells which dump
    // was opened.
    WriteDump(dir + "/pktcapt.dmp", {LiveFrames()[0]});
    WriteDump(dir + "/other.dmp", {LiveFrames()[2], LiveFrames()[3]});
    // The file chosen is listed at once.
    const std::string keys = "Down Enter \"" + dir + "/OTHER*.DMP\" Enter Enter snap Esc Esc";
    // The pattern is typed in capitals and still finds other.dmp.
    auto first = StartIn(dir, keys.c_str());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Has(first[0], dir + "/other.dmp"), "");
    EXPECT_EQ(Has(first[0], "00002 "), "");
    // No name is typed this time, so the list comes from pktcapt.dmp again and the choice made in
    // the first run is gone.
    auto second = StartIn(dir, "Enter snap Esc Esc");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(Has(second[0], dir + "/pktcapt.dmp"), "");
    EXPECT_NE(Has(second[0], "00002 "), "");
}

TEST(FvList, MissingDefinitionFile)
{
    // The definitions loaded for the other tests are dropped and INIT is unset, so that the start
    // event has to look for DP.INI and fails.
    DpuIniEnd();
    const char* init = std::getenv("INIT");
    // Copied at once, because the pointer from getenv may not outlast unsetenv.
    const std::string saved = init ? init : "";
    unsetenv("INIT");
    int16_t r = 0;
    auto shots = StartIn(TempDir(), "snap Enter", &r);
    if (!saved.empty()) setenv("INIT", saved.c_str(), 1);
    // Loaded again before the checks on the result, so that a failure there doesn't leave later
    // tests without definitions.
    ASSERT_EQ(DpuIniInit(SourcePath("etc/DP.INI").c_str()), 0);
    // The start event returns 1 after the message, and the menu is not shown.
    EXPECT_EQ(r, 1);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(Has(shots[0], "Can't open init file DP.INI"), "");
    EXPECT_NE(Has(shots[0], "File view"), "");
}
