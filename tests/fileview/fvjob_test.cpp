// The viewer's long work as jobs: a search, the display filter and opening a
// file end as they did in one go, however small the slices; Esc stops them
// with the list as it was; keys typed meanwhile are acted on afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "NPD/DP/dpjob.h"
#include "apps/fileview/fvindex.h"
#include "apps/fileview/fvlist.h"
#include "platform/pw/pw.h"
#include "tests/fileview/fv_support.h"

namespace {

constexpr int32_t kFrames = 30000;
// ARP frames among ICMP ones: on both sides of a 4096-frame block's edge,
// where a backward search changes blocks, and last.
const std::vector<int32_t> kArp = {5, 4095, 4096, 8200, kFrames - 1};

// The dump in a scratch directory of its own, written once.
const std::string& Dir()
{
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = TempDir();
    std::vector<PcapFrame> frames(size_t(kFrames), PcapFrame{0, LiveFrames()[2].data});
    for (int32_t k : kArp) frames[size_t(k)].data = LiveFrames()[0].data;
    WriteDump(dir + "/pktcapt.dmp", frames);
    return dir;
}

// The main loop's turn, which here takes its time as a busy capture's would:
// a job of this small file then lasts long enough to be seen and stopped.
int Turns;
int16_t SlowTurn()
{
    Turns++;
    usleep(500);
    pwl_idle(1);
    return 0;
}

// Jobs of many short slices, shown and listening to keys from the first,
// between slow turns.
struct Sliced {
    Sliced()
    {
        DpJobSetTimes(20, 0);
        pwl_kbwait(SlowTurn);
    }
    ~Sliced()
    {
        DpJobSetTimes(-1, -1);
        pwl_kbwait(nullptr);
    }
    Sliced(const Sliced&) = delete;
    Sliced& operator=(const Sliced&) = delete;
};

int32_t Key(PW_WIN w, int key, int32_t index, const char* keys)
{
    int32_t r = index;
    WithKeys(keys, [&] { r = FvListKey(w, key, index); });
    return r;
}

}  // namespace

// Every search and the display filter, in one slice as the shipped slice
// gives them on this small file and in hundreds of 0.1 ms slices: the same
// frames as the file holds them.
TEST(FvJob, SlicedWorkEndsAsWorkDoneAtOnce)
{
    struct Case {
        int32_t from;
        int key;       // 'N' the next frame, 'P' the one before
        int32_t want;  // -1: none, a warning box then
    };
    const Case cases[] = {
        {0, 'N', 5},        {5, 'N', 4095},   {4095, 'N', 4096},  {4096, 'N', 8200},
        {8200, 'N', 29999}, {29999, 'N', -1}, {29999, 'P', 8200}, {8200, 'P', 4096},
        {4096, 'P', 4095},  {4095, 'P', 5},   {5, 'P', -1},       {4097, 'P', 4096},
    };
    char err[256];
    ASSERT_EQ(FvIndexOpen((Dir() + "/pktcapt.dmp").c_str(), err, sizeof err), 0) << err;
    PW_WIN w = pw_open(2, 1, 21, 78, "Frame", 0, 1);
    FvListOpen(78);
    for (bool sliced : {false, true}) {
        SCOPED_TRACE(sliced ? "sliced" : "at once");
        if (sliced) DpJobSetTimes(100, 0);
        // The text to find, from the last frame: nothing after it.
        EXPECT_EQ(Key(w, '/', kFrames - 1, "\"arp\" Enter Enter"), kFrames - 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.from) + char(c.key));
            const int32_t r = Key(w, c.key, c.from, c.want < 0 ? "Enter" : "");
            EXPECT_EQ(r, c.want < 0 ? c.from : c.want);
        }
        DpJobSetTimes(-1, -1);
    }
    FvListClose();
    FvIndexClose();

    for (bool sliced : {false, true}) {
        SCOPED_TRACE(sliced ? "sliced" : "at once");
        if (sliced) DpJobSetTimes(100, 0);
        ASSERT_EQ(FvIndexOpen((Dir() + "/pktcapt.dmp").c_str(), err, sizeof err), 0) << err;
        FvListSetExpression("arp");
        FvListOpen(78);
        char text[80];
        FvListFilterText(text, sizeof text, 60);
        EXPECT_STREQ(text, "Filter: arp  5 of 30000");
        ASSERT_EQ(FvListCount(), int32_t(kArp.size()));
        const char* const numbers[] = {"00006 ", "04096 ", "04097 ", "08201 ", "30000 "};
        for (int32_t i = 0; i < FvListCount(); i++) {
            char line[200];
            FvListLine(i, line, sizeof line);
            EXPECT_EQ(std::string(line).substr(0, 6), numbers[i]);
        }
        FvListClose();
        FvIndexClose();
        FvListSetExpression("");
        DpJobSetTimes(-1, -1);
    }
    pw_close(w);
}

