// Capture file formats: the choice by name, each format's records against
// its own record scan, the frames' direction, and pcap and pcapng files read
// back by libpcap.
#include "NPD/DPU/dpupcap.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NPD/DP/dpbuf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Device 0 in TwoDevices gets this as its address, so a frame from Own counts as sent and one from
// Other as received. The two differ in the last byte alone, so a comparison must cover all six.
constexpr uint8_t Own[6] = {0x02, 0, 0, 0x77, 0, 0x01};
constexpr uint8_t Other[6] = {0x02, 0, 0, 0x77, 0, 0x02};

Bytes Frame(size_t length, const uint8_t* source = Other)
{
    Bytes f(length);
    // The value depends on position and length, so a shifted or swapped frame does not compare
    // equal. Frame(3) gives 3, 10, 17.
    for (size_t k = 0; k < length; ++k) f[k] = static_cast<uint8_t>(k * 7 + length);
    // The source address takes bytes 6 to 11. A shorter frame has no room for it and keeps the
    // plain pattern.
    if (length >= 12) std::memcpy(f.data() + 6, source, 6);
    return f;
}

DpuPcapDevices TwoDevices()
{
    DpuPcapDevices devs;
    devs.dev[0].used = true;
    std::snprintf(devs.dev[0].name, sizeof devs.dev[0].name, "live:veth0");
    devs.dev[0].byAddress = true;
    std::memcpy(devs.dev[0].address, Own, 6);
    devs.dev[2].used = true;  // slot 1 free: slot 2 is interface 1
    std::snprintf(devs.dev[2].name, sizeof devs.dev[2].name, "file:live.pcap");
    devs.dev[2].received = 7;
    devs.dev[2].dropped = 2;
    return devs;
}

struct Written {
    Bytes file;                  // header, records, trailer
    std::vector<size_t> starts;  // where each frame's record (with its origin) starts
    size_t trailerAt = 0;
};

// The file a capture would write of frames (device, length, time of day).
struct In {
    // Slot in DpuPcapDevices::dev, not the interface number in the file: slot 2 is written as
    // interface 1.
    int16_t device;
    size_t length;
    int64_t usec;
};
// The lengths leave 0, 0, 1, 2 and 3 when divided by 4, so each size of padding to a 4-byte
// boundary occurs, as does an empty frame. The stamp ending in 1999999 is one microsecond short of
// a full second, which shows up errors in splitting seconds from microseconds.
const In Frames[] = {{0, 60, 1700000000000001},
                     {2, 0, 1700000000500000},
                     {0, 1, 1700000001999999},
                     {2, 1514, 1700000002000000},
                     {0, 3, 1700000003000000}};

// Builds the file in memory through the format's own functions: header, then origin (first frame
// only), head, data and tail for each frame, then the trailer. On the way it checks that heads and
// tails fit their buffers and that cost() foretells the exact size.
Written Write(const DpuFileFormat& f, const DpuPcapDevices& devs)
{
    Written w;
    uint8_t buf[DPU_FILEHEAD_MAX];
    // header() fills buf and returns the length used. It runs while the arguments are evaluated,
    // so the bytes are there when assign copies them.
    w.file.assign(buf, buf + f.header(buf, devs));
    bool origin = true;
    for (const In& in : Frames) {
        // Taken before the origin is written, so starts[0] is also the length of the file header.
        w.starts.push_back(w.file.size());
        const size_t before = w.file.size();
        uint8_t head[DPU_RECHEAD_MAX], tail[DPU_RECTAIL_MAX];
        if (origin) {
            const size_t n = f.origin(head, DpuDumpOrigin{in.usec, 1000});
            w.file.insert(w.file.end(), head, head + n);
        }
        Bytes data = Frame(in.length);
        _DPBUF b{};
        b.Device = in.device;
        // The origin pairs clock value 1000 with the first frame's time of day, so the clock must
        // advance from there by the same microseconds. The second frame comes 499999 later and
        // gets 500999.
        b.Time = static_cast<uint32_t>(1000 + (in.usec - Frames[0].usec));
        b.Length = static_cast<uint16_t>(in.length);
        b.pData = data.data();
        size_t tailLen = 0;
        const size_t headLen = f.frame(head, tail, &tailLen, b, in.usec, devs);
        EXPECT_LE(headLen, DPU_RECHEAD_MAX);
        EXPECT_LE(tailLen, DPU_RECTAIL_MAX);
        w.file.insert(w.file.end(), head, head + headLen);
        w.file.insert(w.file.end(), data.begin(), data.end());
        w.file.insert(w.file.end(), tail, tail + tailLen);
        // cost() must include the origin's bytes when its second argument is true, as they were
        // added after before was taken.
        EXPECT_EQ(w.file.size() - before, f.cost(in.length, origin)) << f.name << " " << in.length;
        origin = false;
    }
    w.trailerAt = w.file.size();
    uint8_t trailer[DPU_TRAILER_MAX];
    w.file.insert(w.file.end(), trailer, trailer + f.trailer(trailer, Frames[4].usec, devs));
    return w;
}

