// Dispatcher life cycle and main loop on the real receive path, with the
// in-process test driver and recording test applications.
#include "NPD/DP/dp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/DP/dpkey.h"
#include "memory/ipbuf.h"
#include "platform/dos/timesource.h"
#include "platform/dos/vectors.h"
#include "platform/pktdrv/pktdrv.h"
#include "platform/pktdrv/pktdrv_test.h"
#include "tests/dp/dp_support.h"

using namespace dptest;

_DPINIT DpInitTable;
_DPAPPS App0, App1;
_DPAPPS* DpAppsAvailable[3] = {&App0, &App1, nullptr};
_DPAPPS* DpAppsActive[3] = {&App0, &App1, nullptr};
_DPFILT Filt0;
_DPFILT* DpFiltAvailable[2] = {&Filt0, nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[13] = {&DptAll, &DptIP, nullptr};

namespace {

using Lines = std::vector<std::string>;

const char* const kBuffer = "[BUFFER]\nbuffersize = 65535\nnumberbuffers = 8\n";

// True when want appears in got in this order (other lines may stand between).
bool InOrder(const Lines& got, const Lines& want)
{
    auto at = got.begin();
    for (const std::string& w : want) {
        at = std::find(at, got.end(), w);
        if (at == got.end()) return false;
        ++at;
    }
    return true;
}

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DosVectorsReset();
        DosUseFakeTime(0);
        ResetRecording();
        DpInitTable = _DPINIT{300, 192, 100, 1514};
        App0 = MakeApp("App0", App0Event, 0x07FF, 0x0013);
        App1 = MakeApp("App1", App1Event, 0x00DF, 0x0011);
        Filt0 = _DPFILT{"Filt0", Filt0Event, 0, nullptr};
        BehaviourOf(3).result[8] = 1;  // the pre-filter passes frames unless told otherwise
        PktDrvUnload();
    }
    void TearDown() override
    {
        DpStop();
        DpEnd();
        DpBufEnd();  // a failed DpInit leaves its pools to the program's end
        IPBufEnd();
        PktDrvUnload();
        DosVectorsReset();
    }
    // Configuration, log, memory and one test driver at 0x60.
    void Prepare(const std::string& dispatcher)
    {
        cfg.Write(dispatcher + kBuffer);
        ASSERT_EQ(BufInit(), 0);
        ASSERT_EQ(PktDrvTestInstall(0x60), 0);
        cfg.NewDebugLines();
        cfg.NewErrorLines();
    }
    void InitAndStart()
    {
        Prepare("");
        ASSERT_EQ(DpInit(), 0);
        ASSERT_EQ(DpStart(), 0);
        Log().clear();
    }
    int Deliver(uint8_t first, uint16_t length = 60)
    {
        uint8_t frame[1514] = {};
        frame[0] = first;
        frame[12] = 0x08;  // IP
        return PktDrvTestDeliver(0x60, frame, length);
    }
    TempConfig cfg;
};

TEST_F(DispatcherTest, OneKeyOfTheSectionGivenTheOthersKeepTheirDefaults)
{
    Prepare("[DISPATCHER]\nCOUNTSMALL = 50\n");
    EXPECT_EQ(DpInit(), 0);
    EXPECT_EQ(cfg.NewErrorLines(),
              (Lines{"Warning: Cannot find SizeSmall", "Warning: Cannot find SizeLarge",
                     "Warning: Cannot find CountLarge"}));
    EXPECT_EQ(DpInitTable.nSmall, 50);
    EXPECT_EQ(DpInitTable.SmallSize, 192);
    EXPECT_EQ(DpInitTable.nLarge, 100);
    EXPECT_EQ(DpInitTable.LargeSize, 1514);
    const Lines debug = cfg.NewDebugLines();
    EXPECT_EQ(debug.front(), "4: DpInit started");
    EXPECT_EQ(debug.back(), "4: DpInit exit: <0>");
    EXPECT_TRUE(InOrder(debug, {"4: DpInit started", "4: DpDevInit", "4: DpAppsInit",
                                "4: DpFiltInit", "4: DpInit exit: <0>"}));
    // Pre-filters are initialised after the applications.
    EXPECT_EQ(Log().back(), (Received{"Filt0", DPEV_INIT}));
}

