// Application registry: start, stop and end orders, refusals, profile and
// timer fields, round robin, application timers, configuration, pre-filters.
#include "NPD/DP/dpapps.h"

#include <gtest/gtest.h>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpfilt.h"
#include "platform/dos/timesource.h"
#include "platform/dos/vectors.h"
#include "tests/dp/dp_support.h"

using namespace dptest;

// Drives the application registry through its public calls and checks it from three sides: the
// events the recording functions saw, the fields left in the descriptors, and the trace and error
// lines. The tables defined here are the ones the registry works on, so a test shapes a case by
// changing a descriptor or cutting a table, mostly before DpAppsInit reads the configuration over
// it. The usual path is Init, DpAppsStart, then single events or free-time turns. Time moves only
// through the fake clock, so stamps and periods can be compared with worked-out numbers.
_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS App0, App1, App2;
_DPAPPS* DpAppsAvailable[4] = {&App0, &App1, nullptr, nullptr};
// The position in this table is the application index that DpAppsEvent and the getters take. The
// first nullptr ends the table, whatever stands behind it.
_DPAPPS* DpAppsActive[4] = {&App0, &App1, nullptr, nullptr};
_DPFILT Filt0;
_DPFILT* DpFiltAvailable[2] = {&Filt0, nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[3] = {&DptAll, &DptIP, nullptr};

namespace {

using Events = std::vector<uint16_t>;

// The cfg member is built before SetUp and destroyed after TearDown, so its directory, log and
// window kit exist for the whole test. The descriptors are globals and keep what a test wrote,
// which is why SetUp builds them afresh.
class AppsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DosVectorsReset();
        DosUseFakeTime(0);
        clock_init();  // the tick count back to 0, as before the program's only start
        clock_exit();
        ResetRecording();
        // Like the capture application and the viewer.
        App0 = MakeApp("App0", App0Event, 0x07FF, 0x0013);
        // 0x00DF leaves out KEY (0x20), RECEIVEPKT (0x100) and UPDATE (0x200). The start mask
        // 0x0011 is RESET and SHOW without START (0x02), so after DpAppsStart App1 is shown but
        // still stopped, while App0 with 0x0013 is started. Many expectations below rest on this
        // difference.
        App1 = MakeApp("App1", App1Event, 0x00DF, 0x0011);
        App2 = MakeApp("App2", App2Event, 0x07FF, 0x0013);
        DpAppsActive[0] = &App0;
        DpAppsActive[1] = &App1;
        DpAppsActive[2] = nullptr;
        // ResetRecording left the filter's results at 0, so here it rejects frames until a test
        // sets result[8].
        Filt0 = _DPFILT{"Filt0", Filt0Event, 0, nullptr};
    }
    void TearDown() override
    {
        // Runs whether or not the test called clock_init, and before the vectors are reset.
        clock_exit();
        DosVectorsReset();
    }
    // Drops the INIT events and the traces of initialisation, so later checks begin with an empty
    // record. Tests that examine initialisation itself call Write and DpAppsInit directly.
    void Init(const std::string& config = "")
    {
        cfg.Write(config);
        ASSERT_EQ(DpAppsInit(), 0);
        Log().clear();
        cfg.NewDebugLines();
    }
    TempConfig cfg;
};

