// Stream reassembly of a whole 16 MiB connection, as S in the viewer does it:
// 1448-byte segments in both directions, with every 50th segment sent again
// and every 20th pair swapped, then read in order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "NPD/PROTO/protostream.h"

namespace {

constexpr int kSegment = 1448;

struct Seg {
    int dir;
    uint32_t seq;
};

const std::vector<Seg>& Segments()
{
    static std::vector<Seg> segs;
    if (!segs.empty()) return segs;
    const size_t count = STREAM_MAXBYTES / kSegment;
    uint32_t seq[2] = {0xFFF00000u, 1000u};  // the first side wraps past 2^32
    for (size_t k = 0; k < count; k++) {
        const int dir = k % 4 == 3;
        segs.push_back({dir, seq[dir]});
        if (k % 50 == 0) segs.push_back({dir, seq[dir]});
        seq[dir] += kSegment;
    }
    for (size_t k = 20; k + 1 < segs.size(); k += 20) std::swap(segs[k], segs[k + 1]);
    return segs;
}

void BM_ReassembleWholeStream(benchmark::State& state)
{
    const std::vector<Seg>& segs = Segments();
    const std::vector<uint8_t> payload(kSegment, 'x');
    int64_t bytes = 0;
    for (auto _ : state) {
        Stream s(true);
        int32_t frame = 0;
        for (const Seg& g : segs) s.AddSegment(g.dir, frame++, g.seq, 0, payload.data(), kSegment);
        int64_t n = 0;
        for (const StreamPiece& p : s.Pieces()) n += p.n;
        benchmark::DoNotOptimize(n);
        bytes += int64_t(s.kept());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReassembleWholeStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