TEST_F(DispatcherTest, PoolValuesAreReadWhole)
{
    struct Case {
        const char* value;
        uint16_t size;
    };
    const Case cases[] = {{"1514", 1514}, {"15140", 15140}, {"+64", 64}};
    for (const Case& c : cases) {
        DpInitTable.LargeSize = 1;
        cfg.Write(std::string("[DISPATCHER]\nSIZELARGE = ") + c.value +
                  "\nSIZESMALL=192\nCOUNTSMALL=300\nCOUNTLARGE=100\n" + kBuffer);
        ASSERT_EQ(BufInit(), 0);
        ASSERT_EQ(PktDrvTestInstall(0x60), 0);
        DpInit();  // the pools may not fit: the value read is what counts here
        EXPECT_EQ(DpInitTable.LargeSize, c.size) << c.value;
        DpEnd();
        DpBufEnd();
        IPBufEnd();
    }
}

// A count or size that is not a whole number of its range is refused as it
// was written, with the file, line and range (COUNTSMALL = 20000 once ran
// with 2000 buffers, and -5 was said to be 65531), and start-up fails.
TEST_F(DispatcherTest, PoolValuesOutsideTheirRangeAreRefusedByName)
{
    const struct {
        const char* key;
        const char* value;
        const char* range;
    } cases[] = {
        {"COUNTSMALL", "20000", "1 to 3611 buffers"}, {"COUNTSMALL", "-5", "1 to 3611 buffers"},
        {"SIZELARGE", "70000", "1 to 32767 bytes"},   {"SIZELARGE", "600x", "1 to 32767 bytes"},
        {"COUNTLARGE", "0", "1 to 3611 buffers"},     {"SIZESMALL", "x", "1 to 32767 bytes"},
    };
    for (const auto& c : cases) {
        std::string section =
            "[DISPATCHER]\nSIZESMALL = 192\nCOUNTSMALL = 300\nSIZELARGE = 1514\nCOUNTLARGE = 100\n";
        const size_t at = section.find(c.key);
        section.replace(at, section.find('\n', at) - at, std::string(c.key) + " = " + c.value);
        cfg.Write(section + kBuffer);
        cfg.NewErrorLines();
        ASSERT_EQ(BufInit(), 0);
        EXPECT_NE(DpInit(), 0) << c.key << " " << c.value;
        const int line = 1 + int(std::count(section.begin(), section.begin() + long(at), '\n'));
        EXPECT_EQ(cfg.NewErrorLines(),
                  (Lines{std::string("Critical: ") + ConfigFile + " line " + std::to_string(line) +
                         ": [DISPATCHER] " + c.key + " = " + c.value + ": " + c.range}));
        DpEnd();
        IPBufEnd();
    }
}

TEST_F(DispatcherTest, MissingSectionWarnsAndMissingFileFails)
{
    Prepare("");
    EXPECT_EQ(DpInit(), 0);
    EXPECT_EQ(cfg.NewErrorLines(), (Lines{"Warning: Cannot find section DISPATCHER"}));
    DpEnd();

    cfg.PointAtMissingFile();
    cfg.NewDebugLines();
    EXPECT_EQ(DpInit(), -1);
    EXPECT_EQ(cfg.NewErrorLines(), (Lines{"Critical: Cannot open configfile"}));
    EXPECT_EQ(cfg.NewDebugLines(), (Lines{"4: DpInit started"}));  // no exit trace
}

