// Cost of counting one frame in the traffic tables: the classification and
// the table updates the traffic application adds to each delivery, over the
// frames of the test captures and over a busy network's many hosts.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/traffic/ipflow.h"
#include "apps/traffic/trclass.h"
#include "apps/traffic/trproc.h"
#include "apps/traffic/trstats.h"
#include "platform/sockowner/sockowner.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

Frames FromFile(const std::string& path)
{
    Frames out;
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), err);
    if (p == nullptr) return out;
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(p, &h, &data) == 1) out.emplace_back(data, data + h->caplen);
    pcap_close(p);
    return out;
}

// The two test captures: real traffic and crafted frames of many kinds.
Frames Fixtures()
{
    const char* src = std::getenv("KESTROVA_SOURCE_DIR");
    const std::string dir = std::string(src ? src : ".") + "/tests/fileview/fixtures/";
    Frames f = FromFile(dir + "live.pcap");
    for (auto& x : FromFile(dir + "crafted.pcap")) f.push_back(x);
    return f;
}

// TCP and UDP between hosts hosts (IPv4 and IPv6 alike), on ports 80, 443,
// 53 and ephemeral ones: table rows spread over the tables' memory. With
// messages, the IP, TCP and UDP lengths are true and each segment carries a
// message (an HTTP request to port 80 as to the ephemeral port, a TLS record
// to 443), so that application rows are looked for; without, the segments
// end at their ports.
Frames ManyHosts(int hosts, bool messages = false)
{
    Frames out;
    for (int i = 0; i < 4096; ++i) {
        const int a = i % hosts, b = (i * 7 + 3) % hosts;
        const bool v6 = i % 3 == 0;
        std::vector<uint8_t> f = {0x02, 0, 0, 0, uint8_t(b >> 8), uint8_t(b),
                                  0x02, 0, 0, 0, uint8_t(a >> 8), uint8_t(a)};
        const uint16_t ports[] = {80, 443, 53, 51000};
        const uint16_t dport = ports[i % 4], sport = static_cast<uint16_t>(40000 + i % 5000);
        const uint8_t proto = i % 4 == 2 ? 17 : 6;
        if (v6) {
            f.insert(f.end(), {0x86, 0xDD, 0x60, 0, 0, 0, 0, 20, proto, 64});
            for (int k = 0; k < 2; ++k) {
                const int h = k ? b : a;
                f.insert(f.end(), {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   uint8_t(h >> 8), uint8_t(h)});
            }
        } else {
            f.insert(f.end(), {0x08,
                               0x00,
                               0x45,
                               0,
                               0,
                               40,
                               0,
                               0,
                               0x40,
                               0,
                               64,
                               proto,
                               0,
                               0,
                               10,
                               1,
                               uint8_t(a >> 8),
                               uint8_t(a),
                               10,
                               1,
                               uint8_t(b >> 8),
                               uint8_t(b)});
        }
        f.insert(f.end(),
                 {uint8_t(sport >> 8), uint8_t(sport), uint8_t(dport >> 8), uint8_t(dport)});
        const size_t l4 = f.size() - 4;
        f.resize(std::max<size_t>(60 + (i * 379) % 1455, messages ? l4 + 64 : 0), 0);
        if (messages) {
            const size_t seg = f.size() - l4, dg = f.size() - (v6 ? 54 : 14);
            if (v6) {
                f[18] = uint8_t(seg >> 8);
                f[19] = uint8_t(seg);
            } else {
                f[16] = uint8_t(dg >> 8);
                f[17] = uint8_t(dg);
            }
            if (proto == 17) {
                f[l4 + 4] = uint8_t(seg >> 8);
                f[l4 + 5] = uint8_t(seg);
            } else {
                f[l4 + 12] = 0x50;  // a header of 20 bytes
            }
            static const char kGet[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
            const size_t msg = l4 + (proto == 17 ? 8 : 20);
            if (dport == 80 || dport == 51000)
                std::copy(kGet, kGet + sizeof kGet - 1, f.begin() + msg);
            if (dport == 443) {
                f[msg] = 0x16;
                f[msg + 1] = 3;
                f[msg + 2] = 1;
            }
        }
        out.push_back(f);
    }
    return out;
}

// The live capture benchmark's traffic (bench/capture_send.cpp): raw frames
// of EtherType 0x88B5 from senders 0 to 3, each cycling 256 frames of 60 to
// 1514 bytes with its sequence number at byte 14, the senders interleaved.
Frames Senders()
{
    constexpr int kSenders = 4, kKinds = 256;
    Frames per[kSenders];
    for (int s = 0; s < kSenders; ++s) {
        uint32_t x = static_cast<uint32_t>(s) * 2654435761u + 1;
        for (int i = 0; i < kKinds; ++i) {
            x = x * 1103515245u + 12345u;
            std::vector<uint8_t> f(60 + (x >> 8) % 1455, static_cast<uint8_t>(i));
            const uint8_t head[18] = {0x02,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0x01,
                                      0x02,
                                      0,
                                      0,
                                      0,
                                      static_cast<uint8_t>(s),
                                      0x02,
                                      0x88,
                                      0xB5,
                                      static_cast<uint8_t>(i),
                                      0,
                                      0,
                                      0};
            std::copy(head, head + sizeof head, f.begin());
            per[s].push_back(f);
        }
    }
    Frames out;
    for (int i = 0; i < kKinds; ++i)
        for (auto& p : per) out.push_back(p[static_cast<size_t>(i)]);
    return out;
}

void Count(benchmark::State& state, const Frames& frames)
{
    TrSizes z;  // the shipped sizes
    if (!TrStatsInit(z)) std::abort();
    const size_t n = frames.size();
    size_t k = 0;
    int rolls = 0;
    for (auto _ : state) {
        const auto& f = frames[k];
        TrStatsCount(0, f.data(), static_cast<int>(f.size()));
        if (++k == n) {
            k = 0;
            // A second ends now and then, as it does for the running program.
            if (++rolls % 64 == 0) TrStatsRoll(1000);
        }
    }
    benchmark::DoNotOptimize(TrStatsGet().total.all.frames);
    state.SetItemsProcessed(state.iterations());
    TrStatsEnd();
}

void BM_TrafficCountFixtures(benchmark::State& state)
{
    static const Frames f = Fixtures();
    if (f.empty()) {
        state.SkipWithError("no test captures (set KESTROVA_SOURCE_DIR)");
        return;
    }
    Count(state, f);
}
BENCHMARK(BM_TrafficCountFixtures);

// Argument: number of hosts (the shipped tables hold 1024 IP hosts and 2048
// conversations; 5000 hosts send most frames' hosts to "other").
void BM_TrafficCountManyHosts(benchmark::State& state)
{
    const Frames f = ManyHosts(static_cast<int>(state.range(0)));
    TrClassClearWellKnown();
    Count(state, f);
}
BENCHMARK(BM_TrafficCountManyHosts)->Arg(16)->Arg(500)->Arg(5000);

// The same with messages behind the ports.
void BM_TrafficCountManyHostsMessages(benchmark::State& state)
{
    const Frames f = ManyHosts(static_cast<int>(state.range(0)), true);
    TrClassClearWellKnown();
    Count(state, f);
}
BENCHMARK(BM_TrafficCountManyHostsMessages)->Arg(16)->Arg(5000);

void BM_TrafficCountSenders(benchmark::State& state)
{
    static const Frames f = Senders();
    Count(state, f);
}
BENCHMARK(BM_TrafficCountSenders);

// The same behind the capture's work on the main flow: each frame is first
// copied into the next bytes of 4 MiB of blocks, which sweeps the caches
// between two frames as the running program does. Argument 0 copies only,
// so the difference is what counting adds.
void BM_TrafficCountSendersBehindCopy(benchmark::State& state)
{
    static const Frames frames = Senders();
    const bool count = state.range(0) != 0;
    TrSizes z;
    if (!TrStatsInit(z)) std::abort();
    std::vector<uint8_t> blocks(4 << 20);
    size_t at = 0, k = 0;
    int rolls = 0;
    for (auto _ : state) {
        const auto& f = frames[k];
        if (at + f.size() > blocks.size()) at = 0;
        std::memcpy(blocks.data() + at, f.data(), f.size());
        at += f.size();
        if (count) TrStatsCount(0, f.data(), static_cast<int>(f.size()));
        if (++k == frames.size()) {
            k = 0;
            if (++rolls % 64 == 0) TrStatsRoll(1000);
        }
    }
    benchmark::DoNotOptimize(blocks.data());
    benchmark::DoNotOptimize(TrStatsGet().total.all.frames);
    state.SetItemsProcessed(state.iterations());
    TrStatsEnd();
}
BENCHMARK(BM_TrafficCountSendersBehindCopy)->Arg(0)->Arg(1);

// Counting with the IPFIX export on: the same walk also keys the frame's
// uniflow in a table of the shipped size, whose ended records go to a queue
// as the exporter's do (the sending is free-time work, not the frame's).
// Argument: 0 the test captures, else that many hosts. A frame comes every
// 10 us, so flows also end by their timeouts and by FIN.
void BM_TrafficCountExport(benchmark::State& state)
{
    static const Frames fixtures = Fixtures();
    const Frames many = state.range(0) ? ManyHosts(static_cast<int>(state.range(0))) : Frames();
    const Frames& frames = state.range(0) ? many : fixtures;
    if (frames.empty()) {
        state.SkipWithError("no test captures (set KESTROVA_SOURCE_DIR)");
        return;
    }
    TrClassClearWellKnown();
    TrSizes z;
    if (!TrStatsInit(z)) std::abort();
    static std::vector<IpfixFlow> queue(16384);
    static size_t queued;
    queued = 0;
    IpFlowTable table;
    auto sink = [](const IpfixFlow& f, void*) { queue[queued++ % queue.size()] = f; };
    if (!table.Init(16384, 15000, 60000, sink, nullptr)) std::abort();
    uint64_t us = 1700000000000000ull;
    size_t k = 0;
    int rolls = 0;
    for (auto _ : state) {
        const auto& f = frames[k];
        ProtoPath p;
        TrStatsCount(0, f.data(), static_cast<int>(f.size()), &p);
        IpFlowFrame fr;
        if (IpFlowOf(DpuFrame(f.data(), static_cast<int>(f.size())), p, 0, &fr))
            table.Count(fr, us / 1000);
        us += 10;
        if (++k == frames.size()) {
            k = 0;
            if (++rolls % 64 == 0) {
                TrStatsRoll(1000);
                table.Expire(us / 1000);
            }
        }
    }
    benchmark::DoNotOptimize(queued);
    state.SetItemsProcessed(state.iterations());
    state.counters["records"] = static_cast<double>(queued);
    table.End();
    TrStatsEnd();
}
BENCHMARK(BM_TrafficCountExport)->Arg(0)->Arg(500)->Arg(5000);

}  // namespace

