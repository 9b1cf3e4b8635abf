// Capture files through libpcap. libpcap reads its file through a stdio
// stream and keeps no read-ahead of its own, so a frame is found again by
// setting the stream to the place its record started.
#include "platform/pktdrv/capfile.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

struct CapFile {
    pcap_t* pcap = nullptr;
    FILE* stream = nullptr;
    uint64_t next = 0;      // where the next unread record starts
    bool reposition = true; // the stream is not at next (after a read elsewhere or the end)
};

namespace {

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
    return be == 0x0A0D0D0A;                                 // pcapng section header
}

CapFile* CapFileOpen(const char* path, char* err, size_t errlen)
{
    char perr[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = pcap_open_offline_with_tstamp_precision(path, PCAP_TSTAMP_PRECISION_MICRO, perr);
    if (!p) {
        std::snprintf(err, errlen, "%s", perr);
        return nullptr;
    }
    if (pcap_datalink(p) != DLT_EN10MB) {
        std::snprintf(err, errlen, "not a capture of Ethernet frames (link type %s)",
                      pcap_datalink_val_to_name(pcap_datalink(p)));
        pcap_close(p);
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
    return f;
}

void CapFileClose(CapFile* f)
{
    if (!f) return;
    pcap_close(f->pcap);
    delete f;
}

int CapFileNext(CapFile* f, CapFrame* out, char* err, size_t errlen)
{
    if (f->reposition) {
        // Also forgets an end of file seen before: the file may have grown.
        if (std::fseek(f->stream, long(f->next), SEEK_SET) != 0) return 0;
        f->reposition = false;
    }
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    const int r = pcap_next_ex(f->pcap, &h, &data);
    if (r == 1) {
        Fill(f, h, data, f->next, out);
        const long at = std::ftell(f->stream);
        if (at >= 0) {
            f->next = uint64_t(at);
            return 1;
        }
        f->reposition = true;
        return -1;
    }
    // The end, or a record not all there: read it again from its start next time.
    f->reposition = true;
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
    if (std::fseek(f->stream, long(offset), SEEK_SET) != 0) return -1;
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    if (pcap_next_ex(f->pcap, &h, &data) != 1) return -1;
    Fill(f, h, data, offset, out);
    return 1;
}
