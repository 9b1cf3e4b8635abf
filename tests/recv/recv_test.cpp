// The receive path and the devices: pool choice, misses and counters, the
// queue, LIFO reuse, the pools' data blocks and limits, the wake-up
// descriptor, and the device slots over test drivers.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/PKT/pkt.h"
#include "platform/dos/timesource.h"
#include "platform/dos/vectors.h"
#include "platform/pktdrv/pktdrv_test.h"
#include "tests/pktdrv/recv_fixture.h"

// This program's link tables.
_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS* DpAppsAvailable[] = {nullptr};
_DPAPPS* DpAppsActive[] = {nullptr};
_DPFILT* DpFiltAvailable[] = {nullptr};
// Positions in this table are the filter indices the tests pass on: 0 takes all frames, 1 is IP, 2
// is ARP. A device found by DpDevInit starts with index 0 in its list.
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, &DptIP, &DptArp, nullptr};

namespace {

// Shared frame for the tests: each test builds the pools and devices it needs, and TearDown takes
// down whatever it left. The device table is global, so its counters would otherwise carry over
// from one test to the next.
class RecvTest : public recvtest::RecvFixture {
protected:
    // Clears the four counters of each device slot. The loss counts by cause are not among them,
    // so a test of those has to compare against values read at its start.
    void SetUp() override
    {
        RecvFixture::SetUp();
        DpTypeFiltInit();
        for (_DPDEV& d : DpDevActive) {
            d.Statistics.Packets = 0;
            d.Statistics.Bytes = 0;
            d.Statistics.MissedPackets = 0;
            d.Statistics.MissedBytes = 0;
        }
    }
    // Devices stop first, so that no open handle can ask for a buffer once the pools are gone.
    // This also runs after tests that built no pools or searched for no devices, so each of these
    // calls must cope with nothing to end.
    void TearDown() override
    {
        DpDevStop();
        DpDevEnd();
        DpBufEnd();
        PktEnd();
        DpTypeFiltEnd();
        RecvFixture::TearDown();
    }

    // What a driver does for one frame: ask, copy, tell. Whether it was queued.
    static bool Announce(int16_t dev, uint16_t len, uint8_t fill = 0xA5)
    {
        // A null answer means the frame is missed, and DPDEVBUFREADY must then not be called. The
        // ready call names only the device: it refers to the buffer this call handed out, so the
        // two go in pairs.
        uint8_t* data = DPDEVGETBUF(dev, len);
        if (!data) return false;
        std::memset(data, fill, len);
        DPDEVBUFREADY(dev);
        return true;
    }

    // Takes buffers in queue order until the queue reports empty. They now belong to the caller
    // and stay out of their pools until each one goes through DpBufFreeUsed.
    static std::vector<_DPBUF*> Drain()
    {
        std::vector<_DPBUF*> out;
        while (_DPBUF* b = DpBufGetUsed()) out.push_back(b);
        return out;
    }

    // Reads the slot directly, because DpDevGetStatistics gives null for a device that DpDevInit
    // did not find, and many tests announce frames without any driver.
    static const _DPSTAT& Stat(int dev) { return DpDevActive[dev].Statistics; }
};

// Walks the edges of both size limits: 192 is the last length for a small buffer, 193 the first
// for a large one, 1514 the last that fits at all. Length 0 is a valid frame and takes a small
// buffer.
TEST_F(RecvTest, PoolChoiceByLength)
{
    ASSERT_EQ(DpBufInit(300, 192, 100, 1514), 0);
    struct Case {
        uint16_t len;
        bool taken;
        uint16_t flags;
    } cases[] = {
        {1, true, 0},
        {192, true, 0},
        {193, true, DPBUF_LARGE},
        {1514, true, DPBUF_LARGE},
        {1515, false, 0},
        {65535, false, 0},
        {0, true, 0},
    };
    for (const Case& c : cases) {
        // Each buffer goes back before the next case asks, so a refusal here comes from the length
        // and not from an empty pool.
        uint8_t* data = DPDEVGETBUF(1, c.len);
        EXPECT_EQ(data != nullptr, c.taken) << c.len;
        if (!data) continue;
        DPDEVBUFREADY(1);
        _DPBUF* b = DpBufGetUsed();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->pData, data);
        EXPECT_EQ(b->Flags & DPBUF_LARGE, c.flags) << c.len;
        EXPECT_EQ(b->Length, c.len);
        EXPECT_EQ(b->Device, 1);
        DpBufFreeUsed(b);
    }
    // Packets counts missed frames as well: 5 taken and 2 missed make 7. The missed bytes add up
    // to 67050, which needs a counter wider than 16 bits.
    EXPECT_EQ(Stat(1).Packets, 7u);
    EXPECT_EQ(Stat(1).MissedPackets, 2u);
    EXPECT_EQ(Stat(1).MissedBytes, 1515u + 65535u);
}

