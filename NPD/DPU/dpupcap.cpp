// Capture file formats: the dump format's records through dpudump, pcap and
// pcapng records encoded little-endian, field by field, into the caller's buffers.
#include "NPD/DPU/dpupcap.h"

#include <strings.h>

#include <cstring>

#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpuframe.h"

namespace {

// Encodes captured frames as records of three file formats and finds the whole records in bytes
// already encoded. Each format is a table of functions that DpuFormatFor picks by file name;
// DpuFormatCreate writes the header, and each frame's bytes then go between the head and tail that
// the frame function encodes. The pcap and pcapng encoders keep no state between calls, so header,
// frames and trailer need the same set of used devices, or pcapng interface ids stop matching.
constexpr uint32_t PCAP_MAGIC = 0xA1B2C3D4;  // microsecond stamps
constexpr uint16_t LINKTYPE_ETHERNET = 1;
constexpr size_t PCAP_RECHEAD = 16;

constexpr uint32_t NG_SHB = 0x0A0D0D0A;
constexpr uint32_t NG_IDB = 1;
constexpr uint32_t NG_ISB = 5;
constexpr uint32_t NG_EPB = 6;
constexpr uint32_t NG_BOM = 0x1A2B3C4D;
constexpr uint16_t OPT_END = 0;
constexpr uint16_t SHB_USERAPPL = 4;
constexpr uint16_t IF_NAME = 2;
constexpr uint16_t EPB_FLAGS = 2;
constexpr uint16_t ISB_IFRECV = 4;
constexpr uint16_t ISB_IFDROP = 5;
constexpr size_t NG_EPBHEAD = 28;  // type, length, interface, stamp, lengths
constexpr size_t NG_EPBTAIL = 16;  // the flags option, the end of options, length
constexpr char UserAppl[] = "Kestrova";

// The outer modulo turns 4 into 0 for aligned lengths: 5 gives 3, 8 gives 0.
size_t Pad4(size_t n)
{
    return (4 - n % 4) % 4;
}

// Appends little-endian values whatever the host's byte order; n is both the bytes written and the
// next position. The buffer must hold the longest output of its encoder.
struct Out {
    uint8_t* p;
    size_t n = 0;
    void u8(uint8_t v) { p[n++] = v; }
    void le16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void le32(uint32_t v)
    {
        le16(static_cast<uint16_t>(v));
        le16(static_cast<uint16_t>(v >> 16));
    }
    void le64(uint64_t v)
    {
        le32(static_cast<uint32_t>(v));
        le32(static_cast<uint32_t>(v >> 32));
    }
    void zeros(size_t k)
    {
        std::memset(p + n, 0, k);
        n += k;
    }
    // An option: code, length, value padded to 32 bits.
    void option(uint16_t code, const void* value, size_t len)
    {
        le16(code);
        // The length field leaves out the padding: a 10-byte name is stored as length 10 and
        // followed by 2 zeros.
        le16(static_cast<uint16_t>(len));
        std::memcpy(p + n, value, len);
        n += len;
        zeros(Pad4(len));
    }
    void option64(uint16_t code, uint64_t v)
    {
        le16(code);
        le16(8);
        le64(v);
    }
    // Closes the block begun at start: its length in its second word and last.
    void endBlock(size_t start)
    {
        // The 4 added bytes are the closing length, not yet written: NgHeader's section block has
        // 40 bytes here and gets 44.
        const uint32_t total = static_cast<uint32_t>(n - start + 4);
        le32(total);
        Out at{p + start + 4};
        at.le32(total);
    }
};

uint32_t Le32(const uint8_t* p)
{
    // Bytes promote to int, so the top one is cast first: shifting 0x80 or more by 24 would reach
    // the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Whole records of a run that each say their length: len(p) of the record at
// p (given its first head bytes), frames those of which isFrame(p).
template <size_t head, typename Len, typename IsFrame>
size_t Whole(const uint8_t* p, size_t n, size_t done, uint32_t* records, Len len, IsFrame isFrame)
{
    size_t off = 0;
    uint32_t count = 0;
    while (off + head <= n) {
        const size_t k = len(p + off);
        // A length below the head size, zero included, would stall or derail the walk, so it ends
        // here; so does a record reaching past done, even if its head is readable within n.
        if (k < head || off + k > done) break;
        count += isFrame(p + off);
        off += k;
    }
    if (records) *records = count;
    return off;
}

uint32_t Seconds(int64_t usec)
{
    return static_cast<uint32_t>(usec / 1000000);
}
uint32_t Micros(int64_t usec)
{
    return static_cast<uint32_t>(usec % 1000000);
}

// The dump format, as dpudump writes it.
size_t DumpHeader(uint8_t* out, const DpuPcapDevices&)
{
    DpuDumpNewHeader(out);
    return DPU_HEADERSIZE;
}
size_t DumpCost(size_t length, bool origin)
{
    return length + DPU_FRAMEEXTRA + (origin ? DPU_ORIGINSIZE : 0);
}
size_t DumpOrigin(uint8_t* out, const DpuDumpOrigin& o)
{
    DpuDumpOriginImage(out, o);
    return DPU_ORIGINSIZE;
}
size_t DumpFrame(uint8_t* head, uint8_t*, size_t* tailLen, const _DPBUF& b, int64_t,
                 const DpuPcapDevices&)
{
    DpuDumpFrameHead(head, &b);
    *tailLen = 0;
    return DPU_FRAMEEXTRA;
}
size_t NoTrailer(uint8_t*, int64_t, const DpuPcapDevices&)
{
    return 0;
}
size_t NoOrigin(uint8_t*, const DpuDumpOrigin&)
{
    return 0;
}
size_t DumpWhole(const uint8_t* p, size_t n, size_t done, uint32_t* records)
{
    return DpuDumpWholeRecords(p, n, done, records);
}

// Classic pcap.
size_t PcapHeader(uint8_t* out, const DpuPcapDevices&)
{
    Out o{out};
    o.le32(PCAP_MAGIC);
    o.le16(2);
    o.le16(4);
    o.le32(0);  // time zone: stamps are UTC
    o.le32(0);  // accuracy
    o.le32(DPU_PCAP_SNAPLEN);
    o.le32(LINKTYPE_ETHERNET);
    return o.n;
}
size_t PcapCost(size_t length, bool)
{
    return PCAP_RECHEAD + length;
}
size_t PcapFrame(uint8_t* head, uint8_t*, size_t* tailLen, const _DPBUF& b, int64_t usec,
                 const DpuPcapDevices&)
{
    Out o{head};
    o.le32(Seconds(usec));
    o.le32(Micros(usec));
    o.le32(b.Length);
    o.le32(b.Length);
    *tailLen = 0;
    return o.n;
}
size_t PcapWhole(const uint8_t* p, size_t n, size_t done, uint32_t* records)
{
    // The captured length sits at offset 8, behind the two stamp words; 60 there makes a record of
    // 76 bytes.
    return Whole<PCAP_RECHEAD>(
        p, n, done, records, [](const uint8_t* r) { return PCAP_RECHEAD + Le32(r + 8); },
        [](const uint8_t*) { return true; });
}

// pcapng: the interface id of a device is its place among those in use.
int InterfaceId(const DpuPcapDevices& devs, int dev)
{
    // With devices 0 and 2 in use, device 2 gets id 1. This has to follow the order of NgHeader's
    // interface blocks, since readers number those by position.
    int id = 0;
    for (int k = 0; k < dev && k < DPU_PCAP_DEVICES; ++k) id += devs.dev[k].used;
    return id;
}

size_t NgHeader(uint8_t* out, const DpuPcapDevices& devs)
{
    Out o{out};
    o.le32(NG_SHB);
    o.le32(0);
    o.le32(NG_BOM);
    o.le16(1);
    o.le16(0);
    o.le64(~uint64_t{0});  // section length not given
    o.option(SHB_USERAPPL, UserAppl, sizeof UserAppl - 1);
    o.le32(OPT_END);
    o.endBlock(0);
    for (const DpuPcapDevice& d : devs.dev) {
        if (!d.used) continue;
        const size_t start = o.n;
        o.le32(NG_IDB);
        o.le32(0);
        o.le16(LINKTYPE_ETHERNET);
        o.le16(0);
        o.le32(DPU_PCAP_SNAPLEN);
        const size_t len = strnlen(d.name, sizeof d.name);
        if (len > 0) o.option(IF_NAME, d.name, len);
        // No time resolution option is written, so readers take pcapng's default of microseconds,
        // the unit of the stamps in NgFrame and NgTrailer.
        o.le32(OPT_END);
        o.endBlock(start);
    }
    return o.n;
}
size_t NgCost(size_t length, bool)
{
    // A 61-byte frame costs 28 + 61 + 3 + 16 = 108 bytes. NgFrame stores this sum as the block
    // length, so it must match head, frame and tail exactly.
    return NG_EPBHEAD + length + Pad4(length) + NG_EPBTAIL;
}
size_t NgFrame(uint8_t* head, uint8_t* tail, size_t* tailLen, const _DPBUF& b, int64_t usec,
               const DpuPcapDevices& devs)
{
    // A device number outside the table is booked to slot 0, which keeps the direction lookup in
    // range.
    const int dev = b.Device >= 0 && b.Device < DPU_PCAP_DEVICES ? b.Device : 0;
    const uint64_t stamp = usec > 0 ? static_cast<uint64_t>(usec) : 0;
    const uint32_t total = static_cast<uint32_t>(NgCost(b.Length, false));
    Out h{head};
    h.le32(NG_EPB);
    h.le32(total);
    h.le32(static_cast<uint32_t>(InterfaceId(devs, dev)));
    // pcapng wants the high word of the stamp first, though each word is little-endian; le64 would
    // swap them.
    h.le32(static_cast<uint32_t>(stamp >> 32));
    h.le32(static_cast<uint32_t>(stamp));
    h.le32(b.Length);
    h.le32(b.Length);
    Out t{tail};
    // The frame's bytes go between head and tail, so their padding has to open the tail.
    t.zeros(Pad4(b.Length));
    const uint32_t flags = DpuPcapDirection(devs.dev[dev], b.pData, b.Length);
    t.le16(EPB_FLAGS);
    t.le16(4);
    t.le32(flags);
    t.le32(OPT_END);
    t.le32(total);
    *tailLen = t.n;
    return h.n;
}
size_t NgTrailer(uint8_t* out, int64_t usec, const DpuPcapDevices& devs)
{
    // Each used device adds 52 bytes, 208 for four, within DPU_TRAILER_MAX; added options must
    // keep to that limit.
    Out o{out};
    const uint64_t stamp = usec > 0 ? static_cast<uint64_t>(usec) : 0;
    for (int k = 0; k < DPU_PCAP_DEVICES; ++k) {
        const DpuPcapDevice& d = devs.dev[k];
        if (!d.used) continue;
        const size_t start = o.n;
        o.le32(NG_ISB);
        o.le32(0);
        o.le32(static_cast<uint32_t>(InterfaceId(devs, k)));
        o.le32(static_cast<uint32_t>(stamp >> 32));
        o.le32(static_cast<uint32_t>(stamp));
        o.option64(ISB_IFRECV, d.received);
        o.option64(ISB_IFDROP, d.dropped);
        o.le32(OPT_END);
        o.endBlock(start);
    }
    return o.n;
}
size_t NgWhole(const uint8_t* p, size_t n, size_t done, uint32_t* records)
{
    // Blocks of other types are stepped over by their length but not counted as frames.
    return Whole<8>(
        p, n, done, records, [](const uint8_t* r) { return size_t{Le32(r + 4)}; },
        [](const uint8_t* r) { return Le32(r) == NG_EPB; });
}

constexpr DpuFileFormat Dump{"dump",    DumpHeader, DumpCost, DumpOrigin,
                             DumpFrame, NoTrailer,  DumpWhole};
constexpr DpuFileFormat Pcap{"pcap",    PcapHeader, PcapCost, NoOrigin,
                             PcapFrame, NoTrailer,  PcapWhole};
constexpr DpuFileFormat Pcapng{"pcapng", NgHeader, NgCost, NoOrigin, NgFrame, NgTrailer, NgWhole};

bool EndsWith(const char* path, const char* ext)
{
    const size_t n = std::strlen(path), k = std::strlen(ext);
    // At least one character must precede the extension: ".pcap" alone is no match.
    return n > k && strcasecmp(path + n - k, ext) == 0;
}

}  // namespace

uint8_t DpuPcapDirection(const DpuPcapDevice& d, const uint8_t* frame, size_t length)
{
    if (!d.byAddress) return d.direction;
    // Bytes 6 to 11 of an Ethernet frame are the source address; if they can't be had, the
    // direction stays unknown.
    const uint8_t* source = DpuFrame(frame, static_cast<int>(length)).bytes(6, 6);
    if (source == nullptr) return DPU_DIR_UNKNOWN;
    return std::memcmp(source, d.address, sizeof d.address) == 0 ? DPU_DIR_OUT : DPU_DIR_IN;
}

const DpuFileFormat& DpuFormatFor(const char* path)
{
    if (path != nullptr && EndsWith(path, ".pcap")) return Pcap;
    if (path != nullptr && EndsWith(path, ".pcapng")) return Pcapng;
    return Dump;
}

int DpuFormatCreate(const DpuFileFormat& f, const char* path, const DpuPcapDevices& devs,
                    off_t* size, int* err)
{
    uint8_t header[DPU_FILEHEAD_MAX];
    const size_t n = f.header(header, devs);
    return DpuCreateOutput(path, false, header, n, size, err);
}