// Counting as the running program does with the Processes view's tables
// (the shipped sizes): the walk's 5-tuple is found in the tuple table, and
// its counts go to its owner's row. The owners are asked once a second, as
// free-time work does, outside the timing: their cost is not the frame's
// (bench/procs_lookups.sh measures it). Argument: 0 the test captures, else
// that many hosts.
void BM_TrafficCountProcesses(benchmark::State& state)
{
    static const Frames fixtures = Fixtures();
    const Frames many = state.range(0) ? ManyHosts(static_cast<int>(state.range(0))) : Frames();
    const Frames& frames = state.range(0) ? many : fixtures;
    if (frames.empty()) {
        state.SkipWithError("no test captures (set KESTROVA_SOURCE_DIR)");
        return;
    }
    TrClassClearWellKnown();
    TrSizes z;
    if (!TrStatsInit(z) || !TrProcInit(32768, 1024) || !SoInit(32768, 4096)) std::abort();
    size_t k = 0;
    int rolls = 0;
    uint32_t ms = 0;
    for (auto _ : state) {
        const auto& f = frames[k];
        ProtoPath p;
        TrStatsCount(0, f.data(), static_cast<int>(f.size()), &p);
        TrProcFrame(f.data(), static_cast<int>(f.size()), p);
        if (++k == frames.size()) {
            k = 0;
            if (++rolls % 64 == 0) {
                state.PauseTiming();
                TrStatsRoll(1000);
                TrProcRoll();
                TrProcWork(ms += 1000);
                state.ResumeTiming();
            }
        }
    }
    benchmark::DoNotOptimize(TrProcRowAt(0).in.frames);
    state.SetItemsProcessed(state.iterations());
    SoEnd();
    TrProcEnd();
    TrStatsEnd();
}
BENCHMARK(BM_TrafficCountProcesses)->Arg(0)->Arg(500)->Arg(5000);

BENCHMARK_MAIN();
