// Capture application on screen: the Capture menu's settings, the Capture
// Status window and the Received packets window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/capture/dpfpkt.h"
#include "apps/capture/pktcapt.h"
#include "platform/pw/pw.h"
#include "tests/capture/capture_env.h"

namespace {

// The Capture Status window's inner area starts at screen row 2, column 44;
// the Received packets window's at row 2, column 1.
std::string Status(int row, int col, int n)
{
    return ScreenAt(2 + row, 44 + col, n);
}
std::string Received(int row)
{
    return ScreenAt(2 + row, 1, 40);
}

class PktCaptWinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CaptureAppStart(); }
    void SetUp() override
    {
        path = CaptureTempDir() + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dmp";
        std::strcpy(PktCaptSettings().DumpFileName, path.c_str());
        PktCaptSettings().MaxFileSize = 10240;
        PktCaptSettings().MaxPackets = 100;
        PktCaptSettings().MaxRuntime = 100;
        PktCaptSettings().DumpFiles = 1;
    }
    void TearDown() override
    {
        if (std::atomic_ref<uint16_t>(*DpAppsGetStatus(0)).load() & DPEV_START)
            DpAppsEvent(0, DPEV_STOP);
        FiltFreeAll();
    }
    static void Deliver(TestFrame& f)
    {
        pDpActiveBuf = &f.buf;
        DpAppsReceivePkt();
        pDpActiveBuf = nullptr;
    }
    std::string path;
};

TEST_F(PktCaptWinTest, CaptureMenuSetsTheLimitsAndTheStatusShowsThem)
{
    const std::string other = CaptureTempDir() + "/menu.dmp";
    const std::string keys =
        "Enter \"20000\" Enter "   // Max. dumpfile size
        "Down Enter \"5\" Enter "  // Max. number of packets
        "Down Enter \"7\" Enter "  // Max. runtime
        "Down Enter \"" +
        other +
        "\" Enter "                    // Dumpfile name
        "Down Enter Down Down Enter "  // Filters, Positive packet filters
        "Enter Esc Esc Esc "           // Add filter, leave the edit list and the menus
        "Esc";                         // leave the Capture menu: the capture starts
    ASSERT_EQ(pwl_feedkeys(keys.c_str()), 0);
    ASSERT_EQ(DpAppsEvent(0, DPEV_START), 0);

    EXPECT_EQ(PktCaptSettings().MaxFileSize, 20000);
    EXPECT_EQ(PktCaptSettings().MaxPackets, 5u);
    EXPECT_EQ(PktCaptSettings().MaxRuntime, 7);
    EXPECT_EQ(PktCaptSettings().DumpFileName, other);
    EXPECT_EQ(NrOf_Filters[FILT_POS_PACKET], 1);

    EXPECT_EQ(Status(0, 1, 10), "Dumpfile: ");
    EXPECT_EQ(Status(1, 1, 13), "Filesize: 63 ");
    EXPECT_EQ(Status(1, 21, 11), "Max: 20000 ");
    EXPECT_EQ(Status(2, 1, 11), "Runtime: 0 ");
    EXPECT_EQ(Status(2, 21, 7), "Max: 7 ");
    EXPECT_EQ(Status(3, 1, 12), "#Packets: 0 ");
    EXPECT_EQ(Status(3, 21, 7), "Max: 5 ");
    EXPECT_EQ(Status(4, 1, 34), "Positive: 0 start 1 packet 0 stop ");
    EXPECT_EQ(Status(5, 1, 34), "Negative: 0 start 0 packet 0 stop ");
    EXPECT_EQ(Status(8, 1, 34), "State: running                    ");

    TestFrame a(1, 1, 0x0800, 60), b(1, 2, 0x0800, 100);
    Deliver(a);
    Deliver(b);
    DpAppsEverySecond();
    DpAppsEvent(0, DPEV_UPDATE);
    EXPECT_EQ(Status(1, 1, 14), "Filesize: 280 ");  // the header, the clock origin, two frames
    EXPECT_EQ(Status(2, 1, 11), "Runtime: 1 ");
    EXPECT_EQ(Status(3, 1, 12), "#Packets: 2 ");
}

// The Capture Status window's inner rows as shown, each from the blank
// before "Dumpfile: " to the window's right frame line.
std::vector<std::string> StatusRows()
{
    for (int top = 0; top < 4; top++) {
        const std::u32string line = ScreenLine(top);
        const size_t at = line.find(U"Dumpfile: ");
        if (at == std::u32string::npos) continue;
        const int left = static_cast<int>(at) - 1;
        const int width = static_cast<int>(line.find(U'\u2502', at)) - left;
        std::vector<std::string> rows;
        for (int r = 0; r < 10; r++) rows.push_back(ScreenAt(top + r, left, width));
        return rows;
    }
    return {};
}