TEST_F(DispatcherTest, AFailingApplicationInitFailsInitAndEndsTheDevices)
{
    BehaviourOf(1).result[6] = 0x40;
    Prepare("");
    EXPECT_EQ(DpInit(), 0x40);
    const Lines debug = cfg.NewDebugLines();
    EXPECT_TRUE(InOrder(debug, {"4: DpAppsInit", "4: DpDevEnd", "4: DpInit exit: <64>"}));
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "4: DpFiltInit"), 0);
    Log().clear();
    DpEnd();  // not initialised: nothing to end
    EXPECT_EQ(cfg.NewDebugLines(), (Lines{"3: DpEnd"}));
    EXPECT_TRUE(Log().empty());
}

TEST_F(DispatcherTest, StartAndStopRunTheirStepsInOrder)
{
    Prepare("");
    ASSERT_EQ(DpInit(), 0);
    cfg.NewDebugLines();
    const DosIsr v08 = DosGetVect(DOS_VEC_TIMER);
    const DosIsr v1c = DosGetVect(DOS_VEC_USERTICK);
    ASSERT_EQ(DpStart(), 0);
    EXPECT_TRUE(InOrder(cfg.NewDebugLines(), {"3: DpStart", "4: DpAppsStart", "4: DpTimerInit",
                                              "4: DpBufReset", "4: DpDevReset"}));
    EXPECT_NE(DosGetVect(DOS_VEC_USERTICK), v1c);
    EXPECT_EQ(PktDrvTestOpenHandles(0x60), 1);

    DpStop();
    EXPECT_TRUE(InOrder(cfg.NewDebugLines(), {"3: DpStop", "4: DpAppsStop"}));
    EXPECT_EQ(DosGetVect(DOS_VEC_TIMER), v08);
    EXPECT_EQ(DosGetVect(DOS_VEC_USERTICK), v1c);
    EXPECT_EQ(PktDrvTestOpenHandles(0x60), 0);
    DpStop();  // a second stop does nothing
    EXPECT_EQ(cfg.NewDebugLines(), (Lines{"3: DpStop"}));

    Log().clear();
    DpEnd();
    EXPECT_TRUE(
        InOrder(cfg.NewDebugLines(), {"3: DpEnd", "4: DpDevEnd", "4: DpFiltEnd", "4: DpAppsEnd"}));
    // Pre-filters end before the applications.
    EXPECT_EQ(Log(),
              (std::vector<Received>{{"Filt0", DPEV_END}, {"App0", DPEV_END}, {"App1", DPEV_END}}));
}

TEST_F(DispatcherTest, AFailedStartStartsNothingAndStopThenDoesNothing)
{
    BehaviourOf(1).result[4] = 2;  // App1's RESET fails
    Prepare("");
    ASSERT_EQ(DpInit(), 0);
    const DosIsr v1c = DosGetVect(DOS_VEC_USERTICK);
    EXPECT_EQ(DpStart(), 2);
    EXPECT_EQ(DosGetVect(DOS_VEC_USERTICK), v1c);
    EXPECT_EQ(PktDrvTestOpenHandles(0x60), 0);
    Log().clear();
    DpStop();
    EXPECT_TRUE(Log().empty());  // no hide or stop events
}

TEST_F(DispatcherTest, StopDeliversEveryQueuedFrameBeforeTheStopEvents)
{
    InitAndStart();
    std::vector<int> firsts;
    BehaviourOf(0).action = [&](uint16_t ev) -> int16_t {
        if (ev == DPEV_RECEIVEPKT) {
            const _DPBUF* b = DpReceivePkt();
            firsts.push_back(b ? b->pData[0] * 10000 + b->Length : -1);
        }
        return 0;
    };
    ASSERT_EQ(Deliver(1, 60), 1);
    ASSERT_EQ(Deliver(2, 1000), 1);
    ASSERT_EQ(Deliver(3, 64), 1);
    DpStop();
    EXPECT_EQ(EventsOf("App0"), (std::vector<uint16_t>{DPEV_RECEIVEPKT, DPEV_RECEIVEPKT,
                                                       DPEV_RECEIVEPKT, DPEV_HIDE, DPEV_STOP}));
    EXPECT_EQ(firsts, (std::vector<int>{10060, 21000, 30064}));
    EXPECT_EQ(DpReceivePkt(), nullptr);  // the last look found the queue empty
}

