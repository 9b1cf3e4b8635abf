// Replay of a pcap or pcapng capture of Ethernet frames, at its recorded pace
// or at a fixed rate, once, K times or endlessly. Frames are read while a
// handle is open and a receive mode has been set on it (so that the first
// frames do not meet the default mode); otherwise the replay waits. At the end
// of its last pass the driver stays resident and idle. send_pkt is refused.
// A file that yields no frame, or a record that cannot be read, ends the
// replay with a message naming the file and the frame, whatever the loop
// count says (an endless loop over nothing would spin a core for ever).
//
// Standard input ("-") and named pipes are streams (stream.h): read once,
// front to back, never reopened; a stream that ends is reported as ended and
// the driver stays resident and idle, as at the end of a file.
//
// rate=max replays as fast as the dispatcher takes the frames: a frame that
// finds no buffer free waits for one, so none is missed; so does a replay at
// the recorded pace. A fixed rate offers each frame once, as a wire would.
// Pacing (replay_pace.h): a frame is due at its recorded gap after the one
// before (or i/N seconds from the start); a replay that falls behind for a
// moment catches up, so the rate holds on average; one that falls behind by
// more than a long stall starts its timing afresh and says so in the log.
#include <pcap/pcap.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "log/err.h"
#include "platform/dos/timesource.h"
#include "platform/pktdrv/driver.h"
#include "platform/pktdrv/replay_pace.h"
#include "platform/pktdrv/stream.h"

namespace {

constexpr int64_t NS_PER_S = 1000000000;
// Sleep only when this far ahead: shorter sleeps cost more than they pace.
constexpr int64_t MIN_SLEEP_NS = 50000;
// Longer waits are taken on the condition variable, so that a stop is seen.
constexpr int64_t MAX_NAP_NS = 2000000;
// rate=max: frames stamped with one clock reading.
constexpr uint32_t STAMP_EVERY = 8;

// A frame's time stamp in nanoseconds. Stamps of a damaged or crafted file
// can lie anywhere: they are held within what an int64_t of nanoseconds holds
// (until the year 2262), so that the difference of two never overflows; the
// gap is held to PACE_FAR_NS where the pace adds it.
int64_t StampNs(const struct timeval& tv)
{
    constexpr int64_t maxSec = INT64_MAX / NS_PER_S - 1;
    const int64_t sec = std::clamp<int64_t>(tv.tv_sec, 0, maxSec);
    const int64_t usec = std::clamp<int64_t>(tv.tv_usec, 0, 999999);
    return sec * NS_PER_S + usec * 1000;
}

// A frame's recorded time of day in microseconds since 1970, as the capture
// keeps it; 1 for a stamp at or before 1970, since 0 says "none".
int64_t RecordedUs(const struct timeval& tv)
{
    return std::max<int64_t>(StampNs(tv) / 1000, 1);
}

int64_t NowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * NS_PER_S + ts.tv_nsec;
}

// The stdio buffer of a replayed file. libpcap reads a file through a stdio
// stream, by default in pieces of one page: a read system call per 4 KiB was
// a quarter of the time a frame took to read. Much larger buffers read no
// faster (what they hold has left the cache before it is used).
constexpr size_t READ_BUFFER = size_t{128} * 1024;

// A capture file (or stream) opened for one pass, through a stdio stream
// with a buffer of its own; the buffer lives as long as the handle.
struct CaptureFile {
    pcap_t* Pcap = nullptr;
    std::unique_ptr<char[]> Buffer;

    CaptureFile() = default;
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile() { Close(); }

    // False with libpcap's message (or the file's name and the system's) in errbuf.
    bool Open(const std::string& path, char* errbuf)
    {
        Close();
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        return Adopt(f, errbuf);
    }

    // Reads the capture from f, which nothing has read from yet; f is closed
    // with the handle, or at once when it holds no capture.
    bool Adopt(FILE* f, char* errbuf)
    {
        Close();
        Buffer = std::make_unique<char[]>(READ_BUFFER);
        std::setvbuf(f, Buffer.get(), _IOFBF, READ_BUFFER);
        // One thread reads it at a time. Unlocked, a read takes no locked
        // instruction, which waited for the copy of the frame before to
        // reach the cache (two a frame, a third of the replay's time).
        __fsetlocking(f, FSETLOCKING_BYCALLER);
        Pcap = pcap_fopen_offline(f, errbuf);
        if (!Pcap) {
            std::fclose(f);
            Buffer.reset();
        }
        return Pcap != nullptr;
    }