// A driver that can keep frames asks with PKTRCV_HOLD: where the pool is
// empty it is told to ask again and nothing is counted; a frame too long for
// every pool is still missed, and frames the driver lost are counted as missed.
TEST_F(RecvTest, AHoldingDriverIsToldToAskAgainAndOnlyLostFramesCount)
{
    // With one buffer in each pool, the first 60-byte frame empties the small pool and the
    // following ones meet the shortage.
    ASSERT_EQ(DpBufInit(1, 100, 1, 1000), 0);
    const PktReceiver rcv = DpDevReceive[0];
    // Loss counts by cause run on across tests, so only their growth from here is checked.
    uint32_t before[DPDEV_LOSS_CAUSES];
    for (int c = 0; c < DPDEV_LOSS_CAUSES; ++c) before[c] = DpDevGetLoss(0, c);
    enum Answer { BUFFER, RETRY, NONE };
    const struct {
        uint16_t ax, cx;
        Answer answer;
    } steps[] = {
        {PKTRCV_HOLD, 60, BUFFER}, {PKTRCV_HOLD, 60, RETRY}, {PKTRCV_HOLD, 60, RETRY},
        {PKTRCV_HOLD, 2000, NONE}, {PKTRCV_GET, 60, NONE},   {PKTRCV_LOST, 5, NONE},
    };
    for (const auto& s : steps) {
        uint8_t* got = rcv(s.ax, 1, s.cx, nullptr);
        // PktDrvRetry is a non-null marker and not a buffer, so it has to be told apart before the
        // null test. Writing a frame to it would be wrong.
        const Answer answer = got == PktDrvRetry ? RETRY : (got ? BUFFER : NONE);
        EXPECT_EQ(answer, s.answer) << s.ax << " " << s.cx;
        if (answer == BUFFER) rcv(PKTRCV_READY, 1, s.cx, nullptr);
    }
    // One frame got a buffer, one was too long, one plain request found no buffer, and PKTRCV_LOST
    // reported 5, its third argument being a number of frames here. That makes 8 packets, 7 of
    // them missed; the two retries add nothing.
    EXPECT_EQ(Stat(0).Packets, 1u + 1u + 1u + 5u);
    EXPECT_EQ(Stat(0).MissedPackets, 7u);
    EXPECT_EQ(DpDevGetLoss(0, DPDEV_LOSS_NOBUFFER) - before[DPDEV_LOSS_NOBUFFER], 1u);
    EXPECT_EQ(DpDevGetLoss(0, DPDEV_LOSS_TOOLONG) - before[DPDEV_LOSS_TOOLONG], 1u);
    EXPECT_EQ(DpDevGetLoss(0, DPDEV_LOSS_DRIVER) - before[DPDEV_LOSS_DRIVER], 5u);
    // Once the buffer is back, the frame asked for again gets it.
    DpBufFreeUsed(DpBufGetUsed());
    // The queue held just that one frame, so the held requests above queued nothing.
    EXPECT_EQ(DpBufGetUsed(), nullptr);
    uint8_t* again = rcv(PKTRCV_HOLD, 1, 60, nullptr);
    EXPECT_NE(again, nullptr);
    EXPECT_NE(again, PktDrvRetry);
}

TEST_F(RecvTest, ABurstsFramesWaitForItsEndOrGoOnByThirtyTwo)
{
    ASSERT_EQ(DpBufInit(100, 100, 10, 1000), 0);
    const PktReceiver rcv = DpDevReceive[0];
    // Plays one 60-byte frame through the receiver and writes a mark into its first byte, by which
    // the checks below recognise the order. A failed assertion leaves only this lambda, not the
    // test.
    auto ready = [&](uint8_t mark) {
        uint8_t* data = rcv(PKTRCV_GET, 1, 60, nullptr);
        ASSERT_NE(data, nullptr);
        data[0] = mark;
        rcv(PKTRCV_READY, 1, 60, nullptr);
    };
    for (uint8_t i = 0; i < 3; ++i) ready(i);
    EXPECT_EQ(DpBufGetUsed(), nullptr) << "held until the burst ends";
    // The counters wait along with the frames: they are brought up to date when the burst is
    // queued, not when each buffer is reported ready.
    EXPECT_EQ(Stat(0).Packets, 0u);
    rcv(PKTRCV_BURST_END, 1, 0, nullptr);
    EXPECT_EQ(Stat(0).Packets, 3u);
    EXPECT_EQ(Stat(0).Bytes, 180u);
    std::vector<_DPBUF*> got = Drain();
    ASSERT_EQ(got.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(got[i]->pData[0], i);
    for (_DPBUF* b : got) DpBufFreeUsed(b);

    // A long burst goes on in pieces of 32 without waiting for its end.
    for (uint8_t i = 0; i < 40; ++i) ready(i);
    // Of the 40 frames, the first 32 are in the queue already and the last 8 are still held. The
    // burst end below releases those 8, and they must follow the first 32.
    got = Drain();
    ASSERT_EQ(got.size(), 32u);
    rcv(PKTRCV_BURST_END, 1, 0, nullptr);
    for (_DPBUF* b : Drain()) got.push_back(b);
    ASSERT_EQ(got.size(), 40u);
    for (uint8_t i = 0; i < 40; ++i) EXPECT_EQ(got[i]->pData[0], i) << "in order";
    for (_DPBUF* b : got) DpBufFreeUsed(b);

    // What a stopped driver left held reaches the queue at the stop.
    ready(7);
    // No burst end arrives for this frame, so without this call it would stay held, out of the
    // consumer's reach.
    DpBufQueueHeld();
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->pData[0], 7);
    DpBufFreeUsed(got[0]);
}

