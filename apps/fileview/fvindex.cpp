// Frame index of the viewer's file: the place and time of every frame, for
// dump files through the dump module's scan and for pcap and pcapng files
// through the capture file reader.
#include "apps/fileview/fvindex.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpjob.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/PROTO/protonames.h"
#include "apps/fileview/fvint.h"
#include "platform/pktdrv/capfile.h"

namespace {

static_assert(DPU_CLOCKWRAP == 65536ull * CLOCK_TICK_US, "a dump's Time is the dispatcher clock");

// libpcap's DLT_EN10MB, the link type of a dump file's frames.
constexpr int kEthernet = 1;

struct Entry {
    uint64_t offset;
    int64_t usec;  // time of day, microseconds since 1970
};

std::vector<Entry> Frames;
bool Open;
CapFile* Capture;        // NULL for a dump file
char Date[DPU_DATELEN];  // capture file: the first frame's date
char Name[1024];         // the file, to see whether it was begun anew
// Dump file: where the next scan goes on, and its records followed so far
// for the frames' time of day.
uint64_t ScanFrom;
bool Damaged;
DpuDumpTimes Times;
// Capture file: the first frame's time, from which the list's times count.
int64_t FirstUsec;
// Where the file cannot be read further, and why; empty while it can.
char Damage[320];
// While FvIndexMore indexes: the end of its slice, and whether the slice
// ended before the file's end. The file's size at the start and how far the
// index has read it, for the percentage.
DpDeadline* Slice;
bool Paused;
uint64_t FileBytes;
uint64_t ReadBytes;

// Whether the slice FvIndexMore runs in has ended: the frame just indexed is
// the last of this turn.
bool SliceEnded()
{
    if (!Slice || !Slice->Passed()) return false;
    Paused = true;
    return true;
}

void NoteDamage(const char* why)
{
    std::snprintf(Damage, sizeof Damage, "damaged after frame %zu: %s", Frames.size(), why);
}

void Reset()
{
    Frames.clear();
    Open = false;
    Capture = nullptr;
    std::memset(Date, 0, sizeof Date);
    ScanFrom = 0;
    Damaged = false;
    Times = DpuDumpTimes{};
    FirstUsec = 0;
    Damage[0] = 0;
    Slice = nullptr;
    Paused = false;
    FileBytes = 0;
    ReadBytes = 0;
    ProtoNamesReset();
}

// Every frame passes here once as it is indexed: its DNS answers teach the
// names the list shows by R.
bool AddDumpFrame(void*, const DpuFrameAt& f)
{
    ProtoNamesLearn(DpuFrame(f.data, f.caplen));
    Frames.push_back({f.offset, f.usec});
    ReadBytes = f.offset;
    return !SliceEnded();
}

bool GrowDump()
{
    // A capture that began the file anew (it is shorter than what was
    // indexed): the index starts again from the file's start.
    struct stat st {};
    if (stat(Name, &st) == 0 && uint64_t(st.st_size) < ScanFrom) {
        // Opened again: the stream's buffer holds bytes of the old file.
        DpuDumpEnd();
        if (DpuDumpInit(Name, DPU_READ) != 0) {
            Open = false;
            Frames.clear();
            return true;
        }
        Frames.clear();
        ProtoNamesReset();
        Damaged = false;
        Damage[0] = 0;
        Times = DpuDumpTimes{};
        ScanFrom = DpuDumpScan(0, AddDumpFrame, nullptr, &Times, &Damaged);
        if (Damaged) NoteDamage("a record cannot be read");
        return true;
    }
    if (Damaged) return false;
    const size_t before = Frames.size();
    ScanFrom = DpuDumpScan(ScanFrom, AddDumpFrame, nullptr, &Times, &Damaged);
    if (Damaged) {
        char why[64];
        std::snprintf(why, sizeof why, "the record at byte %llu cannot be read",
                      static_cast<unsigned long long>(ScanFrom));
        NoteDamage(why);
        return true;  // the list's frame says so
    }
    return Frames.size() != before;
}

bool GrowCapture()
{
    if (Damage[0]) return false;  // libpcap reads no further
    const size_t before = Frames.size();
    CapFrame f;
    char err[256];
    int r;
    while ((r = CapFileNext(Capture, &f, err, sizeof err)) == 1) {
        if (Frames.empty()) {
            FirstUsec = f.usec;
            DpuDumpFormatDate(f.usec / 1000000, Date);
        }
        // Names are learnt from the DNS answers of Ethernet frames only.
        if (FvIndexEthernet()) ProtoNamesLearn(DpuFrame(f.data, int(f.caplen)));
        Frames.push_back({f.offset, f.usec});
        ReadBytes = f.offset;
        if (SliceEnded()) return true;
    }
    // Every frame before the place is kept; the list's frame says where.
    if (r < 0) {
        NoteDamage(err);
        return true;
    }
    return Frames.size() != before;
}

// The list's time of a capture file frame: microseconds since the first
// frame on the dispatcher clock's wrap, as if it had been captured here.
uint32_t ListTime(int64_t usec)
{
    const int64_t us = usec - FirstUsec;
    return static_cast<uint32_t>(static_cast<uint64_t>(us < 0 ? 0 : us) % DPU_CLOCKWRAP);
}

void FromCapture(const CapFrame& f, _DPBUF* record, uint8_t* data, FvFrameInfo* info)
{
    const uint32_t n = std::min<uint32_t>(f.caplen, FV_FRAMESIZE);
    std::memcpy(data, f.data, n);
    *record = _DPBUF{};
    record->pData = data;
    record->Length = static_cast<uint16_t>(n);
    record->Time = ListTime(f.usec);
    info->length = std::max(f.length, n);
    info->usec = f.usec;
}

struct EachCtx {
    FvEachFn fn;
    void* ctx;
    int32_t k;
    uint8_t* data;
};

bool EachDump(void* ctx, const DpuFrameAt& f)
{
    auto* c = static_cast<EachCtx*>(ctx);
    if (c->k >= static_cast<int32_t>(Frames.size())) return false;
    _DPBUF record{};
    const uint16_t n = std::min<uint16_t>(f.caplen, FV_FRAMESIZE);
    std::memcpy(c->data, f.data, n);
    record.pData = c->data;
    record.Length = n;
    record.Time = f.time;
    // As FvIndexRead gives it: a dump frame is as long as the bytes kept of it.
    const FvFrameInfo info{n, Frames[size_t(c->k)].usec, f.data, f.caplen, f.length};
    if (!c->fn(c->ctx, c->k, record, info)) return false;
    ++c->k;
    return c->k < static_cast<int32_t>(Frames.size());
}

}  // namespace