TEST_F(AppsTest, StartStopAndEndSequencesInTheirOrders)
{
    App0.StartMask = 0x0213;  // START, RESET, SHOW and UPDATE
    // The mask now admits KEY, so its absence from the start sequence cannot be put down to a mask
    // refusal.
    App1.EventMask = 0x00FF;
    App1.StartMask = 0x0031;  // KEY is not a start event
    cfg.Write("");
    EXPECT_EQ(DpAppsInit(), 0);
    EXPECT_EQ(Log(), (std::vector<Received>{{"App0", DPEV_INIT}, {"App1", DPEV_INIT}}));
    EXPECT_EQ(App0.Status, DPEV_INIT | DPEV_HIDE | DPEV_STOP);
    EXPECT_EQ(DpAppsGetCount(), 2);

    Log().clear();
    EXPECT_EQ(DpAppsStart(), 0);
    // One application gets its whole sequence before the next one begins. The order is not that of
    // the bits: SHOW is bit 0 yet comes after START and RESET.
    EXPECT_EQ(Log(), (std::vector<Received>{{"App0", DPEV_START},
                                            {"App0", DPEV_RESET},
                                            {"App0", DPEV_SHOW},
                                            {"App0", DPEV_UPDATE},
                                            {"App1", DPEV_RESET},
                                            {"App1", DPEV_SHOW}}));
    EXPECT_EQ(App0.Status, DPEV_INIT | DPEV_SHOW | DPEV_START);
    EXPECT_EQ(App1.Status, DPEV_INIT | DPEV_SHOW | DPEV_STOP);

    Log().clear();
    DpAppsStop();
    // App1 gets no STOP because its status already says stopped. The status keeps one of each
    // pair: START or STOP, SHOW or HIDE, INIT or END.
    EXPECT_EQ(Log(), (std::vector<Received>{
                         {"App0", DPEV_HIDE}, {"App0", DPEV_STOP}, {"App1", DPEV_HIDE}}));

    Log().clear();
    DpAppsEnd();
    EXPECT_EQ(Log(), (std::vector<Received>{{"App0", DPEV_END}, {"App1", DPEV_END}}));
    EXPECT_EQ(App0.Status, DPEV_END | DPEV_HIDE | DPEV_STOP);
    EXPECT_EQ(cfg.NewDebugLines(), (std::vector<std::string>{"4: DpAppsInit", "4: DpAppsStart",
                                                             "4: DpAppsStop", "4: DpAppsEnd"}));
}

TEST_F(AppsTest, ResultsAreOredAndAFailedInitStillInitialisesTheRest)
{
    BehaviourOf(0).result[6] = 0x02;  // DPEV_INIT
    BehaviourOf(1).result[6] = 0x04;
    BehaviourOf(0).result[1] = 0x10;  // DPEV_START
    BehaviourOf(1).result[0] = 0x20;  // DPEV_SHOW
    cfg.Write("");
    // 0x02 | 0x04 = 0x06. The start below likewise combines App0's START result 0x10 with App1's
    // SHOW result 0x20 to 0x30.
    EXPECT_EQ(DpAppsInit(), 0x06);
    EXPECT_TRUE(App1.Status & DPEV_INIT);
    EXPECT_EQ(DpAppsStart(), 0x30);
    // Every start event was still sent.
    EXPECT_EQ(EventsOf("App1"), (Events{DPEV_INIT, DPEV_RESET, DPEV_SHOW}));
}

TEST_F(AppsTest, MaskRefusalLeavesStatusProfileAndTimersAlone)
{
    Init();
    DpAppsStart();
    // With a result of 7 waiting for UPDATE, the 0 returned below shows that the event function
    // was not called. The 5 ms step makes a wrongly renewed time stamp visible.
    BehaviourOf(1).result[9] = 7;
    const _DPAPPS before = App1;
    Log().clear();
    DosFakeAdvanceUs(5000);
    EXPECT_EQ(DpAppsEvent(1, DPEV_UPDATE), 0);  // not in 0x00DF
    EXPECT_EQ(DpAppsEvent(1, DPEV_KEY), 0);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(App1.Status, before.Status);
    EXPECT_EQ(App1.TimerStart, before.TimerStart);
    EXPECT_EQ(App1.TimerStop, before.TimerStop);
    EXPECT_EQ(0, std::memcmp(App1.Profile, before.Profile, sizeof App1.Profile));
}

TEST_F(AppsTest, StatusRefusesRepeatedStateEventsButNeverReset)
{
    Init();
    DpAppsStart();
    Log().clear();
    BehaviourOf(0).result[4] = 3;
    EXPECT_EQ(DpAppsEvent(0, DPEV_START), 0);
    EXPECT_EQ(DpAppsEvent(0, DPEV_SHOW), 0);
    EXPECT_EQ(DpAppsEvent(0, DPEV_INIT), 0);
    EXPECT_EQ(DpAppsEvent(0, DPEV_RESET), 3);
    EXPECT_EQ(DpAppsEvent(0, DPEV_RESET), 3);
    EXPECT_EQ(DpAppsEvent(1, DPEV_STOP), 0);  // never started
    EXPECT_EQ(EventsOf("App0"), (Events{DPEV_RESET, DPEV_RESET}));
    EXPECT_TRUE(EventsOf("App1").empty());
}