// The rows take the window's width on a wider screen, so a long dump file
// name shows whole, and keep what they showed after a stop; back at 80
// columns they are as they were.
TEST_F(PktCaptWinTest, StatusRowsTakeTheWindowsWidth)
{
    const std::string name = CaptureTempDir() + "/long-dump-name.dmp";  // 47 characters
    std::strcpy(PktCaptSettings().DumpFileName, name.c_str());
    ASSERT_EQ(pwl_feedkeys("Esc"), 0);
    ASSERT_EQ(DpAppsEvent(0, DPEV_START), 0);
    TestFrame f(1, 1, 0x0800, 60);
    Deliver(f);
    DpAppsEvent(0, DPEV_UPDATE);
    DpAppsEvent(0, DPEV_STOP);
    const std::vector<std::string> at80 = StatusRows();
    ASSERT_EQ(at80.size(), 10u);
    EXPECT_EQ(at80[0], " Dumpfile: " + name.substr(0, 24));

    for (const char* size : {"132x40", "80x24", "200x60", "80x25"}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(pwl_feedkeys((std::string("resize:") + size + " Esc").c_str()), 0);
        ASSERT_EQ(pw_getkey(), PWK_ESC);
        const std::vector<std::string> rows = StatusRows();
        ASSERT_EQ(rows.size(), 10u);
        if (size[0] == '8') {
            EXPECT_EQ(rows, at80);
            continue;
        }
        const size_t inner = rows[0].size();
        EXPECT_GT(inner, at80[0].size());
        const auto whole = [&](const std::string& text) {
            return " " + text + std::string(inner - 1 - std::min(inner - 1, text.size()), ' ');
        };
        EXPECT_EQ(rows[0], whole("Dumpfile: " + name));
        EXPECT_EQ(rows[3].substr(0, 13), " #Packets: 1 ");  // not the counter, 0 after the stop
        EXPECT_EQ(rows[8], whole("State: stopped from the menu"));
    }
}

// The Capture menu's entries, as shown while it waits for a key.
std::vector<std::string> g_menuRows;
PwWaitFn g_chained;
int16_t CopyMenu()
{
    if (ScreenAt(8, 13, 18) == "Max. dumpfile size") {
        g_menuRows.clear();
        for (int r = 0; r < 4; r++) g_menuRows.push_back(ScreenAt(8 + r, 13, 38));
        g_menuRows.push_back(ScreenAt(13, 13, 38));  // Number of files
    }
    return g_chained ? g_chained() : 0;
}

TEST_F(PktCaptWinTest, CaptureMenuShowsTheValuesItSetsWithTheirUnits)
{
    // The dump files go to the test's folder; the names are too long for
    // their place in the menu and end in the mark.
    const std::string first = CaptureTempDir() + "/s.dmp", second = CaptureTempDir() + "/t.dmp";
    std::strcpy(PktCaptSettings().DumpFileName, first.c_str());
    auto shown = [](const std::string& name) {
        std::string s = "Dumpfile name          " + name.substr(0, 13) + ">";
        return s + std::string(38 - s.size(), ' ');
    };
    struct Case {
        std::string keys;
        std::vector<std::string> rows;
    } cases[] = {
        {"wait:20 Esc",
         {"Max. dumpfile size        10240 bytes ", "Max. number of packets      100 frames",
          "Max. runtime                100 s     ", shown(first),
          "Number of files               1 file  "}},
        {"Home Enter \"20000\" Enter Down Down Enter \"7\" Enter Down Enter \"" + second +
             "\" Enter Down Down Enter \"3\" Enter wait:20 Esc",
         {"Max. dumpfile size        20000 bytes ", "Max. number of packets      100 frames",
          "Max. runtime                  7 s     ", shown(second),
          "Number of files               3 files "}},
        {"Home Down Down Down Down Down Enter \"0\" Enter wait:20 Esc",  // a series without end
         {"Max. dumpfile size        20000 bytes ", "Max. number of packets      100 frames",
          "Max. runtime                  7 s     ", shown(second),
          "Number of files         endless       "}},
    };
    g_chained = pwl_kbwait(CopyMenu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_EQ(pwl_feedkeys(c.keys.c_str()), 0);
        ASSERT_EQ(DpAppsEvent(0, DPEV_START), 0);
        EXPECT_EQ(g_menuRows, c.rows);
        DpAppsEvent(0, DPEV_STOP);
    }
    pwl_kbwait(g_chained);
    g_chained = nullptr;
}