TEST_F(RecvTest, ShortFrameIsMissedWhenSmallPoolIsEmpty)
{
    // Two small buffers of 64 bytes and four large ones. A frame's length alone picks its pool, so
    // a third 60-byte frame is missed while a 100-byte one still gets a large buffer.
    ASSERT_EQ(DpBufInit(2, 64, 4, 1514), 0);
    ASSERT_TRUE(Announce(0, 60));
    ASSERT_TRUE(Announce(0, 60));
    EXPECT_FALSE(Announce(0, 60));  // large buffers are free, but not for it
    EXPECT_TRUE(Announce(0, 100));
    EXPECT_EQ(Stat(0).Packets, 4u);
    // Bytes include the missed frame, as Packets does: 3 * 60 + 100 = 280.
    EXPECT_EQ(Stat(0).Bytes, 280u);
    EXPECT_EQ(Stat(0).MissedPackets, 1u);
    EXPECT_EQ(Stat(0).MissedBytes, 60u);
}

TEST_F(RecvTest, QueueKeepsArrivalOrderAndCountsAddUp)
{
    ASSERT_EQ(DpBufInit(5, 100, 3, 1000), 0);
    // 12 frames of growing length, alternating devices; the small pool
    // runs dry after 5 and the large after 3, and 2000 fits no pool.
    std::vector<std::pair<int16_t, uint16_t>> queued;
    int missed = 0;
    for (int i = 0; i < 12; ++i) {
        const int16_t dev = static_cast<int16_t>(i % 2);
        // Lengths run 50, 90, 130 and so on. The first two take small buffers, 130, 170 and 210
        // use up the large pool, and 250 to 450 as well as 2000 are missed: 5 queued and 7 missed.
        const uint16_t len = static_cast<uint16_t>(i == 11 ? 2000 : 50 + i * 40);
        if (Announce(dev, len, static_cast<uint8_t>(i)))
            queued.emplace_back(dev, len);
        else
            ++missed;
    }
    // Even frames go to device 0 and odd ones to device 1, so only the sums over both devices are
    // compared.
    EXPECT_EQ(Stat(0).Packets + Stat(1).Packets, 12u);
    EXPECT_EQ(Stat(0).MissedPackets + Stat(1).MissedPackets, static_cast<uint32_t>(missed));
    std::vector<_DPBUF*> got = Drain();
    ASSERT_EQ(got.size(), queued.size());
    EXPECT_EQ(got.size(), 12u - missed);
    // One queue serves both devices, so device and length must come out in the order in which the
    // frames were accepted.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->Device, queued[i].first);
        EXPECT_EQ(got[i]->Length, queued[i].second);
    }
    EXPECT_EQ(DpBufGetUsed(), nullptr);
    // The queue is empty again: the next frame lands at its head.
    for (_DPBUF* b : got) DpBufFreeUsed(b);
    ASSERT_TRUE(Announce(0, 10));
    _DPBUF* b = DpBufGetUsed();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Length, 10);
    EXPECT_EQ(DpBufGetUsed(), nullptr);
    DpBufFreeUsed(b);
}

TEST_F(RecvTest, FreedBufferIsHandedOutFirst)
{
    ASSERT_EQ(DpBufInit(10, 100, 10, 1000), 0);
    uint8_t* first = DPDEVGETBUF(0, 50);
    DPDEVBUFREADY(0);
    uint8_t* second = DPDEVGETBUF(0, 50);
    DPDEVBUFREADY(0);
    // Neighbouring small buffers lie SmallSize bytes apart, here 100.
    EXPECT_EQ(second, first + 100);  // the free list starts in table order
    _DPBUF* a = DpBufGetUsed();
    _DPBUF* b = DpBufGetUsed();
    // Freeing puts a buffer on top of the free list. With a freed before b, the next request gets
    // b's memory (second) and the one after it a's (first).
    DpBufFreeUsed(a);
    DpBufFreeUsed(b);
    EXPECT_EQ(DPDEVGETBUF(0, 50), second);
    DPDEVBUFREADY(0);
    EXPECT_EQ(DPDEVGETBUF(0, 50), first);
    DPDEVBUFREADY(0);
    DpBufReset();  // queued frames are dropped back into the pool
    EXPECT_EQ(DpBufGetUsed(), nullptr);
    // Both buffers were queued when the reset came. Getting one of them again shows that it went
    // back to the pool without passing through DpBufFreeUsed.
    EXPECT_EQ(DPDEVGETBUF(0, 50), first);
}