TEST_F(AppsTest, StopToAHiddenApplicationChangesOnlyStartedAndStopped)
{
    Init();
    DpAppsStart();
    DpAppsEvent(0, DPEV_HIDE);
    ASSERT_EQ(App0.Status, DPEV_INIT | DPEV_HIDE | DPEV_START);
    BehaviourOf(0).result[2] = 5;  // a failing stop still stops
    EXPECT_EQ(DpAppsEvent(0, DPEV_STOP), 5);
    EXPECT_EQ(App0.Status, DPEV_INIT | DPEV_HIDE | DPEV_STOP);
    // Stopping the dispatcher then sends nothing more.
    Log().clear();
    DpAppsStop();
    EXPECT_TRUE(EventsOf("App0").empty());
}

TEST_F(AppsTest, AnApplicationStopsItselfFromInsideAnEvent)
{
    Init();
    DpAppsStart();
    BehaviourOf(0).action = [](uint16_t ev) -> int16_t {
        if (ev == DPEV_UPDATE) DpAppsEvent(DpAppsGetApps("App0"), DPEV_STOP);
        return 0;
    };
    Log().clear();
    // The first turn goes to index 1, not 0, so two turns are needed to reach App0.
    DpAppsFreeTime();  // App1's turn: not started
    DpAppsFreeTime();
    EXPECT_EQ(EventsOf("App0"), (Events{DPEV_UPDATE, DPEV_STOP}));
    EXPECT_EQ(App0.Status & (DPEV_START | DPEV_STOP), DPEV_STOP);
}

TEST_F(AppsTest, AStopAskedForDuringTheStartEventFollowsTheStart)
{
    // The viewer's whole run is its start event, which ends by stopping itself:
    // it must be stopped afterwards, so that it can be started again.
    Init();
    BehaviourOf(1).action = [](uint16_t ev) -> int16_t {
        if (ev == DPEV_START) DpAppsEvent(DpAppsGetApps("App1"), DPEV_STOP);
        return 0;
    };
    // The second run proves the first one left App1 stopped: a START to an application still
    // marked as started would be refused and log nothing.
    for (int run = 0; run < 2; ++run) {
        Log().clear();
        DpAppsEvent(1, DPEV_START);
        EXPECT_EQ(EventsOf("App1"), (Events{DPEV_START, DPEV_STOP})) << "run " << run;
        EXPECT_EQ(App1.Status & (DPEV_START | DPEV_STOP), DPEV_STOP) << "run " << run;
    }
}

TEST_F(AppsTest, ProfileAndTimerFieldsFollowTheClock)
{
    clock_init();
    DosFakeAdvanceUs(1000000);
    Init();
    EXPECT_NEAR(App0.TimerStart, 1000, 1);  // the INIT
    BehaviourOf(0).action = [](uint16_t ev) -> int16_t {
        if (ev == DPEV_RESET) DosFakeAdvanceUs(250000);  // a slow reset
        if (ev == DPEV_UPDATE) DosFakeAdvanceUs(40000);
        return 0;
    };
    DosFakeAdvanceUs(1000000);
    DpAppsStart();  // START at 2 s, RESET takes 250 ms
    // Profile is indexed by the event's bit number, RESET being 4 and UPDATE 9, and adds up the
    // milliseconds spent in the event function.
    EXPECT_NEAR(App0.Profile[4], 250, 1);
    EXPECT_NEAR(App0.TimerStart, 2250, 1);  // the RESET stamps after itself
    DpAppsEvent(0, DPEV_UPDATE);
    DpAppsEvent(0, DPEV_UPDATE);
    EXPECT_NEAR(App0.Profile[9], 80, 2);
    EXPECT_EQ(App0.Profile[12] | App0.Profile[13] | App0.Profile[14], 0u);

    DosFakeAdvanceUs(3000000);
    // The two updates bring the clock from 2250 to 2330 and the wait to 5330, so the run is 5330 -
    // 2250 = 3080 ms. After the STOP the stamp at 5330 takes the place of the current time and the
    // value stands still.
    EXPECT_NEAR(DpAppsGetTimer(0), 3080, 2);  // grows while started
    DpAppsEvent(0, DPEV_STOP);
    EXPECT_NEAR(App0.TimerStop, 5330, 2);
    const uint32_t run = DpAppsGetTimer(0);
    DosFakeAdvanceUs(2000000);
    EXPECT_EQ(DpAppsGetTimer(0), run);  // a stopped application's last run
    EXPECT_EQ(DpAppsGetTimer(2), 0u);
}

