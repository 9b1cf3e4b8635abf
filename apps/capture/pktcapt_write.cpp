// The capture's dump file writer: the main loop gathers records into batches
// that a writer thread sends out with one writev each. A record's head (and
// a file's clock origin) lies in the batch's own bytes; its frame stays in
// the receive buffer, which the capture keeps until the writer has written
// it and then gives back to its pool. A frame is so copied once more only,
// by the kernel into the file, and the main loop never waits for the file
// system.
#include "apps/capture/pktcapt_write.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DPU/dpudump.h"
#include "apps/capture/pktcapt.h"

namespace {

// Records of a batch at most: two pieces each stay well within one writev.
constexpr int BATCH_RECORDS = 256;
// Enough batches to hold both pools whole in mixed traffic, so that the main
// loop waits for the writer only once the receive buffers run out.
constexpr int BATCHES = 128;
// A batch's own bytes: its records' heads and clock origins, and the frames
// of buffers it could not keep (a caller's own), the largest one last.
constexpr size_t OWN_BYTES =
    PKTCAPT_BATCH + BATCH_RECORDS * (DPU_ORIGINSIZE + DPU_FRAMEEXTRA) + 65535 + DPU_ORIGINSIZE + DPU_FRAMEEXTRA;

struct Batch {
    iovec piece[2 * BATCH_RECORDS];  // in file order
    int pieces;
    _DPBUF* kept[BATCH_RECORDS];  // the receive buffers pieces point into
    int keptCount;
    uint32_t ends[BATCH_RECORDS];  // where each record ends, from the batch's start
    int records;
    size_t bytes;  // for the file
    size_t used;   // of own
    off_t off;     // file offset of the batch's first byte
    int fd;        // the file it belongs to
    bool closeAfter;  // the file's last batch: the writer closes the file after it
    alignas(64) unsigned char own[OWN_BYTES];
};

Batch Batches[BATCHES];

int Fd = -1;  // main flow: the file being filled
// Main flow: the file has its clock origin record, written before its first
// frame (when that frame is written: a capture may wait long for its first).
bool Anchored;
int Cur;  // main flow: the batch being filled
// Main flow: the batch is full. It goes to the writer before the next record,
// not with the frame that filled it: that frame's delivery goes on to the
// other applications, and the writer may give its buffer back at once.
bool Full;

// Shared with the writer thread, under Lock: the batches handed over, in
// file order (Queued of them from Order[Head] on, round the ring), and the
// spare ones. The spare batch given back last is filled next, so that while
// the writer keeps up only a few batches are in use, and they stay in the
// cache.
std::mutex Lock;
std::condition_variable Changed;
int Order[BATCHES];
int Head, Queued;
int Spare[BATCHES];
int Spares;
bool Quit;
std::atomic<int> Failure{0};
std::atomic<off_t> FileEnd{0};  // the file's length as the writer left it
std::atomic<uint32_t> Frames{0};  // frame records wholly in the file
std::thread Writer;

// A process that ends without stopping the capture (an exit from anywhere)
// still gets the buffered records into the file, and the writer is joined
// before its thread object goes (a joinable one would end the process).
struct EndGuard {
    ~EndGuard() {
        off_t size = 0;
        PktCaptDumpClose(&size);
    }
} Guard;

// Writes batch c; on failure cuts the file back to its last complete record.
void WriteBatch(Batch& c) {
    iovec* v = c.piece;
    int left = c.pieces;
    size_t done = 0;
    while (left > 0) {
        const ssize_t n = writev(c.fd, v, left < IOV_MAX ? left : IOV_MAX);
        if (n > 0) {
            done += static_cast<size_t>(n);
            size_t k = static_cast<size_t>(n);
            while (left > 0 && k >= v->iov_len) {
                k -= v->iov_len;
                ++v;
                --left;
            }
            if (left > 0) {
                v->iov_base = static_cast<unsigned char*>(v->iov_base) + k;
                v->iov_len -= k;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = (n < 0) ? errno : ENOSPC;
        uint32_t whole = 0;
        while (whole < static_cast<uint32_t>(c.records) && c.ends[whole] <= done) ++whole;
        const off_t good = c.off + (whole > 0 ? c.ends[whole - 1] : 0);
        FileEnd.store(ftruncate(c.fd, good) == 0 ? good : c.off + static_cast<off_t>(done));
        Frames.fetch_add(whole);
        Failure.store(err);
        return;
    }
    FileEnd.store(c.off + static_cast<off_t>(c.bytes));
    Frames.fetch_add(static_cast<uint32_t>(c.records));
}

void WriterLoop() {
    pthread_setname_np(pthread_self(), "kestrova-writer");
    // Handed a batch, the writer must not preempt the main loop on its core:
    // it has milliseconds to spare, the main loop a few buffers' worth.
    struct sched_param batch {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        Changed.wait(lock, [] { return Queued > 0 || Quit; });
        if (Queued == 0) return;
        const int b = Order[Head];
        lock.unlock();
        Batch& c = Batches[b];
        if (Failure.load() == 0 && c.pieces > 0) WriteBatch(c);  // after a failure the rest is dropped
        DpBufGiveBack(c.kept, c.keptCount);
        if (c.closeAfter) close(c.fd);
        lock.lock();
        Head = (Head + 1) % BATCHES;
        Queued--;
        Spare[Spares++] = b;
        Changed.notify_all();
    }
}

// The batch to fill next starts at file offset at.
void StartBatch(off_t at) {
    Batch& c = Batches[Cur];
    c.pieces = c.keptCount = c.records = 0;
    c.bytes = c.used = 0;
    c.off = at;
    c.fd = Fd;
    c.closeAfter = false;
    Full = false;
}

// Hands the current batch to the writer and starts the next one after it;
// with wait, waits for a free batch first. With closeAfter it is the file's
// last.
void HandOver(bool wait, bool closeAfter = false) {
    Batch& c = Batches[Cur];
    c.closeAfter = closeAfter;
    const off_t next = c.off + static_cast<off_t>(c.bytes);
    {
        std::unique_lock<std::mutex> lock(Lock);
        Order[(Head + Queued) % BATCHES] = Cur;
        Queued++;
        Changed.notify_all();
        if (wait) Changed.wait(lock, [] { return Spares > 0; });
        // Without wait nothing is filled after it (the capture's last batch).
        if (Spares == 0) return;
        Cur = Spare[--Spares];
    }
    StartBatch(next);
}

// n of the batch's own bytes at the end of its pieces, for the caller to fill.
unsigned char* Own(Batch& c, size_t n) {
    unsigned char* at = c.own + c.used;
    c.used += n;
    c.bytes += n;
    iovec* last = c.pieces > 0 ? &c.piece[c.pieces - 1] : nullptr;
    if (last && static_cast<unsigned char*>(last->iov_base) + last->iov_len == at)
        last->iov_len += n;
    else
        c.piece[c.pieces++] = {at, n};
    return at;
}

}  // namespace

int PktCaptDumpOpen(const char* path, int* err) {
    if (Writer.joinable()) return -1;  // the last capture's writer is still there
    off_t size = 0;
    Fd = DpuDumpCreate(path, false, &size, err);
    if (Fd < 0) return Fd;
    Anchored = false;
    FileEnd.store(size);  // the file was emptied, then the header written
    Frames.store(0);
    Cur = Head = Queued = 0;
    Spares = 0;
    for (int b = BATCHES - 1; b > 0; --b) Spare[Spares++] = b;
    StartBatch(size);
    Quit = false;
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

int PktCaptDumpNext(const char* path, int* err) {
    if (Fd < 0 || Failure.load(std::memory_order_relaxed) != 0) return -2;
    // The file's last batch goes to the writer with the order to close it.
    HandOver(true, true);
    Fd = -1;
    off_t size = 0;
    const int fd = DpuDumpCreate(path, false, &size, err);
    if (fd < 0) return fd;
    Fd = fd;
    StartBatch(size);
    Anchored = false;
    FileEnd.store(size);
    return 0;
}

bool PktCaptDumpIsOpen() { return Fd >= 0; }

void PktCaptDumpAnchor() { Anchored = false; }

size_t PktCaptDumpCost(size_t length) {
    return length + DPU_FRAMEEXTRA + (Anchored ? 0 : DPU_ORIGINSIZE);
}

bool PktCaptDumpPut(_DPBUF* b) {
    const size_t length = b->Length;
    if (Full || Batches[Cur].used + DPU_ORIGINSIZE + DPU_FRAMEEXTRA + length > OWN_BYTES)
        HandOver(true);
    if (Failure.load(std::memory_order_relaxed) != 0) return false;
    Batch& c = Batches[Cur];
    // The origin record and the first frame are one record: a frame record,
    // no more, ends with them.
    if (!Anchored) {
        DpuDumpOrigin o{};
        o.usec = clock_time_of_day(&o.clock);
        DpuDumpOriginImage(Own(c, DPU_ORIGINSIZE), o);
        Anchored = true;
    }
    DpuDumpFrameHead(Own(c, DPU_FRAMEEXTRA), b);
    if (DpKeepPkt()) {
        c.piece[c.pieces++] = {b->pData, length};
        c.kept[c.keptCount++] = b;
        c.bytes += length;
    } else if (length > 0) {
        std::memcpy(Own(c, length), b->pData, length);
    }
    c.ends[c.records++] = static_cast<uint32_t>(c.bytes);
    Full = c.records == BATCH_RECORDS || c.bytes >= PKTCAPT_BATCH;
    return true;
}

bool PktCaptDumpFlush() {
    if (Fd < 0 || Failure.load(std::memory_order_relaxed) != 0) return false;
    if (Batches[Cur].records > 0) HandOver(true);
    return true;
}

uint32_t PktCaptDumpFrames() { return Frames.load(); }

int PktCaptDumpFailed() { return Failure.load(std::memory_order_relaxed); }

void PktCaptDumpSync() {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [] { return Queued == 0; });
}

int PktCaptDumpClose(off_t* size) {
    if (!Writer.joinable()) return 0;
    // The last batch also after a failure: the writer gives its buffers back,
    // except that of a frame still being delivered (a capture that stops at
    // its frame), which goes back with its delivery.
    Batch& c = Batches[Cur];
    if (c.keptCount > 0 && c.kept[c.keptCount - 1] == DpReceivePkt() && DpReleasePkt()) --c.keptCount;
    if (c.records > 0) HandOver(false);
    {
        std::lock_guard<std::mutex> lock(Lock);
        Quit = true;
        Changed.notify_all();
    }
    Writer.join();
    if (Fd >= 0) close(Fd);
    Fd = -1;
    *size = FileEnd.load();
    return Failure.load();
}
