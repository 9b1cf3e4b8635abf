// Cost of one frame through the packet filter and the capture application,
// from the dispatcher's delivery to the bytes in the write buffer and, a
// block at a time, in the page cache (the dump file lies in /dev/shm); and
// the main flow's rate when a receive thread on another core fills the pools,
// as a live capture does: what the main loop holds with the frames' bytes and
// records arriving from another core's cache.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/DP/dpkey.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/capture/pktcapt.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/pw/pw.h"

namespace {

std::string g_dir;
constexpr int16_t kTraffic = 1;  // the traffic application's index in the link table

void SetUpOnce()
{
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/dev/shm/kestrova-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    g_dir = tmpl;
    std::atexit([] { std::system(("rm -rf '" + g_dir + "'").c_str()); });
    char a0[] = "bench_capture", a1[] = "--pw-headless";
    char* argv[] = {a0, a1, nullptr};
    pw_options(2, argv);
    pw_init("bench_capture", nullptr);
    std::string config = g_dir + "/bench.ini";
    std::ofstream(config) << "[ERRORS]\nDebugLevel = 0\n";
    std::strcpy(ConfigFile, config.c_str());
    IPBufInit(160, 65535);  // room for the largest pools
    if (ErrIni() != 0 || DpAppsInit() != 0 || DpFiltInit() != 0) std::abort();
}

bool Started()
{
    return std::atomic_ref<uint16_t>(*DpAppsGetStatus(0)).load() & DPEV_START;
}

// Into a dump file in /dev/shm, or into /dev/null to leave out the writes.
// KESTROVA_BENCH_EXT=pcap or pcapng measures those formats instead.
void StartCapture(bool discard = false)
{
    const char* ext = std::getenv("KESTROVA_BENCH_EXT");
    PktCaptLimits& s = PktCaptSettings();
    if (discard)
        std::snprintf(s.DumpFileName, sizeof s.DumpFileName, "/dev/null");
    else
        std::snprintf(s.DumpFileName, sizeof s.DumpFileName, "%s/bench.%s", g_dir.c_str(),
                      ext != nullptr && *ext ? ext : "dmp");
    s.MaxFileSize = 1000000000;
    s.MaxPackets = 4000000000u;
    s.MaxRuntime = 1000000;
    pwl_feedkeys("Esc");
    DpAppsEvent(0, DPEV_START);
}

// Frames of the given length, or mixed lengths from 60 to 1514 bytes for 0.
void BM_CaptureFrame(benchmark::State& state)
{
    SetUpOnce();
    const int fixed = static_cast<int>(state.range(0));
    std::vector<std::vector<uint8_t>> data(64);
    std::vector<_DPBUF> bufs(64);
    for (int i = 0; i < 64; i++) {
        int len = fixed ? fixed : 60 + (i * 379) % 1455;
        data[i].assign(static_cast<size_t>(len), static_cast<uint8_t>(i));
        bufs[i] = _DPBUF{};
        bufs[i].Length = static_cast<uint16_t>(len);
        bufs[i].pData = data[i].data();
    }
    StartCapture();
    int64_t bytes = 0;
    unsigned k = 0;
    for (auto _ : state) {
        _DPBUF* b = &bufs[k++ & 63];
        pDpActiveBuf = b;
        DpAppsReceivePkt();
        bytes += b->Length;
        if (!Started()) {
            state.PauseTiming();
            StartCapture();
            state.ResumeTiming();
        }
    }
    DpAppsEvent(0, DPEV_STOP);
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureFrame)->Arg(60)->Arg(590)->Arg(1514)->Arg(0);

// Runs the calling thread on the given CPU, if there is such a CPU.
void RunOn(int cpu)
{
    if (cpu >= static_cast<int>(std::thread::hardware_concurrency())) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The main loop's turn for each frame (DpLoop) with the capture running,
// while a thread on the next core hands up mixed frames of 60 to 1514 bytes
// as fast as the pools take them (largest pools, small ones up to 800 bytes).
// First argument 1: the dump goes to /dev/null, which leaves the main flow's
// own work; 0: into /dev/shm, with the writer thread's work beside it.
// Second argument 1: the traffic application counts every frame as well.
void BM_MainFlowCrossCore(benchmark::State& state)
{
    SetUpOnce();
    if (DpBufInit(3611, 800, 3611, 1514) != 0) std::abort();
    std::vector<std::vector<uint8_t>> data(256);
    for (int i = 0; i < 256; i++)
        data[i].assign(static_cast<size_t>(60 + (i * 379) % 1455), static_cast<uint8_t>(i));
    const int cpu = sched_getcpu();
    RunOn(cpu);
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        RunOn(cpu + 1);
        for (unsigned k = 0; !stop.load(std::memory_order_relaxed);) {
            const auto& f = data[k & 255];
            uint8_t* to = DPDEVGETBUF(0, static_cast<uint16_t>(f.size()));
            if (!to) {
                // As the live driver does when refused: let the main flow catch up.
                std::this_thread::sleep_for(std::chrono::microseconds(250));
                continue;
            }
            std::memcpy(to, f.data(), f.size());
            DPDEVBUFREADY(0);
            ++k;
        }
    });
    const bool discard = state.range(0) != 0;
    DpAppsEvent(kTraffic, state.range(1) != 0 ? DPEV_START : DPEV_STOP);
    StartCapture(discard);
    int64_t bytes = 0;
    struct rusage r0 {
    }, r1{};
    getrusage(RUSAGE_THREAD, &r0);
    for (auto _ : state) {
        while (!(pDpActiveBuf = DpBufGetUsed())) {
        }
        pwl_idle(0);
        DpAppsReceivePkt();
        bytes += pDpActiveBuf->Length;
        DpBufFreeUsed(pDpActiveBuf);
        DpKbHit();
        if (!Started()) {
            state.PauseTiming();
            StartCapture(discard);
            state.ResumeTiming();
        }
    }
    getrusage(RUSAGE_THREAD, &r1);
    state.counters["vcsw"] = double(r1.ru_nvcsw - r0.ru_nvcsw);
    state.counters["ivcsw"] = double(r1.ru_nivcsw - r0.ru_nivcsw);
    stop.store(true);
    receiver.join();
    DpAppsEvent(0, DPEV_STOP);
    DpAppsEvent(kTraffic, DPEV_STOP);
    DpBufEnd();
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MainFlowCrossCore)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