TEST_F(RecvTest, DefaultPoolsAreLaidOutInDataBlocks)
{
    ASSERT_EQ(DpBufInit(300, 192, 100, 1514), 0);
    std::vector<_DPBUF*> large, small;
    for (int i = 0; i < 100; ++i) {
        ASSERT_NE(DPDEVGETBUF(0, 1000), nullptr);
        DPDEVBUFREADY(0);
    }
    // The large pool gives exactly 100 buffers. None is freed in between, so the queue later lists
    // each pool in the order of its table.
    EXPECT_EQ(DPDEVGETBUF(0, 1000), nullptr);
    for (int i = 0; i < 300; ++i) {
        ASSERT_NE(DPDEVGETBUF(0, 60), nullptr);
        DPDEVBUFREADY(0);
    }
    // Splitting by the flag keeps the order within each pool, so an index into large or small is
    // also the buffer's place in its table.
    for (_DPBUF* b : Drain()) (b->Flags & DPBUF_LARGE ? large : small).push_back(b);
    ASSERT_EQ(large.size(), 100u);
    ASSERT_EQ(small.size(), 300u);
    std::vector<int> starts;
    for (int i = 0; i < 100; ++i) {
        if (large[i]->Flags & DPBUF_BLOCKSTART) starts.push_back(i);
        EXPECT_EQ(large[i]->Flags & ~(DPBUF_LARGE | DPBUF_BLOCKSTART), 0);
    }
    // A data block holds 42 large buffers, 42 * 1514 = 63588 bytes, so blocks start at 0, 42 and
    // 84, and the third holds the remaining 16.
    EXPECT_EQ(starts, (std::vector<int>{0, 42, 84}));
    for (int i = 1; i < 100; ++i) {
        // Buffers are adjacent only within a data block. At 42 and 84 a new block begins, and its
        // address has no fixed relation to the one before.
        if (i != 42 && i != 84) {
            EXPECT_EQ(large[i]->pData, large[i - 1]->pData + 1514) << i;
        }
    }
    int smallStarts = 0;
    for (int i = 0; i < 300; ++i) smallStarts += (small[i]->Flags & DPBUF_BLOCKSTART) != 0;
    // All small buffers fit into one block: 300 * 192 = 57600 bytes.
    EXPECT_EQ(smallStarts, 1);
    EXPECT_EQ(small[299]->pData, small[0]->pData + 299 * 192);
    for (_DPBUF* b : large) DpBufFreeUsed(b);
    for (_DPBUF* b : small) DpBufFreeUsed(b);
}

TEST_F(RecvTest, LimitsOfPoolBuilding)
{
    // Taken before any pool exists, this is the level that each case must return to, whether its
    // DpBufInit succeeded or failed.
    const uint32_t free0 = FreeMem();
    struct Case {
        uint16_t nSmall, SmallSize, nLarge, LargeSize;
        int16_t result;
    } cases[] = {
        {3611, 1, 1, 1514, 0},
        {3612, 1, 1, 1514, DPBUF_ERROR},
        {1, 1, 3612, 2, DPBUF_ERROR},
        {0, 192, 100, 1514, DPBUF_ERROR},
        {300, 0, 100, 1514, DPBUF_ERROR},
        {300, 192, 100, 32768, DPBUF_ERROR},
        {3, 32767, 1, 1, 0},
    };
    // The cases show a limit of 3611 buffers for a pool even at tiny sizes, a refusal of zero
    // counts and sizes, and 32767 as the largest buffer size, the highest value of a signed 16-bit
    // number.
    for (const Case& c : cases) {
        EXPECT_EQ(DpBufInit(c.nSmall, c.SmallSize, c.nLarge, c.LargeSize), c.result)
            << c.nSmall << " " << c.SmallSize << " " << c.nLarge << " " << c.LargeSize;
        // Called after failures too: DpBufEnd has to release whatever a broken-off DpBufInit had
        // already allocated.
        DpBufEnd();
        EXPECT_EQ(FreeMem(), free0) << "memory kept after " << c.nSmall << " x " << c.SmallSize;
        EXPECT_EQ(IPBMCheck(), 0);
    }
}

TEST_F(RecvTest, PoolThatDoesNotFitGivesItsMemoryBack)
{
    // Replaces the fixture's memory with a smaller one. The buffers need 57600 + 151400 = 209000
    // bytes, so building starts well and fails partway. The free memory must be read after this
    // exchange to serve as the reference.
    IPBufEnd();
    ASSERT_EQ(IPBufInit(2, 65535), 0);
    const uint32_t free0 = FreeMem();
    // The small pool fits one block; the large pool's third data block fails.
    EXPECT_EQ(DpBufInit(300, 192, 100, 1514), DPBUF_ERROR);
    DpBufEnd();
    EXPECT_EQ(FreeMem(), free0);
    EXPECT_EQ(IPBMCheck(), 0);
}

