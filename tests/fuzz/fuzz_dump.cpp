// Fuzz target of the dump file reader and writer. The input, read as a dump
// file, is indexed and every frame and every early offset is read into
// buffers no larger than asked for. The input, cut into frames, is written as
// a dump file and must read back frame for frame.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpudump.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// A reopenable name for a memory file.
struct MemFile {
    int fd = -1;
    char path[64] = "";
    explicit MemFile(const char* name)
    {
        fd = memfd_create(name, 0);
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
};

void ReadBack(const uint8_t* data, size_t size)
{
    static MemFile in("fuzz_dump_in");
    if (in.fd < 0 || ftruncate(in.fd, 0) != 0 ||
        pwrite(in.fd, data, size, 0) != static_cast<ssize_t>(size))
        return;
    Check(DpuDumpInit(in.path, DPU_READ) == 0);
    static uint32_t offsets[1000];
    char date[DPU_DATELEN + 1];
    std::memset(date, 'u', sizeof date);
    uint16_t n = DpuDumpCount(offsets, 1000, date);
    Check(n <= 1000);
    Check(date[0] == 'u' || std::memchr(date, '\0', DPU_DATELEN) != nullptr);
    uint16_t room = size > 0 ? static_cast<uint16_t>(data[0] * 6 + 1) : DPU_FRAMEMAX;
    std::vector<uint8_t> buf(room);
    for (uint16_t k = 0; k < n; k++) {
        Check(offsets[k] < size && (k == 0 || offsets[k] > offsets[k - 1]));
        Check(DpuDumpSeek(offsets[k]) == 0);
        _DPBUF rec{};
        uint16_t got = DpuDumpReadFrame(&rec, buf.data(), room);
        Check(got <= room && rec.Length == got && rec.pData == buf.data());
    }
    // Offsets that name no record at all.
    for (uint32_t off = 0; off < 64 && off < size; off++) {
        if (DpuDumpSeek(off) != 0) continue;
        _DPBUF rec{};
        Check(DpuDumpReadFrame(&rec, buf.data(), room) <= room);
    }
    DpuDumpEnd();
    // The whole file record by record: every indexed frame is met, and the
    // walk ends without reading past the buffer.
    Check(DpuDumpInit(in.path, DPU_READ) == 0);
    unsigned frames = 0;
    _DPBUF rec{};
    int16_t r;
    DpuDumpTimes times{};
    while ((r = DpuDumpNext(&rec, buf.data(), room, &times)) == 1) {
        Check(rec.Length <= room);
        ++frames;
    }
    Check(frames >= n);
    Check(std::memchr(times.date, '\0', DPU_DATELEN) != nullptr);
    DpuDumpEnd();
}

void WriteAndRead(const uint8_t* data, size_t size)
{
    // Written as a real file: dump files are never created through a link,
    // and /proc/self/fd names one.
    static const std::string out = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_dump_out." +
               std::to_string(getpid());
    }();
    Check(DpuDumpInit(out.c_str(), DPU_WRITE) == 0);
    std::vector<std::pair<size_t, size_t>> frames;  // start and length in data
    size_t at = 0;
    // A clock origin of any value first: the times read back stay within
    // what the microseconds hold.
    if (size >= 12 && (data[0] & 1)) {
        DpuDumpOrigin o{};
        std::memcpy(&o.usec, data, 8);
        std::memcpy(&o.clock, data + 8, 4);
        Check(DpuDumpWriteOrigin(o) == 0);
        at = 12;
    }
    while (at + 2 <= size && frames.size() < 50) {
        size_t len = (data[at] | data[at + 1] << 8) % 1583;
        at += 2;
        if (len > size - at) len = size - at;
        _DPBUF rec{};
        rec.Device = static_cast<int16_t>(frames.size() % 4);
        rec.Time = static_cast<uint32_t>(at * 2654435761u);
        rec.Length = static_cast<uint16_t>(len);
        rec.pData = const_cast<uint8_t*>(data + at);
        Check(DpuDumpWriteFrame(&rec) == 0);
        frames.emplace_back(at, len);
        at += len;
    }
    Check(DpuDumpEnd() == 0);

    Check(DpuDumpInit(out.c_str(), DPU_READ) == 0);
    static uint32_t offsets[64];
    char date[DPU_DATELEN];
    Check(DpuDumpCount(offsets, 64, date) == frames.size());
    Check(std::strlen(date) == DPU_DATELEN - 1);
    static uint8_t buf[1600];
    for (size_t k = 0; k < frames.size(); k++) {
        Check(DpuDumpSeek(offsets[k]) == 0);
        _DPBUF rec{};
        Check(DpuDumpReadFrame(&rec, buf, sizeof buf) == frames[k].second);
        Check(rec.Device == static_cast<int16_t>(k % 4));
        Check(frames[k].second == 0 ||
              std::memcmp(buf, data + frames[k].first, frames[k].second) == 0);
    }
    DpuDumpEnd();
    Check(DpuDumpInit(out.c_str(), DPU_READ) == 0);
    DpuDumpTimes times{};
    _DPBUF rec{};
    size_t read = 0;
    while (DpuDumpNext(&rec, buf, sizeof buf, &times) == 1) ++read;
    Check(read == frames.size());
    DpuDumpEnd();
    std::remove(out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadBack(data, size);
    WriteAndRead(data, size);
    return 0;
}