// A driver the main flow reads (a live capture): a turn reads each such
// device up to its budget, and the frames reach the applications where they
// lie, with no pool buffer; a frame longer than every pool is missed as
// before, by cause.
TEST_F(DispatcherTest, FramesReadByTheMainFlowReachTheApplicationsInPlace)
{
    Prepare("");
    uint8_t frame[2000] = {};
    frame[12] = 0x08;
    const struct {
        uint8_t mark;
        uint16_t length;
    } kept[] = {{1, 60}, {2, 2000}, {3, 1000}};
    for (const auto& k : kept) {
        frame[0] = k.mark;
        ASSERT_EQ(PktDrvTestKeep(0x60, frame, k.length), 0);
    }
    for (int i = 0; i < 300; ++i) ASSERT_EQ(PktDrvTestKeep(0x60, frame, 64), 0);
    ASSERT_EQ(DpInit(), 0);
    ASSERT_EQ(DpStart(), 0);
    std::vector<int> seen;
    BehaviourOf(0).action = [&](uint16_t ev) -> int16_t {
        if (ev != DPEV_RECEIVEPKT) return 0;
        const _DPBUF* b = DpReceivePkt();
        seen.push_back(b ? b->pData[0] * 10000 + b->Length : -1);
        EXPECT_EQ(DpBufGetUsed(), nullptr) << "no pool buffer for a frame in place";
        return 0;
    };
    EXPECT_EQ(DpInternalLoop(), 0);
    ASSERT_EQ(seen.size(), size_t{DPDEV_POLL_BUDGET - 1}) << "one budget a turn";
    EXPECT_EQ(seen[0], 10060);
    EXPECT_EQ(seen[1], 31000);
    EXPECT_EQ(DpReceivePkt(), nullptr);
    while (seen.size() < 302 && DpDevPoll() > 0) {
    }
    EXPECT_EQ(seen.size(), 302u);
    EXPECT_EQ(DpDevGetStatistics(0)->Packets, 303u);
    EXPECT_EQ(DpDevGetStatistics(0)->MissedPackets, 1u);
    EXPECT_EQ(DpDevGetStatistics(0)->MissedBytes, 2000u);
    EXPECT_EQ(DpDevGetLoss(0, DPDEV_LOSS_TOOLONG), 1u);
}

// An application that stops the devices from its frame event (a capture at
// its limit) closes the handles inside the driver's read: the read neither
// waits for itself nor hands another frame to the closed handle.
TEST_F(DispatcherTest, AHandleClosedFromAFrameEventGetsNoFurtherFrame)
{
    Prepare("");
    uint8_t frame[60] = {};
    frame[12] = 0x08;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(PktDrvTestKeep(0x60, frame, sizeof frame), 0);
    ASSERT_EQ(DpInit(), 0);
    ASSERT_EQ(DpStart(), 0);
    int frames = 0;
    BehaviourOf(0).action = [&](uint16_t ev) -> int16_t {
        if (ev == DPEV_RECEIVEPKT && ++frames == 3) DpDevStopDevice(0);
        return 0;
    };
    EXPECT_EQ(DpInternalLoop(), 0);
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(PktDrvTestOpenHandles(0x60), 0);
}