TEST_F(RecvTest, WakeDescriptorSignalsTheFirstFrameOfAnIdleQueue)
{
    ASSERT_EQ(DpBufInit(10, 100, 10, 1000), 0);
    const int fd = DpBufWakeFd();
    ASSERT_GE(fd, 0);
    // A timeout of 0 makes this a look at the present state, without waiting.
    auto readable = [&] {
        struct pollfd p {
            fd, POLLIN, 0
        };
        return poll(&p, 1, 0) == 1;
    };
    auto drainFd = [&] {
        uint64_t v;
        // Reads until nothing is left, which requires a non-blocking descriptor: on a blocking one
        // the last read would hang.
        while (read(fd, &v, sizeof v) == sizeof v) {
        }
    };
    drainFd();
    // Finding the queue empty is what a consumer does before it sleeps, and the next frame then
    // has to raise the signal.
    EXPECT_EQ(DpBufGetUsed(), nullptr);
    EXPECT_FALSE(readable());
    Announce(0, 60);
    EXPECT_TRUE(readable());
    drainFd();
    Announce(0, 60);  // the queue was not empty: no new signal
    EXPECT_FALSE(readable());
    for (_DPBUF* b : Drain()) DpBufFreeUsed(b);  // the consumer found it empty
    Announce(0, 60);
    EXPECT_TRUE(readable());
    for (_DPBUF* b : Drain()) DpBufFreeUsed(b);
    drainFd();
}

TEST_F(RecvTest, TimeStampIsTheClockAtTheFirstUpcall)
{
    ASSERT_EQ(DpBufInit(10, 100, 10, 1000), 0);
    // Fake time stands still between advances, so the clock read below and the stamp taken inside
    // Announce can be compared for equality. It must be in place before clock_init, and the clock
    // is shut down again before real time returns.
    DosUseFakeTime(0);
    clock_init();
    DosFakeAdvanceUs(123456);
    const uint32_t before = clock_us();
    ASSERT_TRUE(Announce(2, 60));
    _DPBUF* b = DpBufGetUsed();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Time, before);
    // Guards against a clock stuck near 0, which would pass the equality check too.
    EXPECT_GT(b->Time, 100000u);
    DpBufFreeUsed(b);
    clock_exit();
    DosVectorsReset();
    DosUseRealTime();
}

// --- devices over test drivers ---

const uint8_t kFrameIP[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2,   0,
                              0,    0,    0,    9,    0x08, 0x00, 0x45};

TEST_F(RecvTest, DevicesTakeTheDriversInOrder)
{
    PktDrvTestSetup longName;
    // Twelve characters, two more than a device name keeps: the checks below expect the first ten
    // and a terminator at index 10.
    longName.Name = "ABCDEFGHIJKL";
    longName.Class = 1;
    longName.Type = 42;
    PktDrvTestInstall(0x62, longName);
    PktDrvTestInstall(0x71);
    ASSERT_EQ(DpDevInit(), 0);
    EXPECT_EQ(DpDevGetCount(), 2);
    // Devices are numbered by ascending interrupt, without gaps for unused interrupts: 0x62
    // becomes device 0 and 0x71 device 1.
    EXPECT_EQ(DpDevGetIntr(0), 0x62);
    EXPECT_EQ(DpDevGetIntr(1), 0x71);
    EXPECT_EQ(DpDevGetIntr(2), -1);
    EXPECT_EQ(DpDevGetIntr(-1), -1);
    EXPECT_STREQ(DpDevGetName(0), "ABCDEFGHIJ");
    EXPECT_EQ(DpDevGetName(0)[10], '\0');
    EXPECT_EQ(DpDevGetType(0), 42);
    EXPECT_EQ(DpDevGetClass(0), 1);
    for (int16_t d = 0; d < 2; ++d) {
        EXPECT_EQ(DpDevGetTypeFiltCount(d), 1);
        EXPECT_EQ(DpDevGetTypeFilt(d, 0), 0);
    }
    EXPECT_EQ(DpDevGetStatistics(2), nullptr);
    EXPECT_EQ(DpDevGetName(3), nullptr);
}

TEST_F(RecvTest, NoDriverMeansNoDevice)
{
    PktDrvTestSetImage(0x60, nullptr, 0);
    ASSERT_EQ(DpDevInit(), 0);
    EXPECT_EQ(DpDevGetCount(), 0);
    EXPECT_EQ(DpDevGetStatistics(0), nullptr);
    EXPECT_EQ(DpDevGetStatistics(1), nullptr);
    // Starting with no device at all counts as success.
    EXPECT_EQ(DpDevStart(), 0);
}

TEST_F(RecvTest, FifthDriverFailsTheSearch)
{
    for (int16_t i : {0x60, 0x61, 0x62, 0x63, 0x64}) PktDrvTestInstall(i);
    // There are four device slots. The fifth driver makes the search fail, but the four devices
    // already found stay in the table, as the count shows.
    EXPECT_EQ(DpDevInit(), -1);
    EXPECT_EQ(DpDevGetCount(), 4);
}