// The filter edit list is as wide as its values: a size limit shows whole,
// contents too long for the list end in a mark at its right edge.
std::string g_editList;
int16_t CopyEditList()
{
    std::string screen;
    bool open = false;
    for (int r = 14; r < 24; r++) {
        const std::string line = ScreenAt(r, 19, 60);
        open = open || line.rfind("Filter number: ", 0) == 0;
        screen += line + "\n";
    }
    if (open) g_editList = screen;
    return g_chained ? g_chained() : 0;
}

TEST_F(PktCaptWinTest, TheFilterEditListShowsItsValues)
{
    std::string hex;
    for (int i = 0; i < 40; i++) hex += "a5";
    const std::string keys =
        "Home Down Down Down Down Enter Down Down Enter Enter "  // a new filter
        "Down Down Down Down Down Down Down Enter \"1234\" Enter "
        "Up Up Up Enter \"" +
        hex +
        "\" Enter wait:20 "
        "Esc Esc Esc Esc";
    g_chained = pwl_kbwait(CopyEditList);
    ASSERT_EQ(pwl_feedkeys(keys.c_str()), 0);
    ASSERT_EQ(DpAppsEvent(0, DPEV_START), 0);
    pwl_kbwait(g_chained);
    g_chained = nullptr;
    EXPECT_NE(g_editList.find("packet size Lower limit: 1234 "), std::string::npos) << g_editList;
    // The label, the bytes that fit and the mark, up to the right frame.
    const std::string contents = "Contents: " + hex.substr(0, 48) + ">│";
    EXPECT_NE(g_editList.find(contents + "\n"), std::string::npos) << g_editList;
}

TEST_F(PktCaptWinTest, ReceivedPacketsShowsTheLastTenOldestFirst)
{
    ASSERT_EQ(DpAppsEvent(0, DPEV_SHOW), 0);
    EXPECT_EQ(ScreenAt(1, 1, 41), "═══════════Source╤══════Destination╤═Prot");

    ASSERT_EQ(pwl_feedkeys("Esc"), 0);
    ASSERT_EQ(DpAppsEvent(0, DPEV_START), 0);
    for (int i = 0; i < 3; i++) {
        TestFrame f(static_cast<uint8_t>(0x50 + i), static_cast<uint8_t>(i), 0x0800 + i, 60);
        Deliver(f);
    }
    DpAppsEvent(0, DPEV_UPDATE);
    EXPECT_EQ(Received(0), "02:00:00:00:00:00│02:00:00:00:00:50│0800");
    EXPECT_EQ(Received(2), "02:00:00:00:00:02│02:00:00:00:00:52│0802");
    EXPECT_EQ(Received(3), std::string(40, ' '));

    for (int i = 3; i < 12; i++) {
        TestFrame f(static_cast<uint8_t>(0x50 + i), static_cast<uint8_t>(i), 0x0800 + i, 60);
        Deliver(f);
    }
    DpAppsEvent(0, DPEV_UPDATE);
    EXPECT_EQ(Received(0), "02:00:00:00:00:02│02:00:00:00:00:52│0802");
    EXPECT_EQ(Received(9), "02:00:00:00:00:0b│02:00:00:00:00:5b│080b");

    // A frame that ends within its header: what it lacks shows as zeros.
    TestFrame cut(0x60, 0x33, 0x0806, 12);
    Deliver(cut);
    DpAppsEvent(0, DPEV_UPDATE);
    EXPECT_EQ(Received(9), "02:00:00:00:00:33│02:00:00:00:00:60│0000");

    DpAppsEvent(0, DPEV_HIDE);
    EXPECT_NE(ScreenAt(1, 1, 41), "═══════════Source╤══════Destination╤═Prot");
}