    // The stream is closed before its buffer goes.
    void Close()
    {
        if (Pcap) pcap_close(Pcap);
        Pcap = nullptr;
        Buffer.reset();
    }
};

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class FileDriver : public PktDriver {
public:
    FileDriver(int16_t intno, const std::string& path, std::unique_ptr<CaptureFile> first,
               std::unique_ptr<PktStream> stream, const PktDrvOptions& o,
               const struct bpf_program& filter)
        : PktDriver(intno, path == "-" ? "stdin" : BaseName(path)),
          Pace(o.Rate == PKTDRV_RATE_MAX ? 0 : o.Rate),
          Path(path),
          First(std::move(first)),
          Stream(std::move(stream)),
          Rate(o.Rate),
          Loops(Stream ? 1 : o.Loops),
          Arrival(o.Arrival),
          Filter(filter)
    {
        CaptureFilter = o.Filter;
        Type = 2;
        // A locally administered address of its own, for get_address and modes 2 and 3.
        const uint8_t address[PKTDRV_ADDRLEN] = {0x02, 0x4B, 0x45,
                                                 0x53, 0x00, static_cast<uint8_t>(intno)};
        std::copy(address, address + PKTDRV_ADDRLEN, Address);
        Thread = std::thread([this] { Run(); });
    }

    ~FileDriver() override { FileDriver::Shutdown(); }

    void Shutdown() override
    {
        if (Thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(WaitMu);
                Stop = true;
            }
            Wake.notify_all();
            if (Stream) Stream->Stop();
            Thread.join();
        }
        First.reset();
        if (Filter.bf_insns) pcap_freecode(&Filter);
    }

protected:
    void HandlesChanged() override
    {
        const bool any = AnyHandleOpen();
        std::lock_guard<std::mutex> lock(WaitMu);
        if (!any) Wanted = false;
    }

    void ModeSet(uint16_t) override
    {
        const bool any = AnyHandleOpen();
        {
            std::lock_guard<std::mutex> lock(WaitMu);
            Wanted = any;
        }
        Wake.notify_all();
    }