int16_t FvIndexOpen(const char* name, char* err, size_t errlen)
{
    if (FvIndexBegin(name, err, errlen) != 0) return -1;
    FvIndexGrow();
    return 0;
}

int16_t FvIndexBegin(const char* name, char* err, size_t errlen)
{
    FvIndexClose();
    struct stat st {};
    if (stat(name, &st) == 0) FileBytes = uint64_t(st.st_size);
    if (CapFileIs(name)) {
        Capture = CapFileOpen(name, err, errlen);
        if (!Capture) return -1;
        Open = true;
        return 0;
    }
    std::snprintf(Name, sizeof Name, "%s", name);
    if (DpuDumpInit(name, DPU_READ) != 0) {
        std::snprintf(err, errlen, "%s", std::strerror(errno));
        return -1;
    }
    // An empty file may be a capture's that has only just begun.
    if (DpuDumpSignature(name) < 0) {
        DpuDumpEnd();
        std::snprintf(err, errlen, "not a dump, pcap or pcapng file");
        return -1;
    }
    Open = true;
    return 0;
}

bool FvIndexMore(DpDeadline& deadline)
{
    Slice = &deadline;
    Paused = false;
    FvIndexGrow();
    Slice = nullptr;
    return !Paused;
}

int FvIndexPercent()
{
    return FileBytes ? int(std::min<uint64_t>(ReadBytes * 100 / FileBytes, 100)) : 100;
}

void FvIndexClose()
{
    if (Capture) CapFileClose(Capture);
    if (Open && !Capture) DpuDumpEnd();
    Reset();
    Frames.shrink_to_fit();
}

int32_t FvIndexCount()
{
    return static_cast<int32_t>(Frames.size());
}

int FvIndexLinkType()
{
    return Capture ? CapFileLinkType(Capture) : kEthernet;
}

bool FvIndexEthernet()
{
    return FvIndexLinkType() == kEthernet;
}

const char* FvIndexLinkName()
{
    return Capture ? CapFileLinkName(Capture) : "EN10MB";
}

const char* FvIndexDamage()
{
    return Damage;
}

const char* FvIndexDate()
{
    return Capture ? Date : Times.date;
}

bool FvIndexGrow()
{
    if (!Open) return false;
    return Capture ? GrowCapture() : GrowDump();
}

bool FvIndexRead(int32_t k, _DPBUF* record, uint8_t* data, FvFrameInfo* info)
{
    *record = _DPBUF{};
    record->pData = data;
    *info = FvFrameInfo{};
    if (!Open || k < 0 || k >= FvIndexCount()) return false;
    const Entry& e = Frames[size_t(k)];
    if (Capture) {
        CapFrame f;
        if (CapFileReadAt(Capture, e.offset, &f) != 1) return false;
        FromCapture(f, record, data, info);
        return true;
    }
    if (DpuDumpSeek(e.offset) != 0) return false;
    // The record's Length as written: the frame may be longer than the buffer.
    _DPBUF whole{};
    DpuDumpReadFrame(&whole, data, FV_FRAMESIZE);
    *record = whole;
    info->usec = e.usec;
    info->length = record->Length;
    return true;
}

int32_t FvIndexEach(int32_t from, FvEachFn fn, void* ctx)
{
    const int32_t count = FvIndexCount();
    if (!Open || from < 0 || from >= count) return count;
    static uint8_t data[FV_FRAMESIZE];
    if (!Capture) {
        EachCtx c{fn, ctx, from, data};
        DpuDumpScan(Frames[size_t(from)].offset, EachDump, &c, nullptr, nullptr);
        return c.k;
    }
    CapFrame f;
    for (int32_t k = from; k < count; k++) {
        if (CapFileReadAt(Capture, Frames[size_t(k)].offset, &f) != 1) return k;
        _DPBUF record;
        FvFrameInfo info;
        FromCapture(f, &record, data, &info);
        info.bytes = f.data;
        info.caplen = f.caplen;
        info.wirelen = f.length;
        if (!fn(ctx, k, record, info)) return k;
    }
    return count;
}
