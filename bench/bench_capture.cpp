// Cost of one frame through the packet filter and the capture application,
// from the dispatcher's delivery to the bytes in the write buffer and, a
// block at a time, in the page cache (the dump file lies in /dev/shm).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpfilt.h"
#include "apps/capture/pktcapt.h"
#include "apps/capture/pktfilt.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/pw/pw.h"


namespace {

std::string g_dir;

void SetUpOnce() {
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
    IPBufInit(4, 65000);
    if (ErrIni() != 0 || DpAppsInit() != 0 || DpFiltInit() != 0) std::abort();
}

bool Started() { return std::atomic_ref<uint16_t>(*DpAppsGetStatus(0)).load() & DPEV_START; }

void StartCapture() {
    std::snprintf(DumpFileName, sizeof DumpFileName, "%s/bench.dmp", g_dir.c_str());
    MaxFileSize = 1000000000;
    MaxPackets = 4000000000u;
    MaxRuntime = 1000000;
    pwl_feedkeys("Esc");
    DpAppsEvent(0, DPEV_START);
}

// Frames of the given length, or mixed lengths from 60 to 1514 bytes for 0.
void BM_CaptureFrame(benchmark::State& state) {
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

}  // namespace

BENCHMARK_MAIN();
