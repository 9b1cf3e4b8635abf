// kestrova-pcap: converts dump files to classic pcap files and pcap or pcapng
// files to dump files, through the dump file module and libpcap.
#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DPU/dpudump.h"
#include "platform/dos/files.h"

namespace {

// clock_us wraps every 65536 ticks.
constexpr uint64_t ClockWrapUs = 65536ull * CLOCK_TICK_US;
// The longest step back in time that export takes as one.
constexpr int64_t BackStepUs = 60 * 1000000LL;
constexpr uint16_t LongestFrame = DPU_FRAMEMAX;
// Frames up to the default small buffer size come from the small pool.
constexpr uint16_t SmallBufferSize = 192;

const char* Prog = "kestrova-pcap";

int Usage()
{
    std::fprintf(stderr,
                 "usage: %s export IN.dmp OUT.pcap\n"
                 "       %s import IN.pcap|IN.pcapng OUT.dmp\n",
                 Prog, Prog);
    return 2;
}

// The output goes to a temporary file beside the final one, with a name no
// one can guess and only its owner may read, and is renamed only when it is
// complete, so a file of the final name is never half-done. A symbolic link
// at the final name is refused, and the file it points to is left alone.
class Output {
public:
    explicit Output(const std::string& path) : final_(path)
    {
        fd_ = DosMakeTemp(path, temp_);
        if (fd_ < 0) std::fprintf(stderr, "%s: %s: %s\n", Prog, path.c_str(), std::strerror(errno));
    }
    ~Output()
    {
        if (fd_ >= 0) close(fd_);
        if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    bool ready() const { return fd_ >= 0; }
    const std::string& temp() const { return temp_; }
    // The temporary file as a stream; the stream then owns the descriptor.
    FILE* stream()
    {
        FILE* f = fd_ >= 0 ? fdopen(fd_, "wb") : nullptr;
        if (f) fd_ = -1;
        return f;
    }
    bool Commit()
    {
        if (DosCommitTemp(temp_, final_) != 0) {
            std::fprintf(stderr, "%s: %s: %s\n", Prog, final_.c_str(), DosFileError(errno));
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string final_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

int Export(const char* in, const char* out)
{
    if (DpuDumpInit(in, DPU_READ) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", Prog, in, std::strerror(errno));
        return 1;
    }
    Output output(out);
    if (!output.ready()) {
        DpuDumpEnd();
        return 1;
    }
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    FILE* stream = output.stream();
    pcap_dumper_t* dumper = dead && stream ? pcap_dump_fopen(dead, stream) : nullptr;
    if (!dumper && stream) std::fclose(stream);
    if (dumper == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", Prog, out, dead ? pcap_geterr(dead) : "no memory");
        if (dead) pcap_close(dead);
        DpuDumpEnd();
        return 1;
    }

    char date[DPU_DATELEN] = "";
    int64_t base = 0;
    bool haveBase = false;
    int64_t elapsed = 0;  // unwrapped microseconds since the first frame
    uint32_t lastTime = 0;
    unsigned long frames = 0;
    uint8_t data[0xFFFF];
    _DPBUF record{};
    int16_t r;
    while ((r = DpuDumpNext(&record, data, sizeof data, date)) == 1) {
        if (!haveBase) {
            if (!DpuDumpParseDate(date, &base)) base = 0;
            haveBase = true;
        } else {
            // A smaller value means the clock wrapped, unless it is smaller
            // by less than a minute: frames of two devices, or of both
            // directions, carry their own arrival times and may reach the
            // dump a little out of order.
            const int64_t wrap = ClockWrapUs;
            int64_t step = (static_cast<int64_t>(record.Time) - lastTime + wrap) % wrap;
            if (step > wrap - BackStepUs) step -= wrap;
            elapsed += step;
        }
        lastTime = record.Time;
        pcap_pkthdr hdr{};
        const int64_t at = elapsed < 0 ? 0 : elapsed;  // never before the dump's date
        hdr.ts.tv_sec = base + static_cast<time_t>(at / 1000000);
        hdr.ts.tv_usec = static_cast<suseconds_t>(at % 1000000);
        hdr.caplen = hdr.len = record.Length;
        pcap_dump(reinterpret_cast<u_char*>(dumper), &hdr, data);
        ++frames;
    }
    DpuDumpEnd();
    const bool written = pcap_dump_flush(dumper) == 0 && !std::ferror(pcap_dump_file(dumper));
    pcap_dump_close(dumper);
    pcap_close(dead);
    if (r < 0) {
        std::fprintf(stderr, "%s: %s: damaged dump file: record after frame %lu cannot be read\n",
                     Prog, in, frames);
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "%s: %s: write failed\n", Prog, out);
        return 1;
    }
    if (!output.Commit()) return 1;
    std::printf("%s: %lu frames written to %s, 0 skipped\n", Prog, frames, out);
    return 0;
}

int Import(const char* in, const char* out)
{
    char err[PCAP_ERRBUF_SIZE] = "";
    pcap_t* pcap = pcap_open_offline(in, err);
    if (pcap == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", Prog, in, err);
        return 1;
    }
    if (pcap_datalink(pcap) != DLT_EN10MB) {
        std::fprintf(stderr, "%s: %s: not a capture of Ethernet frames (link type %s)\n", Prog,
                     in, pcap_datalink_val_to_name(pcap_datalink(pcap)));
        pcap_close(pcap);
        return 1;
    }

    Output output(out);
    if (!output.ready()) {
        pcap_close(pcap);
        return 1;
    }
    pcap_pkthdr* hdr = nullptr;
    const u_char* bytes = nullptr;
    int r = pcap_next_ex(pcap, &hdr, &bytes);
    // The dump's date is that of the first frame.
    char date[DPU_DATELEN];
    DpuDumpFormatDate(r == 1 ? hdr->ts.tv_sec : std::time(nullptr), date);
    DpuDumpSetDate(date);
    if (DpuDumpInit(output.temp().c_str(), DPU_WRITE) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", Prog, out, std::strerror(errno));
        pcap_close(pcap);
        return 1;
    }

    const timeval first = r == 1 ? hdr->ts : timeval{};
    unsigned long frames = 0, skipped = 0;
    bool writeFailed = false;
    for (; r == 1; r = pcap_next_ex(pcap, &hdr, &bytes)) {
        if (hdr->caplen > LongestFrame) {
            ++skipped;
            continue;
        }
        const int64_t us = (static_cast<int64_t>(hdr->ts.tv_sec) - first.tv_sec) * 1000000 +
                           (hdr->ts.tv_usec - first.tv_usec);
        _DPBUF record{};
        record.Time = static_cast<uint32_t>(static_cast<uint64_t>(us < 0 ? 0 : us) % ClockWrapUs);
        record.Length = static_cast<uint16_t>(hdr->caplen);
        record.Flags = record.Length > SmallBufferSize ? DPBUF_LARGE : 0;
        record.pData = const_cast<uint8_t*>(bytes);
        if (DpuDumpWriteFrame(&record) != 0) {
            writeFailed = true;
            break;
        }
        ++frames;
    }
    if (DpuDumpEnd() != 0) writeFailed = true;
    if (r == PCAP_ERROR) {
        std::fprintf(stderr, "%s: %s: %s\n", Prog, in, pcap_geterr(pcap));
        pcap_close(pcap);
        return 1;
    }
    pcap_close(pcap);
    if (writeFailed) {
        std::fprintf(stderr, "%s: %s: write failed\n", Prog, out);
        return 1;
    }
    if (!output.Commit()) return 1;
    std::printf("%s: %lu frames written to %s, %lu skipped (longer than %u bytes)\n", Prog,
                frames, out, skipped, LongestFrame);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return Usage();
    if (std::strcmp(argv[1], "export") == 0) return Export(argv[2], argv[3]);
    if (std::strcmp(argv[1], "import") == 0) return Import(argv[2], argv[3]);
    return Usage();
}
