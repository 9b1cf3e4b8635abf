// Pre-filter and type filter registries.
#include "NPD/DP/dpfilt.h"

#include <gtest/gtest.h>

#include "tests/dp/dp_support.h"

using namespace dptest;

// Drives the pre-filter and type filter registries through the tables defined here, each ended by
// a null entry. The pre-filter tests send events through the registry to a recording handler, set
// its results through BehaviourOf(3), and compare status words, delivered events and debug lines.
// The type filter test reads name, length and bytes of each entry and checks what the getters give
// before init and after end.
_DPAPPS* DpAppsActive[1] = {nullptr};
_DPFILT Filt0;
_DPFILT* DpFiltAvailable[2] = {&Filt0, nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[5] = {&DptAll, &DptIP, &DptArp, &DptRarp, nullptr};

namespace {

class FiltTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRecording();
        Filt0 = _DPFILT{"Filt0", Filt0Event, 0, nullptr};
        cfg.Write("");
        // Reading the new lines here drops what came before, so a test's later read holds only the
        // lines its own calls wrote.
        cfg.NewDebugLines();
    }
    TempConfig cfg;
};

TEST_F(FiltTest, LifeOfAPreFilter)
{
    BehaviourOf(3).result[6] = 9;  // a failed init is not looked at
    EXPECT_EQ(DpFiltInit(), 0);
    EXPECT_EQ(DpFiltGetCount(), 1);
    EXPECT_EQ(Filt0.Status, DPEV_INIT | DPEV_STOP);
    EXPECT_EQ(DpFiltEvent(0, DPEV_INIT), 0);  // already initialised: not delivered
    EXPECT_EQ(DpFiltEvent(0, DPEV_START), 0);
    EXPECT_EQ(Filt0.Status, DPEV_INIT | DPEV_START);
    DpFiltEvent(0, DPEV_SHOW);  // delivered, but shown is not kept
    EXPECT_EQ(Filt0.Status, DPEV_INIT | DPEV_START);
    BehaviourOf(3).result[8] = 1;
    EXPECT_EQ(DpFiltFilter(0), 1);
    DpFiltEnd();
    EXPECT_EQ(Filt0.Status, DPEV_END | DPEV_START);
    EXPECT_EQ(EventsOf("Filt0"),
              (std::vector<uint16_t>{DPEV_INIT, DPEV_START, DPEV_SHOW, DPEV_RECEIVEPKT, DPEV_END}));
    EXPECT_EQ(cfg.NewDebugLines(), (std::vector<std::string>{"4: DpFiltInit", "4: DpFiltEnd"}));
}

TEST_F(FiltTest, PreFilterGettersTakeOnlyValidIndexes)
{
    DpFiltInit();
    EXPECT_STREQ(DpFiltGetName(0), "Filt0");
    EXPECT_EQ(DpFiltGetStatus(0), &Filt0.Status);
    // The one valid index is 0: -1 lies below it, and 1 is the null entry that ends the table.
    for (int16_t bad : {-1, 1}) {
        EXPECT_EQ(DpFiltGetName(bad), nullptr);
        EXPECT_EQ(DpFiltGetStatus(bad), nullptr);
        EXPECT_EQ(DpFiltFilter(bad), 0);
        EXPECT_EQ(DpFiltEvent(bad, DPEV_START), 0);
    }
    DpFiltEnd();
}

TEST_F(FiltTest, TypeFilters)
{
    DpTypeFiltEnd();
    EXPECT_EQ(DpTypeFiltGetCount(), 0);
    EXPECT_EQ(DpTypeFiltGetName(0), nullptr);
    EXPECT_EQ(DpTypeFiltInit(), 0);
    EXPECT_EQ(DpTypeFiltCount, 4);

    struct Case {
        const char* name;
        int16_t len;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"All", 0, {}},
                          {"IP", 2, {0x08, 0x00}},
                          {"Arp", 2, {0x08, 0x06}},
                          {"Rarp", 2, {0x80, 0x35}}};
    for (int16_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(DpTypeFiltGetName(i), cases[i].name);
        ASSERT_EQ(DpTypeFiltGetLength(i), cases[i].len);
        // The entry All has length 0 and still needs a non-null pointer; -1 is the length that
        // marks an invalid index.
        ASSERT_NE(DpTypeFiltGetData(i), nullptr);
        EXPECT_EQ(std::vector<uint8_t>(DpTypeFiltGetData(i), DpTypeFiltGetData(i) + cases[i].len),
                  cases[i].bytes);
    }
    EXPECT_EQ(DpTypeFiltGetLength(4), -1);
    EXPECT_EQ(DpTypeFiltGetLength(-1), -1);
    EXPECT_EQ(DpTypeFiltGetData(4), nullptr);

    DpTypeFiltEnd();
    for (int16_t i = 0; i < 4; ++i) {
        EXPECT_EQ(DpTypeFiltGetName(i), nullptr);
        EXPECT_EQ(DpTypeFiltGetLength(i), -1);
        EXPECT_EQ(DpTypeFiltGetData(i), nullptr);
    }
}

}  // namespace