TEST_F(RecvTest, TypeFilterListOfADevice)
{
    PktDrvTestInstall(0x60);
    ASSERT_EQ(DpDevInit(), 0);
    EXPECT_EQ(DpDevAddTypeFilt(0, 1), 0);
    EXPECT_EQ(DpDevAddTypeFilt(0, 2), 0);
    // Removal goes by position and closes the gap: the list 0, 1, 2 becomes 1, 2. A position
    // outside the list gives -3, an unknown device -1.
    EXPECT_EQ(DpDevRemoveTypeFilt(0, 0), 0);
    EXPECT_EQ(DpDevGetTypeFiltCount(0), 2);
    EXPECT_EQ(DpDevGetTypeFilt(0, 0), 1);
    EXPECT_EQ(DpDevGetTypeFilt(0, 1), 2);
    EXPECT_EQ(DpDevGetTypeFilt(0, 2), -3);
    EXPECT_EQ(DpDevRemoveTypeFilt(0, 2), -3);
    EXPECT_EQ(DpDevRemoveTypeFilt(0, -1), -3);
    // Six more entries fill the list to its limit of 8. The same filter may appear repeatedly, so
    // the refusal that follows is due to the full list and not to a duplicate.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(DpDevAddTypeFilt(0, 0), 0);
    EXPECT_EQ(DpDevAddTypeFilt(0, 0), -3);
    EXPECT_EQ(DpDevGetTypeFiltCount(0), 8);
    EXPECT_EQ(DpDevAddTypeFilt(1, 0), -1);
}

// A driver that stamps its frames (a live one, with the kernel's stamp) gives
// their Time: the clock as it read at arrival, however long ago; the next
// frame without a stamp takes the clock again.
TEST_F(RecvTest, TimeStampIsTheDriversStampOnTheClock)
{
    PktDrvTestInstall(0x60);
    ASSERT_EQ(DpBufInit(10, 192, 10, 1514), 0);
    ASSERT_EQ(DpDevInit(), 0);
    DosUseFakeTime(0);
    clock_init();
    ASSERT_EQ(DpDevStart(), 0);
    DosFakeAdvanceUs(5 * CLOCK_TICK_US + 1000);
    // The same instant read twice: in the time base the driver stamps with, and as the receive
    // clock shows it. The stamped frame must turn the first into the second.
    const uint64_t arrived = DosNowUs();
    const uint32_t then = clock_us();
    DosFakeAdvanceUs(12000);  // the frame waited in the ring, across a tick
    EXPECT_EQ(PktDrvTestDeliver(0x60, kFrameIP, sizeof kFrameIP, arrived), 1);
    EXPECT_EQ(PktDrvTestDeliver(0x60, kFrameIP, sizeof kFrameIP), 1);
    std::vector<_DPBUF*> got = Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->Time, then);
    // Time has not moved since the delivery, so reading the clock now gives the value the
    // unstamped frame must carry, 12000 microseconds after the first stamp.
    EXPECT_EQ(got[1]->Time, clock_us());
    for (_DPBUF* b : got) DpBufFreeUsed(b);
    clock_exit();
    DosVectorsReset();
    DosUseRealTime();
}

TEST_F(RecvTest, StartAndStopOpenAndCloseTheHandles)
{
    PktDrvTestInstall(0x60);
    ASSERT_EQ(DpBufInit(10, 192, 10, 1514), 0);
    ASSERT_EQ(DpDevInit(), 0);
    ASSERT_EQ(DpDevAddTypeFilt(0, 1), 0);  // IP

    // Modes 1 and 7 are refused before the driver is asked for anything, which the call count of 0
    // confirms. Modes 2 and 6 are accepted further down.
    EXPECT_EQ(DpDevStartDevice(0, 1), -3);
    EXPECT_EQ(DpDevStartDevice(0, 7), -3);
    EXPECT_EQ(PktDrvTestCalls(0x60, PKTFN_ACCESS_TYPE), 0);
    EXPECT_EQ(DpDevStopTypeFilt(0, 0), 0);  // no handle: no driver call
    EXPECT_EQ(PktDrvTestCalls(0x60, PKTFN_SET_RCV_MODE), 0);

    EXPECT_EQ(DpDevStart(), 0);
    EXPECT_EQ(PktDrvTestOpenHandles(0x60), 2);
    EXPECT_EQ(PktDrvTestMode(0x60), 6);
    EXPECT_NE(DpDevActive[0].TypeFilt[0].Handle, 0);
    EXPECT_EQ(DpDevStartDevice(0, 2), 0);  // both open already
    // Two filters needed two handles. The second start finds both open and requests no new ones,
    // so the count stays at 2.
    EXPECT_EQ(PktDrvTestCalls(0x60, PKTFN_ACCESS_TYPE), 2);

    // Both filters receive; the IP entry takes the IP frame.
    uint8_t other[64] = {};
    std::memcpy(other, kFrameIP, sizeof other);
    // Bytes 12 and 13 hold the frame type. Changing 0x0800 to 0x86DD leaves only the filter for
    // all frames to take it.
    other[12] = 0x86;
    other[13] = 0xDD;
    // A result of 1 means that one handle took the frame, although the filter for all frames
    // matches an IP frame as well. Two buffers in the drain below confirm that no frame was queued
    // twice.
    EXPECT_EQ(PktDrvTestDeliver(0x60, kFrameIP, sizeof kFrameIP), 1);
    EXPECT_EQ(PktDrvTestDeliver(0x60, other, sizeof other), 1);
    std::vector<_DPBUF*> got = Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::memcmp(got[0]->pData, kFrameIP, sizeof kFrameIP), 0);
    EXPECT_EQ(std::memcmp(got[1]->pData, other, sizeof other), 0);
    for (_DPBUF* b : got) DpBufFreeUsed(b);

    EXPECT_EQ(DpDevStop(), 0);
    EXPECT_EQ(PktDrvTestOpenHandles(0x60), 0);
    EXPECT_EQ(PktDrvTestMode(0x60), 3);
    // A handle of 0 marks an entry as closed. DpDevStopTypeFilt relies on it to skip the driver
    // call.
    EXPECT_EQ(DpDevActive[0].TypeFilt[0].Handle, 0);
    EXPECT_EQ(DpDevActive[0].TypeFilt[1].Handle, 0);
    EXPECT_EQ(PktDrvTestDeliver(0x60, kFrameIP, sizeof kFrameIP), -1);
}

