// Fuzz target of the IPFIX export. The first byte chooses what the rest is:
// even, flow records for the encoder (a message size, then 96 bytes a
// record), written message by message as the exporter writes them and read
// back, each record equal to what went in and no message past its size;
// odd, captured frames (two bytes of length before each) for the flow key
// and the uniflow table, which a tiny table keeps full.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/proto.h"
#include "apps/traffic/ipfix.h"
#include "apps/traffic/ipflow.h"
#include "tests/traffic/ipfix_reader.h"

namespace {

constexpr size_t kRecordBytes = 96;

IpfixFlow FlowOf(const uint8_t* d)
{
    IpfixFlow f;
    f.ipver = d[0] & 1 ? 6 : 4;
    f.proto = d[1];
    f.tcpFlags = d[2];
    f.end = static_cast<IpfixEndReason>(1 + d[3] % 5);
    auto n = [&](int at, int len) {
        uint64_t v = 0;
        for (int i = 0; i < len; ++i) v = v << 8 | d[at + i];
        return v;
    };
    f.srcPort = static_cast<uint16_t>(n(4, 2));
    f.dstPort = static_cast<uint16_t>(n(6, 2));
    f.vlan = static_cast<uint16_t>(n(8, 2) & 0x0FFF);
    f.ingress = static_cast<uint32_t>(n(10, 4));
    std::memcpy(f.src, d + 14, 16);
    std::memcpy(f.dst, d + 30, 16);
    if (f.ipver == 4) std::memset(f.src + 4, 0, 12), std::memset(f.dst + 4, 0, 12);
    f.octets = n(46, 8);
    f.packets = n(54, 8);
    f.startMs = n(62, 8);
    f.endMs = n(70, 8);
    return f;
}

void Encoder(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const int mtu = (data[0] << 8 | data[1]) % 2000;
    data += 2, size -= 2;
    std::vector<IpfixFlow> in;
    for (; size >= kRecordBytes; data += kRecordBytes, size -= kRecordBytes)
        in.push_back(FlowOf(data));
    std::vector<uint8_t> buf(static_cast<size_t>(mtu));
    // The templates as a collector holds them from an earlier message, for
    // messages too small to carry them.
    IpfixTemplates known;
    uint8_t t[IPFIX_MINMESSAGE];
    IpfixWriter tw(t, sizeof t, 9);
    tw.Begin(1, 0);
    tw.Templates();
    IpfixReadMessage(t, static_cast<size_t>(tw.Finish()), known);
    size_t next = 0;
    uint32_t sequence = 0;
    for (int message = 0; next < in.size() || message == 0; ++message) {
        IpfixWriter w(buf.data(), mtu, 9);
        w.Begin(1, sequence);
        w.Templates();
        while (next < in.size() && w.Add(in[next])) ++next;
        const int len = w.Finish();
        if (len > mtu) std::abort();
        if (w.Records() == 0) return;  // a message too small for any record
        const IpfixRead r = IpfixReadMessage(buf.data(), static_cast<size_t>(len), known);
        if (!r.fault.empty() || r.sequence != sequence ||
            r.flows.size() != static_cast<size_t>(w.Records()))
            std::abort();
        for (size_t i = 0; i < r.flows.size(); ++i)
            if (!IpfixSameFlow(r.flows[i], in[next - r.flows.size() + i])) std::abort();
        sequence += static_cast<uint32_t>(w.Records());
    }
}

void Count(const IpfixFlow&, void* ctx)
{
    ++*static_cast<int*>(ctx);
}

void Frames(const uint8_t* data, size_t size)
{
    static IpFlowTable table;
    static int ended = 0;
    static const bool ready = table.Init(3, 15000, 60000, Count, &ended);
    if (!ready) std::abort();
    uint64_t now = 1700000000000ull;
    while (size >= 2) {
        size_t len = static_cast<size_t>(data[0] << 8 | data[1]) % 1600;
        data += 2, size -= 2;
        if (len > size) len = size;
        // In a buffer of exactly its size, so any read past it is caught.
        std::vector<uint8_t> frame(data, data + len);
        data += len, size -= len;
        const DpuFrame f(frame.data(), static_cast<int>(frame.size()));
        IpFlowFrame fr;
        if (IpFlowOf(f, ProtoWalk(f), static_cast<int>(len & 3), &fr)) table.Count(fr, now);
        now += len * 97;
        if (table.Active() > table.Room()) std::abort();
    }
    table.Expire(now);
    table.Flush(IpfixEndReason::Forced);
    if (table.Active() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        Frames(data + 1, size - 1);
    else
        Encoder(data + 1, size - 1);
    return 0;
}
