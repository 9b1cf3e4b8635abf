// The packet driver client against the test driver: discovery, driver
// records, handles, the temporary handle of the address query, and the error
// reports.
#include "NPD/PKT/pkt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "NPD/PKT/pds.h"
#include "platform/pktdrv/pktdrv_test.h"
#include "tests/pktdrv/recv_fixture.h"

namespace {

// Interrupt numbers in the order Record was called with them. Being global, it outlives a test, so
// SetUp clears it.
std::vector<int16_t> Seen;
int16_t FailAt = 0;  // the callback's -1 for the driver with this rank (1-based)

int16_t Record(int16_t PktInt)
{
    Seen.push_back(PktInt);
    // The number is pushed before the comparison, so the size is this driver's rank. A FailAt of 0
    // matches no call, since the size is then at least 1.
    return static_cast<int16_t>(Seen.size()) == FailAt ? -1 : 0;
}

uint8_t* NoBuffer(uint16_t, uint16_t, uint16_t, const PktFrame*)
{
    return nullptr;
}

class PktTest : public recvtest::RecvFixture {
protected:
    void SetUp() override
    {
        RecvFixture::SetUp();
        Seen.clear();
        FailAt = 0;
    }
    void TearDown() override
    {
        // Runs after every test, even one that never called PktInit, and before the base fixture
        // is torn down.
        PktEnd();
        RecvFixture::TearDown();
    }
};

TEST_F(PktTest, DriversAreFoundInAscendingOrderWithTheirSignature)
{
    PktDrvTestSetup a;
    a.Name = "FirstDrv";
    a.Version = 11;
    a.Class = 1;
    a.Type = 0x1234;
    a.Number = 3;
    a.Functionality = 6;
    // Installed out of order, so the ascending list expected below cannot come from the order of
    // installation.
    PktDrvTestInstall(0x7E);
    PktDrvTestInstall(0x61, a);
    PktDrvTestInstall(0x80);
    // Agrees with the signature "PKT DRVR" up to its last letter, where X stands for R, so a
    // comparison that stops short would take it for a driver.
    const uint8_t other[16] = {0xEB, 0x0A, 0x90, 'P', 'K', 'T', ' ', 'D', 'R', 'V', 'X'};
    PktDrvTestSetImage(0x62, other, sizeof other);  // other bytes: no driver
    PktDrvTestSetImage(0x63, nullptr, 0);           // offset 0: no driver

    ASSERT_EQ(PktInit(Record), 0);
    EXPECT_EQ(Seen, (std::vector<int16_t>{0x61, 0x7E, 0x80}));
    // 0x5F and 0x81 lie just outside the interrupt range, 0x60 to 0x80.
    EXPECT_EQ(PdsCheckDriver(0x5F), 0);
    EXPECT_EQ(PdsCheckDriver(0x81), 0);
    // The table is indexed by interrupt number less 0x60, so 0x62 is entry 2.
    EXPECT_EQ(PktDevTable[0x62 - 0x60], nullptr);

    const _PKTDEV* d = PktDriverInfo(0x61);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Version, 11);
    EXPECT_EQ(d->Type, 0x1234);
    EXPECT_STREQ(d->Name, "FirstDrv");
    EXPECT_EQ(d->Class, 1);
    EXPECT_EQ(d->Number, 3);
    EXPECT_EQ(d->Functionality, 6);
    for (uint16_t h : d->Handles) EXPECT_EQ(h, 0);
    auto traces = Traces();
    EXPECT_NE(std::find(traces.begin(), traces.end(), "5: 5: PktInit found driver at 0x61"),
              traces.end());
}

TEST_F(PktTest, CallbackFailureEndsTheSearch)
{
    PktDrvTestInstall(0x61);
    PktDrvTestInstall(0x70);
    PktDrvTestInstall(0x7E);
    // The callback fails at 0x70, the second driver found. Its record is already made by then and
    // stays, as the one for 0x61 does.
    FailAt = 2;
    EXPECT_EQ(PktInit(Record), -1);
    EXPECT_EQ(Seen, (std::vector<int16_t>{0x61, 0x70}));
    EXPECT_NE(PktDriverInfo(0x61), nullptr);
    EXPECT_NE(PktDriverInfo(0x70), nullptr);
    EXPECT_EQ(PktDriverInfo(0x7E), nullptr);  // never scanned
}

