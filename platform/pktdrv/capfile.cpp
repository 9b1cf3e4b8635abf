// Capture files through libpcap. libpcap reads its file through a stdio
// stream and keeps no read-ahead of its own, so a frame is found again by
// setting the stream to the place its record started.
//
// A pcapng file is read in sections (each begins with a section header
// block), and its packet blocks name their interface by its number among the
// interface blocks of their section before them. libpcap holds the interfaces
// of the section it read last only. So a frame is found again at its own
// packet block (not at the interface or section blocks read before it, which
// would add their interfaces a second time, under other numbers), and a frame
// of another section is read once libpcap has read that section's header and
// interfaces again: from the section's start (the first section's by opening
// the file again) through the last frame read in order after an interface
// block of it (usually its first frame).
#include "platform/pktdrv/capfile.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSectionBlock = 0x0A0D0D0A;
constexpr uint32_t kInterfaceBlock = 1;
constexpr uint32_t kByteOrder = 0x1A2B3C4D;

// A section of a pcapng file: where its header block starts, and where libpcap
// has read all of its interfaces that frames read so far refer to.
struct Section {
    uint64_t start;
    uint64_t primed;
};

}  // namespace

struct CapFile {
    pcap_t* pcap = nullptr;
    FILE* stream = nullptr;
    uint64_t next = 0;       // where the next unread record starts
    bool reposition = true;  // the stream is not at next (after a read elsewhere or the end)
    // pcapng: the sections met so far, the one libpcap holds now (-1: not
    // known, after a read that failed), and the byte order of the last one.
    bool ng = false;
    std::vector<Section> sections;
    int held = -1;
    bool swapped = false;
    std::string path;  // to open the file again for its first section
};

namespace {

uint32_t Word(const uint8_t* p, bool swapped)
{
    const uint32_t le =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return swapped ? __builtin_bswap32(le) : le;
}

// One block's type and length at offset at; false where none can be read.
bool BlockAt(const CapFile* f, uint64_t at, uint32_t* type, uint32_t* length, bool* swapped)
{
    uint8_t head[12];
    if (pread(fileno(f->stream), head, sizeof head, off_t(at)) != ssize_t(sizeof head))
        return false;
    *type = Word(head, false);
    if (*type == kSectionBlock)
        *swapped = Word(head + 8, false) != kByteOrder;
    else
        *type = Word(head, *swapped);
    *length = Word(head + 4, *swapped);
    return *length >= 12;
}

// The blocks libpcap read from start to end for one frame, walked by their
// lengths: a section header starts a section, an interface block makes the
// frame one through which the section's interfaces are read again. Gives
// where the packet block, the last one, starts.
uint64_t WalkBlocks(CapFile* f, uint64_t start, uint64_t end)
{
    uint64_t at = start;
    bool interfaces = false;
    uint32_t type = 0, length = 0;
    while (BlockAt(f, at, &type, &length, &f->swapped) && length < end - at) {
        if (type == kSectionBlock && f->sections.back().start != at)
            f->sections.push_back({at, end});
        interfaces |= type == kSectionBlock || type == kInterfaceBlock;
        at += length;
    }
    if (interfaces) f->sections.back().primed = end;
    return at;
}

// Whether the whole blocks from start to end (a read that found no frame)
// hold a section header or an interface, which libpcap has taken in.
bool TookInterfaces(const CapFile* f, uint64_t start, uint64_t end)
{
    bool swapped = f->swapped;
    uint32_t type = 0, length = 0;
    for (uint64_t at = start; BlockAt(f, at, &type, &length, &swapped) && length <= end - at;
         at += length)
        if (type == kSectionBlock || type == kInterfaceBlock) return true;
    return false;
}

// The section that holds offset.
int SectionOf(const CapFile* f, uint64_t offset)
{
    int k = 0;
    while (k + 1 < int(f->sections.size()) && f->sections[size_t(k) + 1].start <= offset) ++k;
    return k;
}

pcap_t* OpenPcap(const char* path, char* err)
{
    return pcap_open_offline_with_tstamp_precision(path, PCAP_TSTAMP_PRECISION_MICRO, err);
}

// Has libpcap hold the interfaces of section k: reads it again from its start
// through the frame after its last interface block read so far. The first
// section is read as opening the file reads it (libpcap takes a section
// header there that it would refuse between frames).
bool Hold(CapFile* f, int k)
{
    if (!f->ng || f->held == k) return true;
    f->held = -1;
    const Section& s = f->sections[size_t(k)];
    if (k == 0) {
        char err[PCAP_ERRBUF_SIZE];
        pcap_t* p = OpenPcap(f->path.c_str(), err);
        if (!p) return false;
        pcap_close(f->pcap);
        f->pcap = p;
        f->stream = pcap_file(p);
    } else if (std::fseek(f->stream, long(s.start), SEEK_SET) != 0) {
        return false;
    }
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    for (long at; (at = std::ftell(f->stream)) >= 0 && uint64_t(at) < s.primed;)
        if (pcap_next_ex(f->pcap, &h, &data) != 1) return false;
    f->held = k;
    return true;
}

// Nanosecond files give their time stamps in nanoseconds. A damaged or
// crafted file can give any seconds at all: they are held within what a
// count of microseconds can hold.
int64_t Usec(const CapFile* f, const pcap_pkthdr* h)
{
    constexpr int64_t kMaxSec = INT64_MAX / 1000000 - 1;
    const int64_t frac = h->ts.tv_usec;
    const bool nano = pcap_get_tstamp_precision(f->pcap) == PCAP_TSTAMP_PRECISION_NANO;
    const int64_t sec = std::clamp<int64_t>(h->ts.tv_sec, -kMaxSec, kMaxSec);
    return sec * 1000000 + (nano ? frac / 1000 : frac);
}

void Fill(const CapFile* f, const pcap_pkthdr* h, const u_char* data, uint64_t at, CapFrame* out)
{
    out->offset = at;
    out->usec = Usec(f, h);
    out->caplen = h->caplen;
    out->length = h->len;
    out->data = data;
}

}  // namespace

