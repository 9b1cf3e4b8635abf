// Dispatcher life cycle and main loop on the real receive path, with the
// in-process test driver and recording test applications.
#include <gtest/gtest.h>

#include <algorithm>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpfilt.h"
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
_DPTYPEFILT* DpTypeFiltAvailable[3] = {&DptAll, &DptIP, nullptr};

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
    EXPECT_EQ(cfg.NewErrorLines(), (Lines{"Warning: Cannot find SizeSmall",
                                          "Warning: Cannot find SizeLarge",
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

TEST_F(DispatcherTest, ValuesAreReadAsAtMostFourCharactersWithAtoi)
{
    struct Case {
        const char* value;
        uint16_t size;
    };
    const Case cases[] = {{"15140", 1514}, {"1514", 1514}, {"600x", 600}, {"+64", 64}, {"x", 0}};
    for (const Case& c : cases) {
        DpInitTable.LargeSize = 1;
        cfg.Write(std::string("[DISPATCHER]\nSIZELARGE = ") + c.value +
                  "\nSIZESMALL=192\nCOUNTSMALL=300\nCOUNTLARGE=100\n" + kBuffer);
        ASSERT_EQ(BufInit(), 0);
        ASSERT_EQ(PktDrvTestInstall(0x60), 0);
        DpInit();  // a size of 0 makes the pools fail: the value is what counts here
        EXPECT_EQ(DpInitTable.LargeSize, c.size) << c.value;
        DpEnd();
        DpBufEnd();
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
    EXPECT_TRUE(InOrder(cfg.NewDebugLines(),
                        {"3: DpEnd", "4: DpDevEnd", "4: DpFiltEnd", "4: DpAppsEnd"}));
    // Pre-filters end before the applications.
    EXPECT_EQ(Log(), (std::vector<Received>{
                         {"Filt0", DPEV_END}, {"App0", DPEV_END}, {"App1", DPEV_END}}));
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

TEST_F(DispatcherTest, ATurnHandlesOneFrameOrOneFreeTimeTurn)
{
    DpAppsActive[1] = nullptr;
    InitAndStart();
    ASSERT_EQ(Deliver(1), 1);
    ASSERT_EQ(Deliver(2), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(DpInternalLoop(), 0);
    // No free-time turn while the queue is not empty.
    EXPECT_EQ(EventsOf("App0"), (std::vector<uint16_t>{DPEV_RECEIVEPKT, DPEV_RECEIVEPKT,
                                                        DPEV_UPDATE, DPEV_UPDATE}));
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

}  // namespace