TEST(DpuPcap, TheNameChoosesTheFormat)
{
    // Only the last extension counts, in upper or lower case, and it needs a name in front of it:
    // ".pcap" alone, a suffix after the extension and a null path all give the dump format.
    const struct {
        const char* path;
        const char* format;
    } cases[] = {{"x.pcap", "pcap"},
                 {"dir/X.PCAP", "pcap"},
                 {"x.pcapng", "pcapng"},
                 {"a.b.PcapNg", "pcapng"},
                 {"x.dmp", "dump"},
                 {"-", "dump"},
                 {".pcap", "dump"},
                 {"x.pcap.gz", "dump"},
                 {"pcapng", "dump"},
                 {"x.pcap-00001", "dump"},
                 {"x-00001.pcapng", "pcapng"},
                 {nullptr, "dump"}};
    for (const auto& c : cases)
        EXPECT_STREQ(DpuFormatFor(c.path).name, c.format) << (c.path ? c.path : "NULL");
}

// Every format's scan finds its own records: all of them when all is there,
// those before a cut anywhere inside a record otherwise.
TEST(DpuPcap, RecordsEndWhereTheScanFindsThem)
{
    const DpuPcapDevices devs = TwoDevices();
    for (const char* name : {"x.dmp", "x.pcap", "x.pcapng"}) {
        const DpuFileFormat& f = DpuFormatFor(name);
        const Written w = Write(f, devs);
        const size_t body = w.starts[0];
        const uint8_t* p = w.file.data() + body;
        const size_t n = w.file.size() - body;
        // A value no scan here should return, so a scan that leaves the count unset fails the
        // test.
        uint32_t records = 99;
        uint8_t buf[DPU_RECHEAD_MAX];
        // With nothing cut, the scan must reach the end of the trailer too, yet count the frames
        // alone.
        EXPECT_EQ(f.whole(p, n, n, &records), n) << name;
        EXPECT_EQ(records, std::size(Frames)) << name;
        for (size_t k = 1; k < std::size(Frames); ++k) {
            // starts holds file offsets while the scan begins after the header. In pcap the first
            // record starts at 24 and the second at 24 + 16 + 60 = 100, so the first cut is 76.
            const size_t cut = w.starts[k] - body;
            EXPECT_EQ(f.whole(p, n, cut, &records), cut) << name << " at record " << k;
            EXPECT_EQ(records, k) << name;
            // The dump's clock origin before the first frame is a record of its own.
            const size_t origin = k == 1 ? f.origin(buf, DpuDumpOrigin{}) : 0;
            // One byte less leaves record k - 1 incomplete, so the scan must fall back to where
            // that record starts.
            EXPECT_EQ(f.whole(p, n, cut - 1, &records), w.starts[k - 1] - body + origin) << name;
            EXPECT_EQ(records, k - 1) << name;
        }
    }
}