// The Filter Status window (inner area from screen row 14, column 1) is not
// drawn while a frame is delivered, a start trigger among them: the
// capture's next free turn draws it.
TEST_F(PktCaptWinTest, FilterStatusIsRedrawnInTheFreeTurn)
{
    ASSERT_EQ(pwl_feedkeys("Esc"), 0);
    ASSERT_EQ(DpAppsEvent(0, DPEV_START), 0);
    DpAppsEvent(0, DPEV_UPDATE);
    ASSERT_EQ(StatusRedraw, 0);
    EXPECT_EQ(ScreenAt(14, 1, 4), "    ");

    _PKTFILT* start = FiltNew(FILT_POS_START);
    ASSERT_NE(start, nullptr);
    start->SrcOn = 1;
    const unsigned char src[6] = {0x02, 0, 0, 0, 0, 0x03};
    std::memcpy(start->SrcAddress, src, sizeof src);
    TestFrame before(1, 1, 0x0800, 60), trigger(1, 3, 0x0800, 60);
    Deliver(before);
    EXPECT_EQ(Filtering, 0);
    Deliver(trigger);
    EXPECT_EQ(Filtering, 1);
    EXPECT_EQ(PktCaptGetPacketCount(), 1u);
    EXPECT_EQ(StatusRedraw, 1);
    EXPECT_EQ(ScreenAt(14, 1, 4), "    ");

    DpAppsEvent(0, DPEV_UPDATE);
    EXPECT_EQ(StatusRedraw, 0);
    EXPECT_EQ(ScreenAt(14, 1, 33), "+B│1│             │020000000003 │");

    // A change while the capture is stopped shows at the turn after the
    // next start (free turns go to started applications only).
    DpAppsEvent(0, DPEV_STOP);
    FiltFreeAll();
    StatusRedraw = 1;
    DpAppsFreeTime();
    EXPECT_EQ(ScreenAt(14, 1, 4), "+B│1");
    ASSERT_EQ(pwl_feedkeys("Esc"), 0);
    ASSERT_EQ(DpAppsEvent(0, DPEV_START), 0);
    DpAppsFreeTime();
    EXPECT_EQ(ScreenAt(14, 1, 4), "    ");
}

TEST_F(PktCaptWinTest, TheStateLineSaysWhyTheCaptureStopped)
{
    struct Case {
        const char* what;
        int32_t maxFileSize;
        uint32_t maxPackets;
        int32_t maxRuntime;
        bool stopFilter;
        bool fromMenu;
        const char* file;   // NULL: the test's own
        const char* state;  // row 8
        const char* next;   // row 9 begins with it
    };
    const Case cases[] = {
        {"frame limit", 10240, 1, 100, false, false, nullptr, "State: stopped, frame limit", ""},
        {"size limit", 63 + 80, 100, 100, false, false, nullptr, "State: stopped, size limit", ""},
        {"time limit", 10240, 100, 1, false, false, nullptr, "State: stopped, time limit", ""},
        {"stop filter alone", 10240, 100, 100, true, false, nullptr, "State: stopped, stop filter",
         ""},
        {"from the menu", 10240, 100, 100, false, true, nullptr, "State: stopped from the menu",
         ""},
        {"write error", 10240, 100, 100, false, true, "/dev/full", "State: stopped, write error",
         "No space left on device"},
        {"no dump file", 10240, 100, 100, false, true, "/nonexistent/x.dmp", "State: no dump file",
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::strcpy(PktCaptSettings().DumpFileName, c.file ? c.file : path.c_str());
        PktCaptSettings().MaxFileSize = c.maxFileSize;
        PktCaptSettings().MaxPackets = c.maxPackets;
        PktCaptSettings().MaxRuntime = c.maxRuntime;
        if (c.stopFilter) FiltNew(FILT_POS_STOP);  // a new record matches every frame
        ASSERT_EQ(pwl_feedkeys("Esc"), 0);
        if (DpAppsEvent(0, DPEV_START) == 0) {
            EXPECT_EQ(Status(8, 1, 34), "State: running                    ") << c.what;
            // Two frames and two seconds: past a limit of 1 of either (0 is none).
            TestFrame f(1, 1, 0x0800, 60);
            Deliver(f);
            if (PktCaptGetState() == CAPT_RUNNING) Deliver(f);
            DpAppsEverySecond();
            DpAppsEverySecond();
            DpAppsEvent(0, DPEV_UPDATE);
            if (c.fromMenu) DpAppsEvent(0, DPEV_STOP);
        }
        EXPECT_EQ(Status(8, 1, 34), c.state + std::string(34 - std::strlen(c.state), ' '))
            << c.what;
        EXPECT_EQ(Status(9, 1, static_cast<int>(std::strlen(c.next))), c.next) << c.what;
        if (std::atomic_ref<uint16_t>(*DpAppsGetStatus(0)).load() & DPEV_START)
            DpAppsEvent(0, DPEV_STOP);
        FiltFreeAll();
    }
}

}  // namespace