TEST_F(AppsTest, ARunStampedBeforeTheClockStartsNeverReadsAsNegative)
{
    DosFakeAdvanceUs(40000);  // before clock_init the readers give the tick's position
    Init();
    DpAppsStart();
    ASSERT_NEAR(App0.TimerStart, 40, 1);
    clock_init();  // the dispatcher's start restarts the clock at 0
    // The clock reads 0 and the stamp 40; an unsigned 0 - 40 would wrap to over four billion, so
    // the run is held at 0 until the clock passes the stamp. At 100 ms it reads 60.
    EXPECT_EQ(DpAppsGetTimer(0), 0u);
    DosFakeAdvanceUs(100000);
    EXPECT_NEAR(DpAppsGetTimer(0), 60, 1);
}

TEST_F(AppsTest, RoundRobinWithOneStartedApplicationOfTwo)
{
    clock_init();
    Init();
    DpAppsStart();
    Log().clear();
    cfg.NewDebugLines();
    for (int turn = 0; turn < 6; ++turn) {
        DosFakeAdvanceUs(2000);  // the default timer expires in each turn 1 ms after the last
        DpAppsFreeTime();
    }
    // Six turns alternate from App1 on, so App0 gets three. App1's turns are spent without an
    // update or a timer trace because it is not started.
    EXPECT_EQ(EventsOf("App0"), (Events{DPEV_UPDATE, DPEV_UPDATE, DPEV_UPDATE}));
    EXPECT_TRUE(EventsOf("App1").empty());
    EXPECT_EQ(cfg.NewDebugLines(), (std::vector<std::string>(3, "4: DpAppsTimer for App0")));
}

TEST_F(AppsTest, TimerMaskStopAndStartRestartsTheApplicationEveryPeriod)
{
    DpAppsActive[1] = nullptr;
    clock_init();
    // 0x0006 is START (0x02) plus STOP (0x04).
    Init("[App0]\nTIMERMASK = 0x0006\nTIMERVALUE = 5000\n");
    EXPECT_EQ(App0.TimerMask, 0x0006);
    EXPECT_EQ(App0.TimerValue, 5000u);
    DpAppsStart();
    std::vector<uint32_t> stops;
    BehaviourOf(0).action = [&](uint16_t ev) -> int16_t {
        if (ev == DPEV_STOP) stops.push_back(clock_ms());
        return 0;
    };
    Log().clear();
    for (int i = 0; i < 160; ++i) {  // 16 s of idle turns, 100 ms apart
        DosFakeAdvanceUs(100000);
        DpAppsFreeTime();
    }
    // A period ends on the first turn more than 5000 ms after the last expiry. With turns 100 ms
    // apart that is at about 5.1, 10.2 and 15.3 s; a fourth would fall after the 16 s.
    ASSERT_EQ(stops.size(), 3u);
    for (size_t i = 0; i < stops.size(); ++i) {
        const uint32_t since = i ? stops[i] - stops[i - 1] : stops[0];
        EXPECT_GT(since, 5000u);
        EXPECT_LE(since, 5101u);
    }
    // Each expiry is a stop, a start and then the turn's update.
    const Events got = EventsOf("App0");
    int restarts = 0;
    // Adding to i instead of subtracting from size() avoids unsigned wrap-around when the list is
    // short.
    for (size_t i = 0; i + 2 < got.size(); ++i)
        if (got[i] == DPEV_STOP) {
            EXPECT_EQ(got[i + 1], DPEV_START);
            EXPECT_EQ(got[i + 2], DPEV_UPDATE);
            ++restarts;
        }
    EXPECT_EQ(restarts, 3);
    EXPECT_TRUE(App0.Status & DPEV_START);
}

