// Cost of the receive path per frame: one announce, copy, queue, take and
// free cycle on the default pools, next to a bare copy into a pool buffer,
// and the same cycle through the emulated driver's delivery, with and
// without a driver's time stamp.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/PKT/pkt.h"
#include "memory/ipbuf.h"
#include "platform/dos/interrupts.h"
#include "platform/dos/timesource.h"
#include "platform/pktdrv/pktdrv_test.h"

// This program's link tables.
const char* KestrovaDate = "Nov 11 1991";
_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS* DpAppsAvailable[] = {nullptr};
_DPAPPS* DpAppsActive[] = {nullptr};
_DPFILT* DpFiltAvailable[] = {nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, nullptr};

namespace {

struct Pools {
    Pools()
    {
        IPBufInit(6, 65535);
        DpBufInit(300, 192, 100, 1514);
    }
    ~Pools()
    {
        DpBufEnd();
        IPBufEnd();
    }
};

std::vector<uint8_t> Frame(size_t len)
{
    std::vector<uint8_t> f(len);
    for (size_t i = 0; i < len; ++i) f[i] = static_cast<uint8_t>(i);
    return f;
}

// What the driver and the main loop do for one frame.
void BM_ReceiveCycle(benchmark::State& state)
{
    Pools pools;
    const auto frame = Frame(static_cast<size_t>(state.range(0)));
    const uint16_t len = static_cast<uint16_t>(frame.size());
    for (auto _ : state) {
        uint8_t* data = DPDEVGETBUF(0, len);
        std::memcpy(data, frame.data(), len);
        DPDEVBUFREADY(0);
        _DPBUF* buf = DpBufGetUsed();
        benchmark::DoNotOptimize(buf->pData[len - 1]);
        DpBufFreeUsed(buf);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_ReceiveCycle)->Arg(60)->Arg(590)->Arg(1514);

// The copy alone, into a buffer of the pool.
void BM_CopyIntoPoolBuffer(benchmark::State& state)
{
    Pools pools;
    const auto frame = Frame(static_cast<size_t>(state.range(0)));
    const uint16_t len = static_cast<uint16_t>(frame.size());
    uint8_t* data = DPDEVGETBUF(0, len);
    for (auto _ : state) {
        std::memcpy(data, frame.data(), len);
        benchmark::ClobberMemory();
    }
    DPDEVBUFREADY(0);
    DpBufFreeUsed(DpBufGetUsed());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_CopyIntoPoolBuffer)->Arg(60)->Arg(590)->Arg(1514);

// The whole emulated road: the driver picks the handle and makes both
// upcalls around the copy; the main loop takes and frees the buffer. With a
// second argument of 1 each frame comes with its arrival time, as a live
// driver's frames do with the kernel's stamp, instead of the clock being read.
void BM_DriverDelivery(benchmark::State& state)
{
    Pools pools;
    PktDrvTestInstall(0x60);
    DpTypeFiltInit();
    DpDevInit();
    DpDevStart();
    const auto frame = Frame(static_cast<size_t>(state.range(0)));
    const uint16_t len = static_cast<uint16_t>(frame.size());
    const bool stamped = state.range(1) != 0;
    uint64_t stamp = DosNowUs();
    for (auto _ : state) {
        PktDrvTestDeliver(0x60, frame.data(), len, stamped ? ++stamp : 0);
        _DPBUF* buf = DpBufGetUsed();
        benchmark::DoNotOptimize(buf);
        DpBufFreeUsed(buf);
    }
    DpDevStop();
    DpDevEnd();
    PktEnd();
    DpTypeFiltEnd();
    PktDrvUnload();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DriverDelivery)->Args({60, 0})->Args({60, 1})->Args({1514, 0})->Args({1514, 1});

// The parts of the cycle: the time stamp and one critical section.
void BM_ClockUs(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(clock_us());
}
BENCHMARK(BM_ClockUs);

// The clock at a frame's stamp, which reads no clock.
void BM_ClockUsAt(benchmark::State& state)
{
    uint64_t stamp = DosNowUs();
    for (auto _ : state) benchmark::DoNotOptimize(clock_us_at(++stamp));
}
BENCHMARK(BM_ClockUsAt);

void BM_InterruptSection(benchmark::State& state)
{
    for (auto _ : state) {
        DisableInterrupts();
        benchmark::ClobberMemory();
        EnableInterrupts();
    }
}
BENCHMARK(BM_InterruptSection);

}  // namespace

BENCHMARK_MAIN();
