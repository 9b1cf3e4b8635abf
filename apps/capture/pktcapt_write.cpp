// The capture's dump file writer: blocks filled by the main loop, written by
// a thread of their own.
#include "apps/capture/pktcapt_write.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/DPU/dpupcap.h"
#include "NPD/PKT/pkt.h"
#include "apps/capture/pktcapt.h"

namespace {

// 8 MiB in all: about 8 ms of capture at a gigabyte a second, which covers
// the writes that the file system now and then takes milliseconds over (seen
// up to 4 ms into tmpfs under load) without holding up the main loop.
constexpr int BLOCKS = 8 * 1024 * 1024 / PKTCAPT_BLOCK;
// The writer is woken when WAKE_BATCH blocks wait, or at once for a block
// that must not wait (a flush, a file's last block, the main flow waiting
// for a spare one); woken, it writes all that is queued, and goes on while
// more comes. At a million frames a second a block fills every 0.1 ms, and a
// wake for each (a context switch on both sides) cost more than the main
// flow's whole work of a frame. At low rates the capture's flush of a free
// turn (at most every 250 ms) wakes it.
constexpr int WAKE_BATCH = 8;
// Blocks written with one call at most: 512 KiB, a few hundred microseconds
// of the writer's time.
constexpr int RUN_MAX = 8;

// What the writer needs of a block to cut the file back after a failed
// write: where the block lies and where the records in it begin.
struct BlockInfo {
    off_t off;                    // file offset of the block's first byte
    size_t fill;                  // bytes in the block
    off_t contStart;              // the record continued at the block's start (== off: none)
    off_t contEnd;                // and its end
    uint32_t ends;                // records whose last byte is in the block
    int fd;                       // the file it belongs to
    const DpuFileFormat* format;  // and that file's format, to tell its records apart
    bool closeAfter;              // the file's last block: the writer closes the file after it
};

alignas(4096) unsigned char Blocks[BLOCKS][PKTCAPT_BLOCK];
BlockInfo Info[BLOCKS];

int Fd = -1;  // main flow: the file being filled
// Main flow: the file has its clock origin record, written before its first
// frame (when that frame is written: a capture may wait long for its first).
bool Anchored;
// Main flow: the file's format, the devices it describes and the clock
// origin that places each frame at its time of day (the formats that store
// times of day have it in the file only through the stamps).
const DpuFileFormat* Format = &DpuFormatFor(nullptr);
DpuPcapDevices Devices;
DpuDumpTimes Times;
uint32_t BaseReceived[DPU_PCAP_DEVICES], BaseMissed[DPU_PCAP_DEVICES];
off_t HeaderSize;

// Main flow: the block being filled.
int Cur;
size_t Fill, Limit;
off_t BlockOff, ContStart, ContEnd, RecStart;
size_t RecLen;
uint32_t Ends;

// Shared with the writer thread, under Lock: the blocks handed over, in file
// order (Queued of them from Order[Head] on, round the ring), and the spare
// ones. The spare block given back last is filled next, so that while the
// writer keeps up only a few blocks are in use, and they stay in the cache.
std::mutex Lock;
std::condition_variable Changed;
int Order[BLOCKS];
int Head, Queued;
int Spare[BLOCKS];
int Spares;
bool Quit;
// A block handed over that must not wait for a batch (a flush, a file's
// last block, the main flow waiting for a spare one).
bool Hurry;
// Old files of a series to remove, oldest first, under Lock: the kernel
// takes tens of milliseconds to free a file of hundreds of megabytes (70 ms
// for 500 MB of tmpfs), longer than the writer's blocks cover, so a thread of
// its own removes them, started with the first.
constexpr int REMOVALS = 4;
char Removal[REMOVALS][PATH_MAX];
int Removals;
std::condition_variable RemovalWaits;
std::thread Remover;
std::atomic<int> Failure{0};
std::atomic<off_t> FileEnd{0};    // the file's length as the writer left it
std::atomic<uint32_t> Frames{0};  // frame records wholly in the file
std::thread Writer;

// A process that ends without stopping the capture (an exit from anywhere)
// still gets the buffered records into the file, and the writer is joined
// before its thread object goes (a joinable one would end the process).
struct EndGuard {
    ~EndGuard()
    {
        off_t size = 0;
        PktCaptDumpClose(&size);
    }
} Guard;

// Writes block b from byte done on (what an earlier call already wrote); on
// failure cuts the file back to its last complete record.
void WriteBlock(int b, size_t done = 0)
{
    const BlockInfo& in = Info[b];
    const unsigned char* p = Blocks[b];
    while (done < in.fill) {
        ssize_t n = write(in.fd, p + done, in.fill - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = (n < 0) ? errno : ENOSPC;
        // The last record boundary within what reached the file.
        const off_t end = in.off + static_cast<off_t>(done);
        off_t good = in.contStart;
        uint32_t whole = 0;
        if (in.contEnd <= end) {
            const size_t r = static_cast<size_t>(in.contEnd - in.off);
            good = in.contEnd +
                   static_cast<off_t>(in.format->whole(p + r, in.fill - r, done - r, &whole));
            whole += in.contEnd > in.off;  // the record continued from the block before
        }
        FileEnd.store(ftruncate(in.fd, good) == 0 ? good : end);
        Frames.fetch_add(whole);
        Failure.store(err);
        return;
    }
    FileEnd.store(in.off + static_cast<off_t>(in.fill));
    Frames.fetch_add(in.ends);
}

// Writes the n blocks of run, which follow each other in one file, with one
// call; a block the call did not finish goes on through WriteBlock.
void WriteRun(const int* run, int n)
{
    struct iovec iov[RUN_MAX];
    for (int i = 0; i < n; ++i) iov[i] = {Blocks[run[i]], Info[run[i]].fill};
    ssize_t got;
    do {
        got = writev(Info[run[0]].fd, iov, n);
    } while (got < 0 && errno == EINTR);
    size_t left = got > 0 ? static_cast<size_t>(got) : 0;
    for (int i = 0; i < n && Failure.load() == 0; ++i) {
        const BlockInfo& in = Info[run[i]];
        if (left >= in.fill) {
            left -= in.fill;
            FileEnd.store(in.off + static_cast<off_t>(in.fill));
            Frames.fetch_add(in.ends);
            continue;
        }
        WriteBlock(run[i], left);
        left = 0;
    }
}

void WriterLoop()
{
    pthread_setname_np(pthread_self(), "kestrova-writer");
    // Handed a block, the writer must not preempt the main loop on its core:
    // it has milliseconds to spare, the main loop a few buffers' worth.
    struct sched_param batch {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        Changed.wait(lock, [] { return Queued >= WAKE_BATCH || (Queued > 0 && Hurry) || Quit; });
        if (Queued == 0) return;
        Hurry = false;
        while (Queued > 0) {
            // The blocks of one file that follow each other go in one call.
            int run[RUN_MAX];
            int n = 0;
            for (const int most = std::min(Queued, RUN_MAX); n < most;) {
                const int b = Order[(Head + n) % BLOCKS];
                if (n > 0 && Info[b].fd != Info[run[0]].fd) break;
                run[n++] = b;
                if (Info[b].closeAfter) break;
            }
            lock.unlock();
            if (Failure.load() == 0) WriteRun(run, n);  // after a failure the rest is dropped
            for (int i = 0; i < n; ++i)
                if (Info[run[i]].closeAfter) close(Info[run[i]].fd);
            lock.lock();
            for (int i = 0; i < n; ++i) Spare[Spares++] = run[i];
            Head = (Head + n) % BLOCKS;
            Queued -= n;
            Changed.notify_all();
        }
    }
}

void RemoverLoop()
{
    pthread_setname_np(pthread_self(), "kestrova-remove");
    struct sched_param batch {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        RemovalWaits.wait(lock, [] { return Removals > 0 || Quit; });
        if (Removals == 0) return;
        char path[PATH_MAX];
        std::memcpy(path, Removal[0], sizeof path);
        std::memmove(Removal[0], Removal[1], sizeof Removal[0] * static_cast<size_t>(--Removals));
        lock.unlock();
        unlink(path);
        lock.lock();
    }
}

// Hands the current block to the writer; with wait, also waits for a free
// block to fill next. With closeAfter it is the file's last; with hurry (and
// closeAfter) it is written without waiting for a batch.
void HandOver(bool wait, bool closeAfter = false, bool hurry = false)
{
    Info[Cur] = {BlockOff, Fill, ContStart, ContEnd, Ends, Fd, Format, closeAfter};
    std::unique_lock<std::mutex> lock(Lock);
    Order[(Head + Queued) % BLOCKS] = Cur;
    Queued++;
    if (closeAfter || hurry || (wait && Spares == 0)) Hurry = true;
    if (Queued % WAKE_BATCH == 0 || Hurry) Changed.notify_all();
    if (wait) Changed.wait(lock, [] { return Spares > 0; });
    // Without wait nothing is filled after it (the capture's last block).
    if (Spares > 0) Cur = Spare[--Spares];
}

// The next block to fill starts at file offset at and ends at the next block
// boundary; no record continues into it.
void StartBlock(off_t at)
{
    BlockOff = at;
    Fill = 0;
    Limit = PKTCAPT_BLOCK - static_cast<size_t>(at % PKTCAPT_BLOCK);
    ContStart = ContEnd = at;
    Ends = 0;
}

bool NextBlock(bool recordOpen)
{
    HandOver(true);
    StartBlock(BlockOff + static_cast<off_t>(Fill));
    if (recordOpen) {
        ContStart = RecStart;
        ContEnd = RecStart + static_cast<off_t>(RecLen);
    }
    return Failure.load(std::memory_order_relaxed) == 0;
}

bool Put(const unsigned char* p, size_t n, bool lastPart)
{
    while (n > 0) {
        size_t k = Limit - Fill;
        if (k > n) k = n;
        std::memcpy(Blocks[Cur] + Fill, p, k);
        Fill += k;
        p += k;
        n -= k;
        if (n == 0 && lastPart) ++Ends;
        if (Fill == Limit && !NextBlock(n > 0 || !lastPart)) return false;
    }
    return true;
}

// The devices in use as a capture file describes them: the source's name,
// the direction its driver keeps (a live interface both ways: by the frame's
// source address; a replay: unknown), and the counts when the capture began.
void DescribeDevices()
{
    Devices = DpuPcapDevices{};
    for (int16_t dev = 0; dev < DPU_PCAP_DEVICES; ++dev) {
        const _DPSTAT* st = DpDevGetStatistics(dev);
        if (st == nullptr) continue;
        DpuPcapDevice& d = Devices.dev[dev];
        d.used = true;
        const char* source = nullptr;
        DpDevGetState(dev, &source, nullptr);
        const char* name = source != nullptr && *source ? source : DpDevGetName(dev);
        std::snprintf(d.name, sizeof d.name, "%s", name != nullptr ? name : "");
        const char* dir = nullptr;
        DpDevGetCapture(dev, &dir, nullptr);
        const std::string_view way = dir != nullptr ? dir : "";
        if (way == "in") d.direction = DPU_DIR_IN;
        if (way == "out") d.direction = DPU_DIR_OUT;
        uint16_t len = sizeof d.address;
        if (way == "inout" && PktGetAddress(DpDevGetIntr(dev), d.address, &len) == 0 &&
            len == sizeof d.address)
            d.byAddress = true;
        BaseReceived[dev] = st->Packets;
        BaseMissed[dev] = st->MissedPackets;
    }
}

// Creates path in the format its name asks for; a new file of a series
// describes the same devices.
int Create(const char* path, int* err)
{
    Format = &DpuFormatFor(path);
    off_t size = 0;
    const int fd = DpuFormatCreate(*Format, path, Devices, &size, err);
    if (fd < 0) return fd;
    StartBlock(size);  // the file was emptied, then the header written
    // The trailer is counted from the start, so that a size limit holds for
    // the file as it ends.
    unsigned char trailer[DPU_TRAILER_MAX];
    HeaderSize = size + static_cast<off_t>(Format->trailer(trailer, 0, Devices));
    Anchored = false;
    Times = DpuDumpTimes{};
    return fd;
}

// The file's trailer (pcapng: each device's counts so far) goes in after its
// last frame.
bool PutTrailer()
{
    for (int dev = 0; dev < DPU_PCAP_DEVICES; ++dev) {
        const _DPSTAT* st =
            Devices.dev[dev].used ? DpDevGetStatistics(static_cast<int16_t>(dev)) : nullptr;
        if (st == nullptr) continue;
        Devices.dev[dev].received = st->Packets - BaseReceived[dev];
        Devices.dev[dev].dropped = st->MissedPackets - BaseMissed[dev];
    }
    unsigned char trailer[DPU_TRAILER_MAX];
    uint32_t clock = 0;
    const size_t n = Format->trailer(trailer, clock_time_of_day(&clock), Devices);
    RecStart = BlockOff + static_cast<off_t>(Fill);
    RecLen = n;
    return n == 0 || Put(trailer, n, false);
}

}  // namespace

int PktCaptDumpOpen(const char* path, int* err)
{
    if (Writer.joinable()) return -1;  // the last capture's writer is still there
    DescribeDevices();
    Fd = Create(path, err);
    if (Fd < 0) return Fd;
    FileEnd.store(BlockOff);
    Frames.store(0);
    Cur = Head = Queued = 0;
    Spares = 0;
    for (int b = BLOCKS - 1; b > 0; --b) Spare[Spares++] = b;
    Quit = false;
    Hurry = false;
    Removals = 0;
    Failure.store(0);
    try {
        Writer = std::thread(WriterLoop);
    } catch (const std::system_error& e) {
        *err = e.code().value();
        close(Fd);
        Fd = -1;
        return -2;
    }
    return 0;
}

int PktCaptDumpNext(const char* path, int* err)
{
    if (Fd < 0 || Failure.load(std::memory_order_relaxed) != 0) return -2;
    // The file's last block goes to the writer with the order to close it.
    if (!PutTrailer()) return -2;
    HandOver(true, true);
    Fd = -1;
    const int fd = Create(path, err);
    if (fd < 0) return fd;
    Fd = fd;
    FileEnd.store(BlockOff);
    return 0;
}

bool PktCaptDumpIsOpen()
{
    return Fd >= 0;
}

void PktCaptDumpAnchor()
{
    Anchored = false;
}

size_t PktCaptDumpCost(size_t length)
{
    return Format->cost(length, !Anchored);
}

off_t PktCaptDumpHeader()
{
    return HeaderSize;
}

bool PktCaptDumpPut(const _DPBUF* b)
{
    if (Failure.load(std::memory_order_relaxed) != 0) return false;
    const size_t length = b->Length;
    RecStart = BlockOff + static_cast<off_t>(Fill);
    RecLen = PktCaptDumpCost(length);
    // The origin record and the first frame are filled as one record: a
    // frame record, no more, ends with them.
    if (!Anchored) {
        unsigned char origin[DPU_RECHEAD_MAX];
        DpuDumpOrigin o{};
        // A frame with its recorded time of day is its own origin.
        if (b->Stamp > 0)
            o = {b->Stamp, b->Time};
        else
            o.usec = clock_time_of_day(&o.clock);
        DpuDumpTimesOrigin(&Times, o);
        Anchored = true;
        const size_t n = Format->origin(origin, o);
        if (n > 0 && !Put(origin, n, false)) return false;
    }
    const int64_t usec = DpuDumpTimesFrame(&Times, b->Time);
    unsigned char head[DPU_RECHEAD_MAX], tail[DPU_RECTAIL_MAX];
    size_t tailLen = 0;
    const size_t headLen = Format->frame(head, tail, &tailLen, *b, usec, Devices);
    return Put(head, headLen, length == 0 && tailLen == 0) && Put(b->pData, length, tailLen == 0) &&
           Put(tail, tailLen, true);
}

bool PktCaptDumpFlush()
{
    if (Fd < 0 || Failure.load(std::memory_order_relaxed) != 0) return false;
    if (Fill == 0) return true;
    HandOver(true, false, true);
    StartBlock(BlockOff + static_cast<off_t>(Fill));
    return true;
}

uint32_t PktCaptDumpFrames()
{
    return Frames.load();
}

int PktCaptDumpFailed()
{
    return Failure.load(std::memory_order_relaxed);
}

void PktCaptDumpRemove(const char* path)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        bool running = Remover.joinable();
        if (!running) {
            try {
                Remover = std::thread(RemoverLoop);
                running = true;
            } catch (const std::system_error&) {
            }
        }
        if (running && Removals < REMOVALS &&
            std::snprintf(Removal[Removals], PATH_MAX, "%s", path) < PATH_MAX) {
            ++Removals;
            RemovalWaits.notify_one();
            return;
        }
    }
    unlink(path);  // no thread, or too many waiting: at once
}

void PktCaptDumpSync()
{
    std::unique_lock<std::mutex> lock(Lock);
    Hurry = true;
    Changed.notify_all();
    Changed.wait(lock, [] { return Queued == 0; });
}

int PktCaptDumpClose(off_t* size)
{
    if (!Writer.joinable()) return 0;
    if (Fd >= 0 && Failure.load() == 0 && PutTrailer() && Fill > 0) HandOver(false);
    {
        std::lock_guard<std::mutex> lock(Lock);
        Quit = true;
        Changed.notify_all();
    }
    Writer.join();
    if (Remover.joinable()) {
        {
            std::lock_guard<std::mutex> lock(Lock);
            RemovalWaits.notify_all();
        }
        Remover.join();
    }
    if (Fd >= 0) close(Fd);
    Fd = -1;
    Fill = 0;
    *size = FileEnd.load();
    return Failure.load();
}