struct MaskCase {
    const char* value;
    uint16_t mask;
};

TEST_F(AppsTest, EventMasksAreReadInEveryBase)
{
    const MaskCase cases[] = {
        {"0x7ff", 0x07FF},           {"2047", 0x07FF}, {"03777", 0x07FF}, {"0X7FF", 0x07FF},
        {"0x00000000007ff", 0x07FF},  // read whole, however long
    };
    for (const MaskCase& c : cases) {
        App1.EventMask = 0x00DF;
        cfg.Write(std::string("[App1]\nEVENTMASK = ") + c.value + "\n");
        EXPECT_EQ(DpAppsInit(), 0) << c.value;
        EXPECT_EQ(App1.EventMask, c.mask) << c.value;
    }
    cfg.Write("[app1]\nSTARTMASK=0x13\nTIMERVALUE = 4294967295\nTIMERMASK 010\n");
    EXPECT_EQ(DpAppsInit(), 0);
    EXPECT_EQ(App1.StartMask, 0x13);  // section names ignore case
    EXPECT_EQ(App1.TimerMask, 010);
    EXPECT_EQ(App1.TimerValue, 0xFFFFFFFFu);
    EXPECT_TRUE(cfg.NewErrorLines().empty());
}

// A value that is not a whole number of the key's range is refused, naming
// the file, the line, the key, the value and the range; the field keeps its
// value and the initialisation fails, so that start-up ends.
TEST_F(AppsTest, ValuesOutsideTheirRangeAreRefusedByName)
{
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"EVENTMASK = -1", "line 2: [App1] EVENTMASK = -1: 0 to 65535"},
        {"EVENTMASK = 12abc", "line 2: [App1] EVENTMASK = 12abc: 0 to 65535"},
        {"EVENTMASK = junk", "line 2: [App1] EVENTMASK = junk: 0 to 65535"},
        {"STARTMASK = 0x10000", "line 2: [App1] STARTMASK = 0x10000: 0 to 65535"},
        {"TIMERVALUE = 4294967296", "line 2: [App1] TIMERVALUE = 4294967296: 0 to 4294967295"},
        {"TIMERVALUE = 0x10", "line 2: [App1] TIMERVALUE = 0x10: 0 to 4294967295"},
    };
    for (const auto& c : cases) {
        App1.EventMask = 0x00DF;
        App1.StartMask = 0x0013;
        App1.TimerValue = 77;
        cfg.Write(std::string("[App1]\n") + c.line + "\n");
        EXPECT_NE(DpAppsInit(), 0) << c.line;
        EXPECT_EQ(App1.EventMask, 0x00DF) << c.line;
        EXPECT_EQ(App1.StartMask, 0x0013) << c.line;
        EXPECT_EQ(App1.TimerValue, 77u) << c.line;
        const auto lines = cfg.NewErrorLines();
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("Critical"), std::string::npos) << lines[0];
    }
}

