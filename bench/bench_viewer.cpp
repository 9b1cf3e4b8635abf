// The frame list on a dump of 1,000,000 frames, half of them application
// messages (DNS, DHCP, NTP, HTTP, TLS): opening the list (the index of every
// frame, its names learnt, and the first page drawn) and the work of each
// browsing key
// (a page of lines read and drawn: End, PgDn, Home, a frame by number), in
// both views; then searches and the display filter over the whole file, by
// its records and by an expression in libpcap's syntax.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpjob.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/DPU/dpuini.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/fileview/fvindex.h"
#include "apps/fileview/fvlist.h"
#include "memory/ipbuf.h"
#include "platform/pktdrv/capfile.h"
#include "platform/pw/pw.h"

namespace {

constexpr int kFrames = 1000000;
constexpr int kPage = 21;

// The application frames of the protocol fixtures (DNS, DHCP, NTP, HTTP,
// TLS), as a capture of today's traffic holds them.
std::vector<std::vector<uint8_t>> Messages()
{
    std::vector<std::vector<uint8_t>> out;
    const char* root = std::getenv("KESTROVA_SOURCE_DIR");
    for (const char* name : {"dns", "dhcp", "ntp", "http", "tls"}) {
        const std::string path =
            std::string(root ? root : KESTROVA_SOURCE) + "/tests/proto/fixtures/" + name + ".pcap";
        char err[256];
        CapFile* f = CapFileOpen(path.c_str(), err, sizeof err);
        if (!f) std::abort();
        CapFrame frame;
        while (CapFileNext(f, &frame, err, sizeof err) == 1)
            out.emplace_back(frame.data, frame.data + std::min<uint32_t>(frame.caplen, 1514));
        CapFileClose(f);
    }
    return out;
}

// Writes the dump once: frames of mixed lengths, every other one IPv4 TCP
// without a message and the rest the fixtures' application messages in turn.
const std::string& Dump()
{
    static std::string path;
    if (!path.empty()) return path;
    path = "/tmp/kestrova_bench_viewer_" + std::to_string(getpid()) + ".dmp";
    static const size_t lengths[] = {60, 74, 590, 1514, 66, 60};
    std::vector<uint8_t> frame(1514, 0);
    const uint8_t head[] = {0x02, 0,    0,    0x77, 0, 0x02, 0x02, 0, 0,    0x77, 0,  0x01,
                            0x08, 0x00, 0x45, 0,    0, 0,    0,    0, 0x40, 0,    64, 6};
    std::copy(std::begin(head), std::end(head), frame.begin());
    const std::vector<std::vector<uint8_t>> messages = Messages();
    if (DpuDumpInit(path.c_str(), DPU_WRITE) != 0) std::abort();
    for (int k = 0; k < kFrames; k++) {
        _DPBUF rec{};
        rec.Time = uint32_t(k) * 97;
        if (k % 2) {
            const std::vector<uint8_t>& m = messages[size_t(k / 2) % messages.size()];
            rec.Length = uint16_t(m.size());
            rec.pData = const_cast<uint8_t*>(m.data());
        } else {
            const size_t n = lengths[k % 6];
            frame[16] = uint8_t((n - 14) >> 8);
            frame[17] = uint8_t(n - 14);
            rec.Length = uint16_t(n);
            rec.pData = frame.data();
        }
        DpuDumpWriteFrame(&rec);
    }
    DpuDumpEnd();
    std::atexit([] { unlink(path.c_str()); });
    return path;
}

struct Kit {
    Kit()
    {
        static std::string a0 = "bench_viewer", a1 = "--pw-headless";
        char* argv[] = {a0.data(), a1.data(), nullptr};
        pw_options(2, argv);
        pw_init("bench_viewer", nullptr);
        const char* root = std::getenv("KESTROVA_SOURCE_DIR");
        const std::string ini = std::string(root ? root : KESTROVA_SOURCE) + "/etc/DP.INI";
        if (DpuIniInit(ini.c_str()) != 0) std::abort();
        list = pw_open(2, 1, kPage, 78, "Frame", 0, 1);
    }
    PW_WIN list;
};

Kit& TheKit()
{
    static Kit kit;
    return kit;
}

void DrawPage(PW_WIN w, int32_t top)
{
    for (int32_t k = top; k < top + kPage && k < FvListCount(); k++) {
        pw_putsat(w, int(k - top), 0, "");
        FvListDraw(w, k);
    }
}

void Open()
{
    char err[256];
    if (FvIndexOpen(Dump().c_str(), err, sizeof err) != 0) std::abort();
    FvListOpen(78);
}

void BM_OpenList(benchmark::State& state)
{
    Kit& kit = TheKit();
    Dump();
    for (auto _ : state) {
        Open();
        FvListHeads(kit.list, 78);
        DrawPage(kit.list, 0);
        state.PauseTiming();
        if (FvIndexCount() != kFrames) state.SkipWithError("frames missing");
        FvListClose();
        FvIndexClose();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenList)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each key: the page it shows, read from the file and drawn. arg 1: network view.
void BM_Key(benchmark::State& state, int32_t (*top)(int32_t step))
{
    Kit& kit = TheKit();
    Open();
    if (state.range(0)) FvListKey(kit.list, 'v', 0);
    int32_t step = 0;
    for (auto _ : state) DrawPage(kit.list, top(step++));
    FvListClose();
    FvIndexClose();
}
void BM_End(benchmark::State& s)
{
    BM_Key(s, [](int32_t) { return kFrames - kPage; });
}
void BM_Home(benchmark::State& s)
{
    BM_Key(s, [](int32_t) { return 0; });
}
// PgDn from everywhere in the file, far apart so that nothing is cached in the stream.
void BM_PgDn(benchmark::State& s)
{
    BM_Key(s, [](int32_t n) { return int32_t((int64_t(n) * 7919 * kPage) % (kFrames - kPage)); });
}
void BM_GoToFrame(benchmark::State& s)
{
    BM_Key(s,
           [](int32_t n) { return int32_t((int64_t(n) * 104729 + 500000) % (kFrames - kPage)); });
}
BENCHMARK(BM_End)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Home)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgDn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoToFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Not browsing keys, but what a user waits for on the whole file: a search
// that finds nothing (text of every line, or bytes of every frame) and the
// display filter applied to every frame.
void BM_Whole(benchmark::State& state, int key, const char* keys)
{
    Kit& kit = TheKit();
    Open();
    for (auto _ : state) {
        pwl_feedkeys(keys);
        FvListKey(kit.list, key, 0);
    }
    FvListClose();
    FvIndexClose();
}
void BM_FindTextNowhere(benchmark::State& s)
{
    BM_Whole(s, '/', "\"no such line\" Enter Enter");
}
void BM_FindBytesNowhere(benchmark::State& s)
{
    BM_Whole(s, 'x', "\"0badcafe\" Enter Enter");
}
void BM_DisplayFilter(benchmark::State& s)
{
    IPBufInit(4, 65000);
    _PKTFILT* f = FiltNew(FILT_POS_SHOW);
    f->ProtOn = 1;
    FiltSetProt(f, 0x0806);
    BM_Whole(s, 'f', "Esc");
    FiltFreeAll();
    IPBufEnd();
}
// The expression typed into the filter menu's input line, compiled for the
// file and run at Esc on every frame's bytes: the frames are IPv4 TCP, so
// each is read to its ports, and the messages on port 53 pass.
void BM_DisplayExpression(benchmark::State& s)
{
    BM_Whole(s, 'f', "Home Down Down Enter \"tcp port 80 or udp port 53\" Enter Esc");
    FvListSetExpression("");
}
// The same searches and the filter as jobs seen from the main flow: the
// longest time one slice held it (the main loop's turns run between slices).
void BM_LongestSlice(benchmark::State& state, int key, const char* keys, int32_t from = 0)
{
    Kit& kit = TheKit();
    Open();
    if (key == 'p') {
        // The text to find, from the last frame: nothing after it.
        pwl_feedkeys("\"no such line\" Enter Enter");
        FvListKey(kit.list, '/', from);
    }
    DpJobResetStats();
    for (auto _ : state) {
        pwl_feedkeys(keys);
        FvListKey(kit.list, key, from);
    }
    state.counters["longest_slice_us"] = double(DpJobLongestSliceUs());
    FvListClose();
    FvIndexClose();
}
void BM_FindTextSlices(benchmark::State& s)
{
    BM_LongestSlice(s, '/', "\"no such line\" Enter Enter");
}
void BM_FindBackSlices(benchmark::State& s)
{
    BM_LongestSlice(s, 'p', "Enter", kFrames - 1);
}
void BM_ExpressionSlices(benchmark::State& s)
{
    BM_LongestSlice(s, 'f', "Home Down Down Enter \"tcp port 80 or udp port 53\" Enter Esc");
    FvListSetExpression("");
}
BENCHMARK(BM_FindTextSlices)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FindBackSlices)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExpressionSlices)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FindTextNowhere)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FindBytesNowhere)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DisplayFilter)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DisplayExpression)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