TEST_F(RecvTest, RefusedDriverCallsAtStartAndStop)
{
    PktDrvTestInstall(0x60);
    PktDrvTestInstall(0x61);
    ASSERT_EQ(DpBufInit(10, 192, 10, 1514), 0);
    ASSERT_EQ(DpDevInit(), 0);
    PktDrvTestRefuse(0x60, PKTFN_ACCESS_TYPE, 9);
    PktDrvTestRefuse(0x61, PKTFN_SET_RCV_MODE, 8);
    // Both starts report success although the driver refused a call, so the result does not tell
    // whether the device receives. The handle shows it for a refused open.
    EXPECT_EQ(DpDevStartDevice(0, 6), 0);
    EXPECT_EQ(DpDevStartDevice(1, 6), 0);
    EXPECT_EQ(DpDevActive[0].TypeFilt[0].Handle, 0);  // receives nothing
    EXPECT_NE(DpDevActive[1].TypeFilt[0].Handle, 0);  // refused mode leaves it open
    PktDrvTestRefuse(0x61, PKTFN_RELEASE_TYPE, 1);
    EXPECT_EQ(DpDevStopTypeFilt(1, 0), 1);
    // The handle is forgotten even though the driver refused to release it, so the entry counts as
    // closed.
    EXPECT_EQ(DpDevActive[1].TypeFilt[0].Handle, 0);
}

TEST_F(RecvTest, StatisticsCountAndReset)
{
    PktDrvTestInstall(0x60);
    ASSERT_EQ(DpBufInit(2, 192, 2, 1514), 0);
    ASSERT_EQ(DpDevInit(), 0);
    ASSERT_EQ(DpDevStart(), 0);
    const uint8_t big[1600] = {};
    // The small pool holds two buffers, so the third 64-byte frame is missed. The 1600-byte frame
    // exceeds the large size of 1514 and is missed too.
    for (int i = 0; i < 3; ++i) PktDrvTestDeliver(0x60, kFrameIP, sizeof kFrameIP);
    EXPECT_EQ(PktDrvTestDeliver(0x60, big, sizeof big), 0);
    // The pointer leads to the live counters and not to a copy: the same s shows the zeros after
    // the reset and then the next frame.
    const _DPSTAT* s = DpDevGetStatistics(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Packets, 4u);
    EXPECT_EQ(s->Bytes, 3u * 64 + 1600);
    EXPECT_EQ(s->MissedPackets, 2u);
    EXPECT_EQ(s->MissedBytes, 64u + 1600);
    EXPECT_EQ(DpDevResetStatistics(0), 0);
    EXPECT_EQ(s->Packets + s->Bytes + s->MissedPackets + s->MissedBytes, 0u);
    for (_DPBUF* b : Drain()) DpBufFreeUsed(b);
    PktDrvTestDeliver(0x60, kFrameIP, sizeof kFrameIP);
    EXPECT_EQ(s->Packets, 1u);
    EXPECT_EQ(DpDevResetStatistics(1), -1);
}