TEST_F(AppsTest, APreFilterThatRejectsEverythingKeepsFramesFromItsApplication)
{
    App0.FiltCount = 1;
    App0.FiltActive[0] = 0;
    App1.EventMask = 0x01DF;
    App1.StartMask = 0x0013;
    Init();
    DpFiltInit();
    DpAppsStart();
    Log().clear();
    DpAppsReceivePkt();
    // The filter was asked for App0 only; App1 (no filters) got the frame.
    EXPECT_EQ(Log(),
              (std::vector<Received>{{"Filt0", DPEV_RECEIVEPKT}, {"App1", DPEV_RECEIVEPKT}}));

    BehaviourOf(3).result[8] = 1;  // now it passes
    App1.FiltCount = 1;
    App1.FiltActive[0] = 0;
    Log().clear();
    DpAppsReceivePkt();
    EXPECT_EQ(Log(), (std::vector<Received>{{"Filt0", DPEV_RECEIVEPKT},
                                            {"App0", DPEV_RECEIVEPKT},
                                            {"Filt0", DPEV_RECEIVEPKT},
                                            {"App1", DPEV_RECEIVEPKT}}));

    DpAppsEvent(0, DPEV_STOP);  // a stopped application's filters are not asked
    Log().clear();
    DpAppsReceivePkt();
    EXPECT_EQ(EventsOf("Filt0").size(), 1u);
    EXPECT_TRUE(EventsOf("App0").empty());
    DpFiltEnd();
}

TEST_F(AppsTest, AnApplicationWithoutEventFunctionNeverReceivesAnything)
{
    App1.pProcessEventFunction = nullptr;
    cfg.Write("");
    EXPECT_EQ(DpAppsInit(), 0);
    EXPECT_EQ(cfg.NewErrorLines(),
              (std::vector<std::string>{"Critical: Application App1 has no event function!"}));
    // Empty masks make every later event a mask refusal, so the null pointer is never called.
    // DpAppsInit still returns 0, and the other application runs as usual.
    EXPECT_EQ(App1.EventMask, 0);
    EXPECT_EQ(App1.StartMask, 0);
    EXPECT_EQ(App1.Status, DPEV_HIDE | DPEV_STOP | DPEV_END);
    DpAppsStart();
    EXPECT_EQ(DpAppsEvent(1, DPEV_RESET), 0);
    EXPECT_TRUE(EventsOf("App1").empty());
}

TEST_F(AppsTest, AMissingConfigurationFileFailsInitialisation)
{
    cfg.Write("");
    // Write must come first: it sets up the log from a file that exists, so the error line about
    // the missing one can be read back.
    cfg.PointAtMissingFile();
    EXPECT_EQ(DpAppsInit(), -1);
    EXPECT_EQ(cfg.NewErrorLines(), (std::vector<std::string>{"Critical: Cannot open configfile"}));
    EXPECT_TRUE(Log().empty());
}

TEST_F(AppsTest, GettersTakeOnlyValidIndexes)
{
    Init();
    EXPECT_EQ(DpAppsGetApps("App0"), 0);
    EXPECT_EQ(DpAppsGetApps("App1"), 1);
    EXPECT_EQ(DpAppsGetApps("app0"), -1);  // case matters
    EXPECT_EQ(DpAppsGetApps("App"), -1);
    EXPECT_STREQ(DpAppsGetName(1), "App1");
    EXPECT_EQ(DpAppsGetStatus(0), &App0.Status);
    EXPECT_EQ(DpAppsGetProfile(1), App1.Profile);
    // Index 2 is refused although the array has that slot: the limit is the number of active
    // applications. As -1 is refused too, the result of DpAppsGetApps for an unknown name can go
    // straight into DpAppsEvent.
    for (int16_t bad : {-1, 2, 100}) {
        EXPECT_EQ(DpAppsGetName(bad), nullptr);
        EXPECT_EQ(DpAppsGetStatus(bad), nullptr);
        EXPECT_EQ(DpAppsGetProfile(bad), nullptr);
        EXPECT_EQ(DpAppsGetTimer(bad), 0u);
        EXPECT_EQ(DpAppsEvent(bad, DPEV_RESET), 0);
    }
}

TEST_F(AppsTest, FreeTimeWithAnEmptyTableDoesNothing)
{
    // App1 still stands in the next slot, but the table now ends before it. With a count of 0 the
    // round robin has no next application to choose.
    DpAppsActive[0] = nullptr;
    Init();
    EXPECT_EQ(DpAppsGetCount(), 0);
    EXPECT_EQ(DpAppsFreeTime(), 0);
    EXPECT_EQ(DpAppsStart(), 0);
}

}  // namespace