TEST_F(PktTest, NoMemoryForARecord)
{
    PktDrvTestInstall(0x61);
    while (IPBufGet(60000)) {
    }
    while (IPBufGet(1000)) {
    }
    while (IPBufGet(2)) {
    }
    EXPECT_EQ(PktInit(Record), 9);
    EXPECT_TRUE(Seen.empty());
    EXPECT_TRUE(ErrorLogged("5: Warning: PktInit no memory for 0x61"));
    EXPECT_TRUE(
        ErrorLogged("5: Critical: Packet driver 0x61: (8:PktInit) returned 9:Insufficient memory"));
}

TEST_F(PktTest, NinthHandleIsRefusedWithoutADriverCall)
{
    PktDrvTestInstall(0x61);
    ASSERT_EQ(PktInit(nullptr), 0);
    // Each type differs from the others, the ninth too, so no call can be refused because its type
    // is already in use.
    uint8_t types[9][2];
    for (int i = 0; i < 8; ++i) {
        types[i][0] = 0x08;
        types[i][1] = static_cast<uint8_t>(i);
        uint16_t h = 0;
        ASSERT_EQ(PktAccessType(0x61, types[i], 2, NoBuffer, &h), 0);
        EXPECT_EQ(PktDriverInfo(0x61)->Handles[i], h);
    }
    types[8][0] = 0x09;
    types[8][1] = 0;
    // A marker value, which shows that the refused call leaves the caller's variable alone.
    uint16_t h = 0xBEEF;
    EXPECT_EQ(PktAccessType(0x61, types[8], 2, NoBuffer, &h), 9);
    EXPECT_EQ(h, 0xBEEF);
    // Eight calls for nine requests: the client itself refuses the ninth when its eight handle
    // slots are full.
    EXPECT_EQ(PktDrvTestCalls(0x61, PKTFN_ACCESS_TYPE), 8);
    EXPECT_TRUE(ErrorLogged(
        "5: Critical: Packet driver 0x61: (2:PdsAccessType) returned 9:Insufficient memory"));
}

TEST_F(PktTest, ErrorReportsNameFunctionAndErrorWithTheirClass)
{
    struct Case {
        int16_t fn, err;
        const char* line;
    } cases[] = {
        {8, 9, "5: Critical: Packet driver 0x61: (8:PktInit) returned 9:Insufficient memory"},
        {21, 15, "5: Critical: Packet driver 0x61: (21:PdsGetRcvMode) returned 15:Unknown"},
        {9, 1, "5: Critical: Packet driver 0x61: (9:Unknown) returned 1:Invalid type handle"},
        {20, 8,
         "5: Warning: Packet driver 0x61: (20:PdsSetRcvMode) returned 8:Invalid receivermode"},
        {25, 14, "5: Critical: Packet driver 0x61: (25:PdsSetAddress) returned 14:Invalid address"},
        {0, 12, "5: Critical: Packet driver 0x61: (0:Unknown) returned 12:Can't send"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PktError(0x61, c.fn, c.err), c.err);
        EXPECT_TRUE(ErrorLogged(c.line)) << c.line;
    }
    const size_t before = Errors().size();
    EXPECT_EQ(PktError(0x61, 2, 0), 0);
    EXPECT_EQ(Errors().size(), before);
}