bool CapFileIs(const char* path)
{
    FILE* in = std::fopen(path, "rb");
    if (!in) return false;
    uint8_t m[4] = {};
    const bool got = std::fread(m, 1, 4, in) == 4;
    std::fclose(in);
    if (!got) return false;
    const uint32_t be = uint32_t(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
    const uint32_t le = uint32_t(m[3]) << 24 | m[2] << 16 | m[1] << 8 | m[0];
    for (uint32_t v : {be, le})
        if (v == 0xA1B2C3D4 || v == 0xA1B23C4D) return true;  // pcap, microseconds or nanoseconds
    return be == 0x0A0D0D0A;                                  // pcapng section header
}

CapFile* CapFileOpen(const char* path, char* err, size_t errlen)
{
    char perr[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = OpenPcap(path, perr);
    if (!p) {
        std::snprintf(err, errlen, "%s", perr);
        return nullptr;
    }
    auto* f = new CapFile;
    f->pcap = p;
    f->stream = pcap_file(p);
    const long at = f->stream ? std::ftell(f->stream) : -1;
    if (at < 0) {
        std::snprintf(err, errlen, "can't read the file's position");
        CapFileClose(f);
        return nullptr;
    }
    f->next = uint64_t(at);
    f->reposition = false;
    // libpcap has read the first section's header and its first interface.
    uint8_t head[12];
    if (pread(fileno(f->stream), head, sizeof head, 0) == ssize_t(sizeof head) &&
        Word(head, false) == kSectionBlock) {
        f->ng = true;
        f->path = path;
        f->swapped = Word(head + 8, false) != kByteOrder;
        f->sections.push_back({0, f->next});
        f->held = 0;
    }
    return f;
}

void CapFileClose(CapFile* f)
{
    if (!f) return;
    pcap_close(f->pcap);
    delete f;
}

int CapFileLinkType(const CapFile* f)
{
    return pcap_datalink(f->pcap);
}

const char* CapFileLinkName(const CapFile* f)
{
    const char* name = pcap_datalink_val_to_name(pcap_datalink(f->pcap));
    if (name) return name;
    static thread_local char unnamed[32];
    std::snprintf(unnamed, sizeof unnamed, "LINKTYPE_%d", pcap_datalink(f->pcap));
    return unnamed;
}

int CapFileNext(CapFile* f, CapFrame* out, char* err, size_t errlen)
{
    if (f->reposition) {
        // Read on in the last section, with its interfaces.
        if (f->ng && !Hold(f, int(f->sections.size()) - 1)) {
            std::snprintf(err, errlen, "can't read the file's last section again");
            return -1;
        }
        // Also forgets an end of file seen before: the file may have grown.
        if (std::fseek(f->stream, long(f->next), SEEK_SET) != 0) return 0;
        f->reposition = false;
    }
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    const int r = pcap_next_ex(f->pcap, &h, &data);
    if (r == 1) {
        const long at = std::ftell(f->stream);
        if (at >= 0) {
            const uint64_t start = f->ng ? WalkBlocks(f, f->next, uint64_t(at)) : f->next;
            f->held = int(f->sections.size()) - 1;
            Fill(f, h, data, start, out);
            f->next = uint64_t(at);
            return 1;
        }
        f->reposition = true;
        f->held = -1;
        return -1;
    }
    // The end, or a record not all there: read it again from its start next
    // time. libpcap may have taken in interfaces or a section on the way:
    // then it reads the last section again before that.
    f->reposition = true;
    const long end = std::ftell(f->stream);
    if (f->ng && (end < 0 || TookInterfaces(f, f->next, uint64_t(end)))) f->held = -1;
    if (r == PCAP_ERROR_BREAK || r == 0) return 0;
    const char* why = pcap_geterr(f->pcap);
    // A record cut short at the end is not written yet, or was cut by a crash.
    if (std::strstr(why, "truncated")) return 0;
    std::snprintf(err, errlen, "%s", why);
    return -1;
}

int CapFileReadAt(CapFile* f, uint64_t offset, CapFrame* out)
{
    f->reposition = true;
    if (f->ng && !Hold(f, SectionOf(f, offset))) return -1;
    if (std::fseek(f->stream, long(offset), SEEK_SET) != 0) return -1;
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    if (pcap_next_ex(f->pcap, &h, &data) != 1) {
        f->held = -1;
        return -1;
    }
    Fill(f, h, data, offset, out);
    return 1;
}
