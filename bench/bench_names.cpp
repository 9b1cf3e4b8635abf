// Names learnt from the wire: the cost per frame of ProtoNamesLearn as the
// viewer's index pays it (a frame that is not DNS, the common case; a DNS
// response with a CNAME chain, the dearest), and of a lookup in a full table
// (an address never learnt: the whole table is looked through).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "NPD/PROTO/protonames.h"

namespace {

// An Ethernet, IPv4 and UDP (or TCP) header before payload, from
// 10.77.53.1 port sport to 10.77.53.2 port 40000.
std::vector<uint8_t> Frame(uint8_t proto, uint16_t sport, const std::vector<uint8_t>& payload)
{
    const size_t l4 = proto == 17 ? 8 : 20;
    const size_t ip = 20 + l4 + payload.size();
    std::vector<uint8_t> f(14 + ip, 0);
    f[0] = f[6] = 2;
    f[5] = 2;
    f[11] = 1;
    f[12] = 0x08;
    uint8_t* h = f.data() + 14;
    h[0] = 0x45;
    h[2] = uint8_t(ip >> 8);
    h[3] = uint8_t(ip);
    h[8] = 64;
    h[9] = proto;
    const uint8_t src[4] = {10, 77, 53, 1}, dst[4] = {10, 77, 53, 2};
    std::copy(src, src + 4, h + 12);
    std::copy(dst, dst + 4, h + 16);
    uint8_t* t = h + 20;
    t[0] = uint8_t(sport >> 8);
    t[1] = uint8_t(sport);
    t[2] = 0x9c;
    t[3] = 0x40;
    if (proto == 17) {
        t[4] = uint8_t((8 + payload.size()) >> 8);
        t[5] = uint8_t(8 + payload.size());
    } else {
        t[7] = 1;      // sequence number
        t[12] = 0x50;  // a data offset of 20 bytes
        t[13] = 0x10;  // ACK
        t[14] = 0x20;  // window
    }
    std::copy(payload.begin(), payload.end(), t + l4);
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