private:
    // Waits until a handle is open; false when the driver is stopping. The
    // burst ends before the wait: release_type waits for its end.
    bool WaitForHandle(bool& waited)
    {
        if (Wanted.load(std::memory_order_acquire) && !Stop.load(std::memory_order_acquire))
            return true;
        EndBurst();
        std::unique_lock<std::mutex> lock(WaitMu);
        if (!Wanted && !Stop) waited = true;
        Wake.wait(lock, [&] { return Wanted.load() || Stop.load(); });
        return !Stop;
    }

    // Sleeps until due (monotonic ns); false when the driver is stopping.
    // The frames so far go on before it sleeps.
    bool SleepUntil(int64_t due)
    {
        for (;;) {
            int64_t left = due - NowNs();
            if (left < MIN_SLEEP_NS) return !StopSeen();
            EndBurst();
            if (left > MAX_NAP_NS) {
                std::unique_lock<std::mutex> lock(WaitMu);
                if (Wake.wait_for(lock, std::chrono::nanoseconds(MAX_NAP_NS),
                                  [&] { return Stop.load(); }))
                    return false;
                continue;
            }
            struct timespec ts {
                static_cast<time_t>(due / NS_PER_S), static_cast<long>(due % NS_PER_S)
            };
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            return !StopSeen();
        }
    }

    const char* Kind() const override { return "file"; }

    bool StopSeen() const { return Stop.load(std::memory_order_acquire); }

    void Run()
    {
        pthread_setname_np(pthread_self(), "kestrova-replay");
        prctl(PR_SET_TIMERSLACK, 1000UL);  // 1 us: the pace of short gaps matters
        if (Stream) {
            ReadStream();
            return;
        }
        for (uint32_t pass = 0; (Loops == 0 || pass < Loops) && !StopSeen(); ++pass) {
            std::unique_ptr<CaptureFile> file = std::move(First);
            if (!file) {
                char errbuf[PCAP_ERRBUF_SIZE];
                file = std::make_unique<CaptureFile>();
                if (!file->Open(Path, errbuf)) {
                    Ended(errbuf);
                    return;
                }
            }
            pcap_t* p = file->Pcap;
            uint64_t frames = 0, kept = 0;
            const int r = Replay(p, frames, kept);
            const bool cut = CutShort(p, r, frames);
            if (r == PCAP_ERROR && !cut)
                Ended("frame " + std::to_string(frames + 1) + " cannot be read: " + pcap_geterr(p));
            else if (r == PCAP_ERROR_BREAK && frames == 0)
                Ended("no frame in the file");
            else if ((r == PCAP_ERROR_BREAK || cut) && kept == 0)
                Ended("no frame passes the capture filter '" + CaptureFilter + "'");
            file.reset();
            if (cut && kept > 0) break;  // its frames are all there are, once
            if (r != PCAP_ERROR_BREAK || kept == 0) return;
        }
        SetEnded();
    }

    // The one pass over a stream. Its header is read at once, so that a
    // stream that is no capture is reported before any frame is wanted.
    void ReadStream()
    {
        FILE* f = Stream->TakeFile();
        char errbuf[PCAP_ERRBUF_SIZE] = "out of memory";
        CaptureFile file;
        if (!f || !file.Adopt(f, errbuf)) {
            if (!StopSeen()) Ended(errbuf);
            return;
        }
        pcap_t* p = file.Pcap;
        if (pcap_datalink(p) != DLT_EN10MB) {
            const char* dlt = pcap_datalink_val_to_name(pcap_datalink(p));
            Ended(std::string("not a capture of Ethernet frames (") +
                  (dlt ? dlt : "unknown link type") + ")");
            return;
        }
        uint64_t frames = 0, kept = 0;
        const int r = Replay(p, frames, kept);
        const bool cut = CutShort(p, r, frames);
        if (r == PCAP_ERROR && !cut) {
            Ended("frame " + std::to_string(frames + 1) + " cannot be read: " + pcap_geterr(p));
        } else if ((r == PCAP_ERROR_BREAK || cut) && !StopSeen()) {
            ErrError(ERR_MOD_DP, ERR_WARNING,
                     "Packet driver 0x%02x: stream %s ended after %llu frames", IntNo,
                     Path == "-" ? "on standard input" : Path.c_str(),
                     static_cast<unsigned long long>(frames));
            SetEnded();
        }
    }

    // A capture that ends inside a record after complete frames (one that was
    // killed, or is still being written) is cut short, not damaged: true, and
    // a warning says where, so the replay ends there as at the end of the file.
    bool CutShort(pcap_t* p, int r, uint64_t frames)
    {
        if (r != PCAP_ERROR || frames == 0 || !std::strstr(pcap_geterr(p), "truncated"))
            return false;
        const long at = pcap_file(p) ? std::ftell(pcap_file(p)) : -1;
        const std::string where =
            at >= 0 ? "ends at byte " + std::to_string(at) + ", inside" : "ends inside";
        ErrError(ERR_MOD_DP, ERR_WARNING,
                 "Packet driver 0x%02x: replay of %s: cut short: the file %s frame %llu (%s); "
                 "the %llu complete frames before it are read",
                 IntNo, Path.c_str(), where.c_str(), static_cast<unsigned long long>(frames) + 1,
                 pcap_geterr(p), static_cast<unsigned long long>(frames));
        return true;
    }

    // The replay ends early: said in the log and in the driver's state, then
    // the driver stays idle.
    void Ended(const std::string& why)
    {
        SetFailed(why);
        ErrError(ERR_MOD_DP, ERR_CRITICAL, "Packet driver 0x%02x: replay of %s ended: %s", IntNo,
                 Path.c_str(), why.c_str());
    }

    // One pass over the file, counting the frames read and those the capture
    // filter keeps. PCAP_ERROR_BREAK at the end of the file, PCAP_ERROR when a
    // record cannot be read, 0 when the driver is stopping.
    int Replay(pcap_t* p, uint64_t& frames, uint64_t& kept)
    {
        struct pcap_pkthdr* h = nullptr;
        const u_char* data = nullptr;
        // At a fixed rate the next pass goes on at the same pace (its first
        // frame is due 1/N s after the last one); at the recorded pace its
        // time stamps start again, and so does its timing.
        if (!Rate) Pace.Restart();
        int r;
        while ((r = pcap_next_ex(p, &h, &data)) == 1) {
            ++frames;
            // A burst ends at least once per batch read: it works on a copy of
            // the handles taken when it began, release_type waits for its end,
            // and the frames the capture filter drops never reach Deliver,
            // which counts the others.
            if (++ReadInBurst >= BURST_FRAMES) {
                EndBurst();
                ReadInBurst = 0;
            }
            // A frame the capture filter drops never was: not paced, not counted.
            if (Filter.bf_insns && !pcap_offline_filter(&Filter, h, data)) continue;
            ++kept;
            bool waited = false;
            if (!WaitForHandle(waited)) return 0;
            // The recorded time goes with the frame whatever the pace, so that
            // a capture of the replay keeps the file's time stamps.
            const int64_t recorded = Arrival ? 0 : RecordedUs(h->ts);
            if (Rate == PKTDRV_RATE_MAX) {
                // Stamped with one clock reading for every STAMP_EVERY frames:
                // at this speed they arrive within a few microseconds, and a
                // reading per frame was a tenth of the replay's time.
                if (Unstamped == 0) StampUs = DosNowUs();
                Unstamped = (Unstamped + 1) % STAMP_EVERY;
                if (!Hold(data, h->caplen, StampUs, recorded)) return 0;
            } else {
                if (waited) Pace.Restart();
                const int64_t due = Pace.Due(StampNs(h->ts), NowNs());
                if (Pace.Rebased()) SayRebased(frames, Pace.Rebased());
                if (!SleepUntil(due)) return 0;
                // A fixed rate offers each frame once, as a wire would: one that
                // finds no buffer free is missed. The recorded pace, like
                // rate=max, misses none: the frame waits, and the schedule
                // catches up after.
                if (Rate) {
                    Deliver(data, h->caplen, PktFrame{0, recorded});
                } else if (!Hold(data, h->caplen, 0, recorded)) {
                    return 0;
                }
            }
            if (Stream) EndBurst();  // the next read of a stream may wait for its writer
        }
        EndBurst();
        return r;
    }

    // Offers a frame until a buffer takes it: one that finds none free waits
    // for one, so none is missed. stampUs as Deliver's, 0 for the receiver's
    // own clock; a stamp is read again after a wait; recordedUs as Deliver's.
    // False when the driver is stopping.
    bool Hold(const u_char* data, uint32_t len, uint64_t stampUs, int64_t recordedUs)
    {
        for (int nap = PKTDRV_RETRY_WAIT_US;
             Deliver(data, len, PktFrame{stampUs, recordedUs}, true) == DELIVER_LATER;
             nap = std::min(2 * nap, PKTDRV_RETRY_WAIT_MAX_US)) {
            if (StopSeen()) return false;
            EndBurst();
            std::this_thread::sleep_for(std::chrono::microseconds(nap));
            if (stampUs) {
                stampUs = StampUs = DosNowUs();
                Unstamped = 1;
            }
        }
        return true;
    }

    // A paced replay that fell far behind (its thread stopped, the machine
    // overloaded) lost that time: said, at most once a second.
    void SayRebased(uint64_t frame, int64_t lateNs)
    {
        ++Rebases;
        const int64_t now = NowNs();
        if (Rebases > 1 && now - LastSaid < NS_PER_S) return;
        LastSaid = now;
        ErrError(ERR_MOD_DP, ERR_MESSAGE,
                 "Packet driver 0x%02x: replay of %s: %.1f ms behind its pace at frame %llu; "
                 "its timing starts again there (restart %llu)",
                 IntNo, Path.c_str(), static_cast<double>(lateNs) / 1e6,
                 static_cast<unsigned long long>(frame), static_cast<unsigned long long>(Rebases));
    }

    ReplayPace Pace;
    uint64_t Rebases = 0;
    int64_t LastSaid = 0;
    // rate=max: the stamp of the frames since the last clock reading.
    uint64_t StampUs = 0;
    uint32_t Unstamped = 0;
    uint32_t ReadInBurst = 0;  // frames read since the burst last ended

    std::string Path;
    std::unique_ptr<CaptureFile> First;  // opened at load, to report a bad file at once
    std::unique_ptr<PktStream> Stream;   // a stream's data, else NULL
    uint32_t Rate;
    uint32_t Loops;
    bool Arrival;               // stamp=arrival: the frames are stamped when delivered
    struct bpf_program Filter;  // no instructions: every frame
    std::thread Thread;
    // Wanted and Stop change under WaitMu, so that a waiter on Wake sees
    // every change; the replay looks at them for every frame without it.
    std::mutex WaitMu;
    std::condition_variable Wake;
    // A handle is open and its receive mode set: frames are wanted.
    std::atomic<bool> Wanted{false};
    std::atomic<bool> Stop{false};
};

}  // namespace