TEST(DpuPcap, PcapngBlocksAreAlignedAndSayTheirLengthTwice)
{
    const Written w = Write(DpuFormatFor("x.pcapng"), TwoDevices());
    std::vector<uint32_t> types, interfaces, flags;
    size_t off = 0;
    auto le32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, w.file.data() + at, 4);
        return v;
    };
    // The smallest block has 12 bytes: type, length and the length repeated.
    while (off + 12 <= w.file.size()) {
        const uint32_t len = le32(off + 4);
        ASSERT_EQ(len % 4, 0u);
        ASSERT_LE(off + len, w.file.size());
        // The repeated length is the block's last word and lets a reader walk the file backwards.
        EXPECT_EQ(le32(off + len - 4), len);
        types.push_back(le32(off));
        // Type 6 is an enhanced packet block, with its interface number right after the length.
        if (le32(off) == 6) {
            interfaces.push_back(le32(off + 8));
            // Counted from the block's end: length at 4, end of options at 8, flags value at 12,
            // option header at 16. The header's low half is code 2, its high half the size 4.
            EXPECT_EQ(le32(off + len - 16), 0x00040002u);  // the flags option, 4 bytes
            flags.push_back(le32(off + len - 12));
        }
        off += len;
    }
    // Rules out stray bytes after the last block, too few to enter the loop.
    EXPECT_EQ(off, w.file.size());
    // Section, an interface per device in use, the frames, a statistics block per device.
    const std::vector<uint32_t> want = {0x0A0D0D0A, 1, 1, 6, 6, 6, 6, 6, 5, 5};
    EXPECT_EQ(types, want);
    // Device 2 is the second in use; device 0 tells by the source address
    // (the test frames' is not its own: received), device 2 knows nothing.
    EXPECT_EQ(interfaces, (std::vector<uint32_t>{0, 1, 0, 1, 0}));
    // The frames of 1 and 3 bytes end before the source address, so even device 0 cannot tell
    // their direction.
    EXPECT_EQ(flags, (std::vector<uint32_t>{DPU_DIR_IN, 0, DPU_DIR_UNKNOWN, 0, DPU_DIR_UNKNOWN}));
}

TEST(DpuPcap, DirectionIsTheDriversOrTheSourceAddresss)
{
    DpuPcapDevice in, out, both, replay;
    in.direction = DPU_DIR_IN;
    out.direction = DPU_DIR_OUT;
    both.byAddress = true;
    std::memcpy(both.address, Own, 6);
    // The runt is one byte short of a full source address, so it must stay unknown although it was
    // asked to carry Own.
    const Bytes mine = Frame(60, Own), theirs = Frame(60, Other), runt = Frame(11, Own);
    const struct {
        const DpuPcapDevice* dev;
        const Bytes* frame;
        uint8_t want;
    } cases[] = {{&in, &mine, DPU_DIR_IN},        {&out, &theirs, DPU_DIR_OUT},
                 {&both, &mine, DPU_DIR_OUT},     {&both, &theirs, DPU_DIR_IN},
                 {&both, &runt, DPU_DIR_UNKNOWN}, {&replay, &mine, DPU_DIR_UNKNOWN}};
    for (const auto& c : cases)
        EXPECT_EQ(DpuPcapDirection(*c.dev, c.frame->data(), c.frame->size()), c.want) << &c - cases;
}

// libpcap reads both formats frame for frame: bytes, lengths, stamps.
TEST(DpuPcap, LibpcapReadsWhatIsWritten)
{
    const DpuPcapDevices devs = TwoDevices();
    for (const char* name : {"x.pcap", "x.pcapng"}) {
        const Written w = Write(DpuFormatFor(name), devs);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(w.file.data(), 1, w.file.size(), file), w.file.size());
        // The stream stands at its end after writing, and C requires a repositioning between a
        // write and a read.
        std::rewind(file);
        char err[PCAP_ERRBUF_SIZE];
        // On success the handle takes over the stream, so pcap_close below also closes it, and
        // with that the temporary file goes.
        pcap_t* p = pcap_fopen_offline(file, err);
        ASSERT_NE(p, nullptr) << name << ": " << err;
        EXPECT_EQ(pcap_datalink(p), DLT_EN10MB);
        pcap_pkthdr* h = nullptr;
        const u_char* bytes = nullptr;
        for (const In& in : Frames) {
            ASSERT_EQ(pcap_next_ex(p, &h, &bytes), 1) << name;
            EXPECT_EQ(h->ts.tv_sec * 1000000 + h->ts.tv_usec, in.usec) << name;
            EXPECT_EQ(h->caplen, in.length);
            EXPECT_EQ(h->len, in.length);
            // libpcap's buffer is valid only until the next read, so the bytes are copied and
            // compared inside the loop.
            EXPECT_EQ(Bytes(bytes, bytes + h->caplen), Frame(in.length)) << name;
        }
        // This code means the end of the file, whereas a damaged block would give PCAP_ERROR. The
        // pcapng statistics blocks must therefore be passed over without showing up as frames.
        EXPECT_EQ(pcap_next_ex(p, &h, &bytes), PCAP_ERROR_BREAK) << name << ": " << pcap_geterr(p);
        pcap_close(p);
    }
}

}  // namespace