TEST_F(DispatcherTest, ATurnHandlesOneFrameOrOneFreeTimeTurn)
{
    DpAppsActive[1] = nullptr;
    InitAndStart();
    ASSERT_EQ(Deliver(1), 1);
    ASSERT_EQ(Deliver(2), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(DpInternalLoop(), 0);
    // No free-time turn while the queue is not empty.
    EXPECT_EQ(EventsOf("App0"),
              (std::vector<uint16_t>{DPEV_RECEIVEPKT, DPEV_RECEIVEPKT, DPEV_UPDATE, DPEV_UPDATE}));
    EXPECT_EQ(DpReceivePkt(), nullptr);
    // The buffers went back to their pools: the pools can take as many again.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(Deliver(static_cast<uint8_t>(i)), 1) << i;
    DpAppsActive[1] = &App1;
}

TEST_F(DispatcherTest, TheMainLoopEndsWhenAnApplicationAsksForIt)
{
    InitAndStart();
    int updates = 0;
    BehaviourOf(0).action = [&](uint16_t ev) -> int16_t {
        if (ev == DPEV_UPDATE && ++updates == 5) DpQuit();
        return 0;
    };
    ASSERT_EQ(pwl_feedkeys("wait:10000"), 0);  // no key comes meanwhile
    DpLoop();
    EXPECT_EQ(updates, 5);
}

// ---- keyboard and control menu ----------------------------------------------

// The control events an application got (frames and free-time turns left out).
std::vector<uint16_t> ControlEventsOf(const std::string& who)
{
    std::vector<uint16_t> out;
    for (uint16_t ev : EventsOf(who))
        if (ev != DPEV_UPDATE && ev != DPEV_RECEIVEPKT) out.push_back(ev);
    return out;
}

class KeyTest : public DispatcherTest {
protected:
    int16_t Keys(const char* script)
    {
        EXPECT_EQ(pwl_feedkeys(script), 0) << script;
        return DpKbHitEvent();
    }
};

TEST_F(KeyTest, TheAppsListClosesOnQuitByEnterEscOrHotKey)
{
    InitAndStart();
    struct Case {
        const char* keys;
        int16_t result;
    };
    const Case cases[] = {
        {"Esc Esc", 0},                                    // highlight on the first application
        {"Esc Down Esc", 0}, {"Esc Down Down Enter", -1},  // Enter on Quit
        {"Esc Up Esc", -1},                                // Esc with the highlight moved to Quit
        {"Esc \"q\"", -1},                                 // Quit's hot key
        {"Esc Down Esc", 0},  // the list opens on its first entry again
    };
    for (const Case& c : cases) EXPECT_EQ(Keys(c.keys), c.result) << c.keys;
    EXPECT_TRUE(ControlEventsOf("App0").empty());
    // Outside the key handling the kit calls no dispatcher code while it waits.
    EXPECT_EQ(pwl_kbwait(nullptr), nullptr);
}

TEST_F(KeyTest, FramesAndFreeTimeTurnsGoOnWhileTheAppsListIsOpen)
{
    InitAndStart();
    ASSERT_EQ(Deliver(1), 1);
    ASSERT_EQ(Deliver(2), 1);
    EXPECT_EQ(Keys("Esc until:\"App1\":3000 until:\"Quit\":3000 wait:60 Esc"), 0);
    const std::vector<uint16_t> got = EventsOf("App0");
    EXPECT_EQ(std::count(got.begin(), got.end(), DPEV_RECEIVEPKT), 2);
    EXPECT_GT(std::count(got.begin(), got.end(), DPEV_UPDATE), 0);
}

TEST_F(KeyTest, EnterOnQuitEndsTheMainLoop)
{
    InitAndStart();
    ASSERT_EQ(pwl_feedkeys("wait:30 Esc End Enter"), 0);
    DpLoop();
    EXPECT_TRUE(ControlEventsOf("App0").empty());  // stopping is DpStop's work
    DpStop();
    EXPECT_EQ(ControlEventsOf("App0"), (std::vector<uint16_t>{DPEV_HIDE, DPEV_STOP}));
}

TEST_F(KeyTest, AQuitAskedForDuringTheKeyHandlingIsKept)
{
    InitAndStart();
    BehaviourOf(0).action = [](uint16_t ev) -> int16_t {
        if (ev == DPEV_KEY) DpQuit();
        return 0;
    };
    // Had the key handling's result replaced the request, the loop would go
    // on and run out of keys.
    ASSERT_EQ(pwl_feedkeys("\"x\""), 0);
    DpLoop();
    EXPECT_EQ(ControlEventsOf("App0"), (std::vector<uint16_t>{DPEV_KEY}));
}

TEST_F(KeyTest, ActionMenuSendsOnlyWhatMaskAndStatusAllow)
{
    InitAndStart();
    // PktCapt-like App0 is started: Start is not sent and the highlight moves
    // on to Stop, so the next Enter stops it.
    EXPECT_EQ(Keys("Esc Enter Home Down Enter Enter Esc Esc"), 0);
    EXPECT_EQ(ControlEventsOf("App0"), (std::vector<uint16_t>{DPEV_STOP}));
    // The highlight is remembered: now on Hide.
    EXPECT_EQ(Keys("Esc Enter Enter Esc Esc"), 0);
    EXPECT_EQ(ControlEventsOf("App0"), (std::vector<uint16_t>{DPEV_STOP, DPEV_HIDE}));
    // Hide walks back to Show.
    EXPECT_EQ(Keys("Esc Enter Enter Esc Esc"), 0);
    EXPECT_EQ(ControlEventsOf("App0"), (std::vector<uint16_t>{DPEV_STOP, DPEV_HIDE, DPEV_SHOW}));

    // FileView-like App1 lacks DPEV_UPDATE: Update delivers nothing; Reset
    // is delivered every time.
    Log().clear();
    EXPECT_EQ(Keys("Esc Down Enter End Enter Up Enter Enter Esc Esc"), 0);
    EXPECT_EQ(ControlEventsOf("App1"), (std::vector<uint16_t>{DPEV_RESET, DPEV_RESET}));
}

TEST_F(KeyTest, TabMovesTheKeyboardOnlyToApplicationsThatTakeKeys)
{
    InitAndStart();
    EXPECT_EQ(Keys("Tab"), 0);  // App1 takes no keys: the keyboard stays with App0
    EXPECT_EQ(Keys("\"x\""), 0);
    EXPECT_EQ(ControlEventsOf("App0"), (std::vector<uint16_t>{DPEV_KEY}));
    EXPECT_EQ(DpGetKey(), 'x');

    App1.EventMask |= DPEV_KEY;
    EXPECT_EQ(Keys("Tab"), 0);
    EXPECT_EQ(Keys("F5"), 0);
    EXPECT_EQ(ControlEventsOf("App1"), (std::vector<uint16_t>{DPEV_KEY}));
    EXPECT_EQ(DpGetKey(), 0x3F00);
    EXPECT_EQ(Keys("S-Tab"), 0);
    EXPECT_EQ(Keys("S-Tab"), 0);  // from App0 back round to App1
    EXPECT_EQ(Keys("\"y\""), 0);
    EXPECT_EQ(ControlEventsOf("App1"), (std::vector<uint16_t>{DPEV_KEY, DPEV_KEY}));

    // A key for an application that takes none is dropped.
    App1.EventMask &= static_cast<uint16_t>(~DPEV_KEY);
    EXPECT_EQ(Keys("\"z\""), 0);
    EXPECT_EQ(ControlEventsOf("App1"), (std::vector<uint16_t>{DPEV_KEY, DPEV_KEY}));
    EXPECT_EQ(Keys("Tab"), 0);  // back to the one that does
    EXPECT_EQ(ControlEventsOf("App0"), (std::vector<uint16_t>{DPEV_KEY}));
}

TEST_F(KeyTest, InfoWindowShowsPoolsTypeFiltersApplicationsAndMissedFrames)
{
    InitAndStart();
    // One frame too long for the pools, seven the driver lost.
    const uint8_t jumbo[2000] = {};
    ASSERT_EQ(PktDrvTestDeliver(0x60, jumbo, sizeof jumbo), 0);
    DPDEVLOST(0, 7);
    std::vector<std::string> screen;
    BehaviourOf(0).action = [&](uint16_t ev) -> int16_t {
        if (ev == DPEV_UPDATE && screen.empty() && ScreenHas("APPLICATION PROGRAMS:"))
            for (int r = 0; r < PW_ROWS; ++r) screen.push_back(ScreenLine(r));
        return 0;
    };
    EXPECT_EQ(Keys("F2 until:\"APPLICATION PROGRAMS:\":3000 wait:60 Esc"), 0);
    ASSERT_EQ(screen.size(), static_cast<size_t>(PW_ROWS));
    // Inner area at screen row 4, column 4.
    auto at = [&](int row, int col, const std::string& text) {
        const std::string line = screen[4 + row];
        // Screen lines are UTF-8; these texts and what stands left of them are ASCII
        // except the frame character at column 3.
        const size_t pos = line.find(text);
        EXPECT_NE(pos, std::string::npos) << "row " << row << ": " << text << "\n" << line;
        if (pos == std::string::npos) return;
        int column = 0;
        for (size_t i = 0; i < pos; ++i)
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
        EXPECT_EQ(column, 4 + col) << text;
    };
    at(0, 1, "BUFFERS:");
    at(1, 3, "S:  300 of  192 Bytes");
    at(2, 3, "L:  100 of 1514 Bytes");
    char free[64];
    std::snprintf(free, sizeof free, "Free:  %8lu Bytes", static_cast<unsigned long>(FreeMem()));
    at(3, 3, free);
    at(5, 1, "PRE-FILTERS:");
    at(6, 3, "All        0 ");
    at(7, 3, "IP         2 0800");
    at(0, 25, "APPLICATION PROGRAMS:");
    at(1, 27, "App0        Start Show");
    at(2, 27, "App1        Stop  Show");
    at(9, 1, "DEVICES:");
    at(11, 5, "missed 8 (buffers 0, ring 7, length 1)");
}

TEST_F(KeyTest, InfoWindowListsAtMostTenTypeFilters)
{
    InitAndStart();
    static const char* const names[12] = {"T0", "T1", "T2", "T3", "T4",  "T5",
                                          "T6", "T7", "T8", "T9", "T10", "T11"};
    static _DPTYPEFILT many[12];
    for (int i = 0; i < 12; ++i) {
        many[i] = _DPTYPEFILT{names[i], 2, DptArp.TypeData};
        DpTypeFiltAvailable[i] = &many[i];
    }
    std::vector<std::string> screen;
    BehaviourOf(0).action = [&](uint16_t ev) -> int16_t {
        if (ev == DPEV_UPDATE && screen.empty() && ScreenHas("PRE-FILTERS:"))
            for (int r = 0; r < PW_ROWS; ++r) screen.push_back(ScreenLine(r));
        return 0;
    };
    EXPECT_EQ(Keys("F2 until:\"PRE-FILTERS:\":3000 wait:60 Esc"), 0);
    DpTypeFiltAvailable[0] = &DptAll;
    DpTypeFiltAvailable[1] = &DptIP;
    for (int i = 2; i < 12; ++i) DpTypeFiltAvailable[i] = nullptr;
    ASSERT_EQ(screen.size(), static_cast<size_t>(PW_ROWS));
    EXPECT_NE(screen[4 + 15].find("T9         2 0806"), std::string::npos) << screen[4 + 15];
    for (const std::string& line : screen) EXPECT_EQ(line.find("T10"), std::string::npos) << line;
}

TEST_F(KeyTest, CtrlF3WarnsThatTheShellIsDisabled)
{
    InitAndStart();
    EXPECT_EQ(Keys("C-F3 until:\"DOS Shell is disabled!!!\":3000 Esc"), 0);
    EXPECT_TRUE(ControlEventsOf("App0").empty());  // not passed to the key application
}

}  // namespace
