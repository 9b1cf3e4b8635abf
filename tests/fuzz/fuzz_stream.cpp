// Fuzz target of stream reassembly: the input is a conversation, a run of
// records (direction and TCP flags in one byte, sequence number in four,
// payload length in one, then the payload), fed to a TCP and a UDP stream
// whose bound is small enough to be reached. Every piece's bytes are read,
// so a piece that points outside what the stream keeps is caught.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "NPD/PROTO/protostream.h"

namespace {

// Reads every piece and holds it against what the stream kept.
void Check(Stream& s)
{
    int64_t shown = 0;
    unsigned sum = 0;
    for (const StreamPiece& p : s.Pieces()) {
        if (p.n <= 0 || p.dir > 1) std::abort();
        if (p.kind != StreamKind::Bytes) continue;
        for (int64_t i = 0; i < p.n; i++) sum += p.data[i];
        shown += p.n;
    }
    if (size_t(shown) > s.kept() || s.kept() > 4096) std::abort();
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Stream tcp(true, 4096), udp(false, 4096);
    int32_t frame = 0;
    for (size_t at = 0; at + 6 <= size; frame++) {
        const uint8_t head = data[at];
        const uint32_t seq = uint32_t(data[at + 1]) << 24 | uint32_t(data[at + 2]) << 16 |
                             uint32_t(data[at + 3]) << 8 | data[at + 4];
        const size_t n = std::min<size_t>(data[at + 5], size - at - 6);
        const uint8_t* payload = data + at + 6;
        tcp.AddSegment(head >> 7, frame, seq, head & (STREAM_SYN | STREAM_FIN), payload, int(n));
        udp.AddDatagram(head >> 7, frame, payload, int(n));
        at += 6 + n;
    }
    Check(tcp);
    Check(udp);
    return 0;
}