// Esc while a job runs stops it and nothing else: the list stays open where
// it was, a filter shows the frames it showed, an opening goes back to the
// menu. The progress stands on the list's bottom line (in a box while no
// list is open).
TEST(FvJob, EscStopsAJobAndLeavesWhatWasShown)
{
    struct Case {
        const char* what;
        const char* expression;  // the display filter the list opens with
        const char* keys;        // ends with a snap at the job, Esc and a snap after it
        const char* during;
        std::vector<const char*> after;  // on the screen after the stop
        std::vector<const char*> gone;   // not on it
    };
    const Case cases[] = {
        {"search",
         "",
         "Enter until:\"Source\" \"/nothing at all\" Enter",
         "Searching ... ",
         {"\u2502 00001 ", "\u2550Source"},
         {"Searching", "No later frame"}},
        {"search backwards",
         "",
         "Enter until:\"Source\" End \"/nothing at all\" Enter Enter \"p\"",
         "Searching ... ",
         {"\u2502 30000 "},
         {"Searching", "No earlier frame"}},
        {"filter",
         "",
         "Enter until:\"Source\" \"f\" Home Down Down Enter \"arp\" Enter Esc",
         "Filtering ... ",
         {"\u2502 00002 "},
         {"Filter:", "Filtering"}},
        {"filter over a filter",
         "icmp",
         "Enter until:\"Filter: icmp  29995 of 30000\" \"f\" Home Down Down Enter \"arp\" Enter "
         "Esc",
         "Filtering ... ",
         {"Filter: icmp  29995 of 30000", "\u2502 00001 "},
         {"Filtering"}},
        {"opening", "", "Enter", "Opening ... ", {"File view", "Dumpfile"}, {"Source", "Opening"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sliced sliced;
        FvListSetExpression(c.expression);
        const std::string keys = std::string(c.keys) + " until:\"" + c.during +
                                 "\" snap Esc wait:50 snap Esc" +
                                 (c.during[0] == 'O' ? "" : " Esc");
        Turns = 0;
        auto shots = ViewIn(Dir(), keys.c_str());
        ASSERT_EQ(shots.size(), 2u);
        EXPECT_EQ(Has(shots[0], c.during), "");
        for (const char* text : c.after) EXPECT_EQ(Has(shots[1], text), "");
        for (const char* text : c.gone) EXPECT_NE(Has(shots[1], text), "");
        EXPECT_GT(Turns, 0);
        // A stopped filter keeps the expression the list had.
        EXPECT_STREQ(FvListExpression(), c.expression);
    }
    FvListSetExpression("");
}

// Keys typed while a job runs are acted on after it, in order: here a frame
// by number after a search that finds the last frame.
TEST(FvJob, KeysTypedDuringAJobComeAfterIt)
{
    Sliced sliced;
    auto shots = ViewIn(Dir(),
                        "Enter until:\"Source\" \"g\" \"25000\" Enter \"/arp\" Enter"
                        " until:\"Searching ... \" \"g\" \"20000\" Enter"
                        " until:\"\u2502 20000 \" snap Esc Esc");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_NE(Has(shots[0], "\u2502 30000 "), "");
    EXPECT_NE(Has(shots[0], "Searching"), "");
}