// Frames from another thread while the main flow drains the queue: the
// interrupt lock keeps lists and counters whole (checked by the thread
// sanitizer build as well).
TEST_F(RecvTest, ConcurrentDriverAndMainFlow)
{
    PktDrvTestInstall(0x60);
    PktDrvTestInstall(0x61);
    // Pools this small can run dry under two senders, so missed frames are allowed, but they must
    // be counted exactly.
    ASSERT_EQ(DpBufInit(20, 192, 20, 1514), 0);
    ASSERT_EQ(DpDevInit(), 0);
    ASSERT_EQ(DpDevStart(), 0);
    constexpr int kFrames = 20000;
    auto send = [](int16_t intno) {
        uint8_t frame[300];
        for (int i = 0; i < kFrames; ++i) {
            // One value fills the frame, so its first and last bytes agree unless two frames got
            // mixed in one buffer. The type bytes set next lie at neither end.
            std::memset(frame, i & 0xFF, sizeof frame);
            frame[12] = 0x08;
            frame[13] = 0x06;
            // Odd frames of 100 bytes use the small pool and even ones of 300 the large pool, so
            // both free lists are under contention.
            PktDrvTestDeliver(intno, frame, static_cast<uint16_t>(i % 2 ? 100 : 300));
        }
    };
    std::thread a(send, 0x60), b(send, 0x61);
    uint32_t taken = 0, bad = 0, seen = 0;
    std::atomic<bool> done{false};
    // A separate thread waits for the senders, which leaves this one free to drain the queue while
    // they run.
    std::thread joiner([&] {
        a.join();
        b.join();
        done = true;
    });
    for (;;) {
        // Must be read before the queue is drained. If it is true, all frames were delivered by
        // then and the pass below finds the last of them; read afterwards, it could end the loop
        // with frames still queued.
        const bool finished = done.load();
        while (_DPBUF* buf = DpBufGetUsed()) {
            ++taken;
            bad += buf->Length != 100 && buf->Length != 300;
            bad += buf->pData[0] != buf->pData[buf->Length - 1];
            DpBufFreeUsed(buf);
        }
        // Reads a counter while the drivers may be updating it, which brings that access under the
        // thread sanitizer as well.
        seen += DpDevGetStatistics(0)->Packets > 0;
        if (finished) break;
    }
    joiner.join();
    const _DPSTAT* s0 = DpDevGetStatistics(0);
    const _DPSTAT* s1 = DpDevGetStatistics(1);
    EXPECT_EQ(s0->Packets, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(s1->Packets, static_cast<uint32_t>(kFrames));
    // Each of the 40000 frames was either taken here or counted as missed, so a lost or doubled
    // buffer would break the sum.
    EXPECT_EQ(taken + s0->MissedPackets + s1->MissedPackets, 2u * kFrames);
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(seen, 0u);
}

}  // namespace

namespace {

// A main flow that sleeps on the wake-up descriptor whenever it finds the
// queue empty must never sleep through a queued frame.
TEST_F(RecvTest, IdleMainFlowIsWokenForEveryFrame)
{
    PktDrvTestInstall(0x60);
    ASSERT_EQ(DpBufInit(300, 192, 100, 1514), 0);
    ASSERT_EQ(DpDevInit(), 0);
    ASSERT_EQ(DpDevStart(), 0);
    constexpr int kFrames = 3000;
    std::atomic<bool> done{false};
    std::thread driver([&] {
        uint8_t frame[60] = {};
        for (int i = 0; i < kFrames; ++i) {
            PktDrvTestDeliver(0x60, frame, sizeof frame);
            // A pause after every third frame lets the queue run empty again and again, so the
            // moment between finding it empty and falling asleep is met many times.
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        done = true;
    });
    const int fd = DpBufWakeFd();
    int taken = 0, sleptThrough = 0;
    while (taken < kFrames) {
        _DPBUF* b = DpBufGetUsed();
        if (b) {
            ++taken;
            DpBufFreeUsed(b);
            continue;
        }
        // Ends the loop if frames were missed, since taken could then not reach kFrames. The check
        // after the loop still reports them.
        if (done && DpDevGetStatistics(0)->Packets == static_cast<uint32_t>(kFrames) &&
            DpDevGetStatistics(0)->MissedPackets + taken == static_cast<uint32_t>(kFrames))
            break;
        struct pollfd p {
            fd, POLLIN, 0
        };
        // The read clears the signal before the queue is looked at again, so a frame arriving
        // afterwards can raise a new one. A timeout with an empty queue only means the driver was
        // slow, and the loop goes round again.
        if (poll(&p, 1, 20) == 1) {
            uint64_t v;
            [[maybe_unused]] ssize_t n = read(fd, &v, sizeof v);
        } else if (_DPBUF* late = DpBufGetUsed()) {
            // A frame was queued during the sleep: its signal must come at once
            // (the driver may only be between its append and its signal).
            if (poll(&p, 1, 100) != 1) ++sleptThrough;
            ++taken;
            DpBufFreeUsed(late);
        }
    }
    driver.join();
    EXPECT_EQ(sleptThrough, 0);
    // Without misses the loop can only have ended by taking all 3000 frames.
    EXPECT_EQ(DpDevGetStatistics(0)->MissedPackets, 0u);
}

}  // namespace
