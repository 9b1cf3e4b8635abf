// Names learnt from the wire: the cost per frame of ProtoNamesLearn as the
// viewer's index pays it (a frame that is not DNS, the common case; a DNS
// response with a CNAME chain, the dearest), and of a lookup in a full table
// (an address never learnt: the whole table is looked through).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "NPD/PROTO/protonames.h"

namespace {

// An Ethernet, IPv4 and UDP (or TCP) header before payload.
std::vector<uint8_t> Frame(uint8_t proto, uint16_t sport, const std::vector<uint8_t>& payload)
{
    const size_t l4 = proto == 17 ? 8 : 20;
    const size_t ip = 20 + l4 + payload.size();
    std::vector<uint8_t> f = {2,
                              0,
                              0,
                              0,
                              0,
                              2,
                              2,
                              0,
                              0,
                              0,
                              0,
                              1,
                              0x08,
                              0x00,
                              0x45,
                              0,
                              uint8_t(ip >> 8),
                              uint8_t(ip),
                              0,
                              0,
                              0,
                              0,
                              64,
                              proto,
                              0,
                              0,
                              10,
                              77,
                              53,
                              1,
                              10,
                              77,
                              53,
                              2};
    f.insert(f.end(), {uint8_t(sport >> 8), uint8_t(sport), 0x9c, 0x40});
    if (proto == 17) {
        const size_t udp = 8 + payload.size();
        f.insert(f.end(), {uint8_t(udp >> 8), uint8_t(udp), 0, 0});
    } else {
        f.insert(f.end(), {0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x10, 0x20, 0, 0, 0, 0, 0});
    }
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// alias.example.test CNAME www.example.test, www.example.test A 10.77.53.10.
std::vector<uint8_t> CnameResponse()
{
    std::vector<uint8_t> m = {0x12, 0x34, 0x81, 0x80, 0,   1,   0,   2,   0,   0,   0,   0,
                              5,    'a',  'l',  'i',  'a', 's', 7,   'e', 'x', 'a', 'm', 'p',
                              'l',  'e',  4,    't',  'e', 's', 't', 0,   0,   1,   0,   1};
    m.insert(m.end(), {0xC0, 12, 0, 5, 0, 1, 0, 0, 2, 0x58, 0, 6, 3, 'w', 'w', 'w', 0xC0, 18});
    m.insert(m.end(), {0xC0, 48, 0, 1, 0, 1, 0, 0, 2, 0x58, 0, 4, 10, 77, 53, 10});
    return Frame(17, 53, m);
}

void BM_LearnNotDns(benchmark::State& state)
{
    const std::vector<uint8_t> f = Frame(6, 443, std::vector<uint8_t>(512, 0x17));
    const DpuFrame frame(f.data(), int(f.size()));
    for (auto _ : state) ProtoNamesLearn(frame);
}
BENCHMARK(BM_LearnNotDns);

void BM_LearnCnameResponse(benchmark::State& state)
{
    const std::vector<uint8_t> f = CnameResponse();
    const DpuFrame frame(f.data(), int(f.size()));
    for (auto _ : state) ProtoNamesLearn(frame);
    if (!ProtoNameOfIp4(0x0A4D350A)) state.SkipWithError("nothing learnt");
    ProtoNamesReset();
}
BENCHMARK(BM_LearnCnameResponse);

void BM_LookupFullTable(benchmark::State& state)
{
    ProtoNamesLoadHosts(nullptr);
    std::vector<uint8_t> f = CnameResponse();
    // Every entry of the table another address.
    for (uint32_t k = 0; k < uint32_t(PROTO_NAMES_LEARNT); k++) {
        f[f.size() - 2] = uint8_t(k >> 8);
        f[f.size() - 1] = uint8_t(k);
        ProtoNamesLearn(DpuFrame(f.data(), int(f.size())));
    }
    for (auto _ : state) benchmark::DoNotOptimize(ProtoNameOfIp4(0x0A4E0001));
    ProtoNamesReset();
}
BENCHMARK(BM_LookupFullTable);

}  // namespace

BENCHMARK_MAIN();