TEST_F(PktTest, RefusedCallsAreReportedOnceAndChangeNothing)
{
    PktDrvTestInstall(0x61);
    ASSERT_EQ(PktInit(nullptr), 0);
    static const uint8_t ip[2] = {0x08, 0x00};
    uint16_t h = 0;
    PktDrvTestRefuse(0x61, PKTFN_ACCESS_TYPE, 10);
    EXPECT_EQ(PktAccessType(0x61, ip, 2, NoBuffer, &h), 10);
    EXPECT_EQ(PktGetHandle(0x61), 0);
    ASSERT_EQ(PktAccessType(0x61, ip, 2, NoBuffer, &h), 0);

    PktDrvTestRefuse(0x61, PKTFN_SET_RCV_MODE, 8);
    EXPECT_EQ(PktSetRcvMode(0x61, h, 6), 8);
    PktDrvTestRefuse(0x61, PKTFN_RELEASE_TYPE, 1);
    EXPECT_EQ(PktReleaseType(0x61, h), 1);
    EXPECT_EQ(PktGetHandle(0x61), h);  // still recorded as open
    EXPECT_EQ(PktReleaseType(0x61, h), 0);
    EXPECT_EQ(PktGetHandle(0x61), 0);

    const auto errors = Errors();
    EXPECT_EQ(
        errors,
        (std::vector<std::string>{
            "5: Critical: Packet driver 0x61: (2:PdsAccessType) returned 10:Type already in use",
            "5: Warning: Packet driver 0x61: (20:PdsSetRcvMode) returned 8:Invalid receivermode",
            "5: Critical: Packet driver 0x61: (3:PdsReleaseType) returned 1:Invalid type handle",
        }));
}

TEST_F(PktTest, AddressThroughOpenOrTemporaryHandle)
{
    PktDrvTestSetup s;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(s.Address, mac, 6);
    PktDrvTestInstall(0x61, s);
    ASSERT_EQ(PktInit(nullptr), 0);

    uint8_t addr[16] = {};
    // Carries the buffer's room in and the address length out: 16 becomes 6.
    uint16_t len = sizeof addr;
    ASSERT_EQ(PktGetAddress(0x61, addr, &len), 0);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(std::memcmp(addr, mac, 6), 0);
    // With no handle open, the query opened one of its own and released it again, hence one call
    // of each.
    EXPECT_EQ(PktDrvTestCalls(0x61, PKTFN_ACCESS_TYPE), 1);
    EXPECT_EQ(PktDrvTestCalls(0x61, PKTFN_RELEASE_TYPE), 1);
    EXPECT_EQ(PktDrvTestOpenHandles(0x61), 0);
    EXPECT_EQ(PktGetHandle(0x61), 0);

    uint16_t h = 0;
    // A null type of length 0 asks for frames of all types.
    ASSERT_EQ(PktAccessType(0x61, nullptr, 0, NoBuffer, &h), 0);
    len = 4;  // too small a buffer: the driver refuses
    EXPECT_EQ(PktGetAddress(0x61, addr, &len), 9);
    // One call came from the earlier query and one from the explicit open; the refused query used
    // the open handle.
    EXPECT_EQ(PktDrvTestCalls(0x61, PKTFN_ACCESS_TYPE), 2);  // no temporary handle
}

TEST_F(PktTest, DriverStatisticsAreClearedInPlace)
{
    PktDrvTestInstall(0x61);
    ASSERT_EQ(PktInit(nullptr), 0);
    static uint8_t buffer[64];
    PktReceiver take = [](uint16_t, uint16_t, uint16_t, const PktFrame*) -> uint8_t* {
        return buffer;
    };
    uint16_t h = 0;
    ASSERT_EQ(PktAccessType(0x61, nullptr, 0, take, &h), 0);
    ASSERT_EQ(PktSetRcvMode(0x61, h, 6), 0);
    const uint8_t frame[60] = {1, 2, 3};
    EXPECT_EQ(PktDrvTestDeliver(0x61, frame, sizeof frame), 1);
    EXPECT_EQ(buffer[2], 3);
    uint32_t* stats = nullptr;
    ASSERT_EQ(PdsGetStatistics(0x61, h, &stats), 0);
    EXPECT_EQ(stats[0], 1u);   // packets in
    EXPECT_EQ(stats[2], 60u);  // bytes in
    ASSERT_EQ(PdsResetStatistics(0x61, h), 0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(stats[i], 0u);
    EXPECT_EQ(PktSendPkt(0x61, frame, sizeof frame), 0);
    EXPECT_EQ(stats[1], 1u);  // packets out
    EXPECT_EQ(PktResetInterface(0x61), 0);
    EXPECT_EQ(PdsTerminate(0x61, 0x7777), 1);
}

}  // namespace