std::unique_ptr<PktDriver> PktDrvMakeFile(int16_t intno, const std::string& path,
                                          const PktDrvOptions& o, std::string& why)
{
    struct bpf_program filter {};
    if (PktStream::IsStream(path)) {
        // Nothing can be read yet: the writer may not even be there.
        std::unique_ptr<PktStream> stream = PktStream::Open(path, why);
        if (!stream || (!o.Filter.empty() && !PktDrvCompileFilter(nullptr, o.Filter, &filter, why)))
            return nullptr;
        if (o.Loops != 1)
            ErrError(ERR_MOD_DP, ERR_WARNING, "Packet driver 0x%02x: %s is a stream, read once",
                     intno, path.c_str());
        return std::make_unique<FileDriver>(intno, path, nullptr, std::move(stream), o, filter);
    }
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    auto file = std::make_unique<CaptureFile>();
    if (!file->Open(path, errbuf)) {
        why = errbuf;
        if (why.find(path) == std::string::npos) why = path + ": " + why;
        return nullptr;
    }
    pcap_t* p = file->Pcap;
    if (pcap_datalink(p) != DLT_EN10MB) {
        const char* dlt = pcap_datalink_val_to_name(pcap_datalink(p));
        why =
            path + ": not a capture of Ethernet frames (" + (dlt ? dlt : "unknown link type") + ")";
        return nullptr;
    }
    if (!o.Filter.empty() && !PktDrvCompileFilter(p, o.Filter, &filter, why)) return nullptr;
    return std::make_unique<FileDriver>(intno, path, std::move(file), nullptr, o, filter);
}
