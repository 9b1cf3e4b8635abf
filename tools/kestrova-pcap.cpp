// kestrova-pcap: converts dump files to classic pcap files and pcap or pcapng
// files to dump files, through the dump file module and libpcap.
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpudump.h"
#include "platform/dos/files.h"

namespace {

constexpr uint16_t LongestFrame = DPU_FRAMEMAX;
// Frames up to the default small buffer size come from the small pool.
constexpr uint16_t SmallBufferSize = 192;

const char* Prog = "kestrova-pcap";

// Exit codes, as the manual page gives them.
enum : int {
    EXIT_DONE = 0,
    EXIT_FAILED =
        1,  // nothing written: input missing, unreadable, not of its kind; output not written
    EXIT_USAGE = 2,
    EXIT_PARTIAL = 3,  // the input is cut short or damaged: every frame before that is written
};

void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "Usage: %s export IN.dmp OUT.pcap\n"
                 "       %s import IN.pcap|IN.pcapng OUT.dmp\n"
                 "       %s --help | --version\n"
                 "Converts Kestrova dump files to classic pcap files and pcap or pcapng files\n"
                 "to dump files. - as IN is standard input, as OUT standard output.\n"
                 "Exit status: 0 done; 1 nothing written (input missing, unreadable or not of\n"
                 "its kind, output not written); 2 wrong arguments; 3 the input is cut short or\n"
                 "damaged: every complete frame before the cut or the damage is written, and a\n"
                 "warning names the byte and the frame where it is.\n",
                 Prog, Prog, Prog);
}

int Usage()
{
    PrintUsage(stderr);
    return EXIT_USAGE;
}

// A name for messages: "-" is standard input or output.
std::string Shown(const char* path, bool in)
{
    if (std::strcmp(path, "-") != 0) return path;
    return in ? "standard input" : "standard output";
}

// "PROG: NAME: text", with NAME only once when the text begins with it (as
// libpcap's messages do).
void Fail(const std::string& name, const std::string& text)
{
    if (text.rfind(name + ":", 0) == 0)
        std::fprintf(stderr, "%s: %s\n", Prog, text.c_str());
    else
        std::fprintf(stderr, "%s: %s: %s\n", Prog, name.c_str(), text.c_str());
}

off_t FileSize(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_size : -1;
}

// Standard input copied into a private temporary file, so that it can be
// read as a file is (its size known, read twice).
class Spool {
public:
    explicit Spool(const char* path) : path_(path)
    {
        if (std::strcmp(path, "-") != 0) return;
        const char* dir = std::getenv("TMPDIR");
        const int fd =
            DosMakeTemp(std::string(dir && *dir ? dir : "/tmp") + "/kestrova-pcap-in", temp_);
        if (fd < 0) {
            Fail("standard input", std::strerror(errno));
            ok_ = false;
            return;
        }
        char buf[65536];
        for (ssize_t n; (n = read(0, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || write(fd, buf, static_cast<size_t>(n)) != n) {
                Fail("standard input", std::strerror(errno));
                ok_ = false;
                break;
            }
        }
        close(fd);
        path_ = temp_.c_str();
    }
    ~Spool()
    {
        if (!temp_.empty()) unlink(temp_.c_str());
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    bool ok() const { return ok_; }
    const char* path() const { return path_; }

private:
    const char* path_;
    std::string temp_;
    bool ok_ = true;
};

// The output goes to a temporary file beside the final one, with a name no
// one can guess and only its owner may read, and is renamed only when it is
// complete, so a file of the final name is never half-done. A symbolic link
// at the final name is refused, and the file it points to is left alone.
// Standard output ("-"), a device or a named pipe is written in place: there
// is nothing beside it to rename, and it keeps its mode.
class Output {
public:
    explicit Output(const std::string& path)
        : final_(path), stdout_(path == "-"), inPlace_(DosInPlace(path.c_str()))
    {
        fd_ = inPlace_ ? DosOpenOutput(path.c_str(), 0, DOS_PRIVATE) : DosMakeTemp(path, temp_);
        if (fd_ < 0) Fail(Shown(path.c_str(), false), DosFileError(errno));
    }
    ~Output()
    {
        if (fd_ >= 0) close(fd_);
        if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    bool ready() const { return fd_ >= 0; }
    // Where the data goes by name: the temporary file, or the output itself.
    const std::string& target() const { return inPlace_ ? final_ : temp_; }
    // The temporary file as a stream; the stream then owns the descriptor.
    FILE* stream()
    {
        FILE* f = fd_ >= 0 ? fdopen(fd_, "wb") : nullptr;
        if (f) fd_ = -1;
        return f;
    }
    bool Commit()
    {
        if (inPlace_) return true;
        if (DosCommitTemp(temp_, final_) != 0) {
            std::fprintf(stderr, "%s: %s: %s\n", Prog, final_.c_str(), DosFileError(errno));
            return false;
        }
        committed_ = true;
        return true;
    }
    // Where the summary goes: not into the data on standard output.
    FILE* report() const { return stdout_ ? stderr : stdout; }

private:
    std::string final_;
    bool stdout_;
    bool inPlace_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// A time stamp in microseconds. A damaged or crafted file can give any
// seconds at all: they are held where two such counts still subtract.
int64_t Usec(const timeval& ts)
{
    constexpr int64_t kMaxSec = INT64_MAX / 4 / 1000000;
    return std::clamp<int64_t>(ts.tv_sec, -kMaxSec, kMaxSec) * 1000000 + ts.tv_usec;
}

// Whether the record at offset of the file at path runs past the file's
// end: a dump cut short, not a damaged one.
bool RecordCut(const char* path, off_t offset, off_t size)
{
    unsigned char head[3] = {};
    FILE* f = std::fopen(path, "rb");
    const bool read = f && fseeko(f, offset, SEEK_SET) == 0 && std::fread(head, 1, 3, f) == 3;
    if (f) std::fclose(f);
    return !read || offset + (head[1] | head[2] << 8) > size;
}

int Export(const char* inArg, const char* out)
{
    const std::string inName = Shown(inArg, true);
    Spool spool(inArg);
    if (!spool.ok()) return EXIT_FAILED;
    const char* in = spool.path();
    if (DpuDumpInit(in, DPU_READ) != 0) {
        Fail(inName, std::strerror(errno));
        return EXIT_FAILED;
    }
    if (DpuDumpSignature(in) != 1) {
        Fail(inName, "not a Kestrova dump file");
        DpuDumpEnd();
        return EXIT_FAILED;
    }
    Output output(out);
    if (!output.ready()) {
        DpuDumpEnd();
        return EXIT_FAILED;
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

    DpuDumpTimes times{};
    unsigned long frames = 0;
    uint8_t data[0xFFFF];
    _DPBUF record{};
    int16_t r;
    while ((r = DpuDumpNext(&record, data, sizeof data, &times)) == 1) {
        pcap_pkthdr hdr{};
        const int64_t at = times.usec < 0 ? 0 : times.usec;  // pcap has no time before 1970
        hdr.ts.tv_sec = static_cast<time_t>(at / 1000000);
        hdr.ts.tv_usec = static_cast<suseconds_t>(at % 1000000);
        hdr.caplen = hdr.len = record.Length;
        pcap_dump(reinterpret_cast<u_char*>(dumper), &hdr, data);
        ++frames;
    }
    const off_t offset = static_cast<off_t>(DpuDumpNextAt());  // of the record that ends it
    DpuDumpEnd();
    const bool written = pcap_dump_flush(dumper) == 0 && !std::ferror(pcap_dump_file(dumper));
    pcap_dump_close(dumper);
    pcap_close(dead);
    const off_t size = FileSize(in);
    // A file cut short or damaged keeps every frame before the place, as
    // editcap keeps them.
    const bool cut = r < 0 && RecordCut(in, offset, size);
    if (!written) {
        Fail(Shown(out, false), "write failed");
        return EXIT_FAILED;
    }
    if (!output.Commit()) return EXIT_FAILED;
    if (cut)
        Fail(inName, "cut short: the file ends at byte " + std::to_string(size) +
                         ", inside frame " + std::to_string(frames + 1) +
                         " (its record starts at byte " + std::to_string(offset) + "); the " +
                         std::to_string(frames) + " complete frames are written");
    else if (r < 0)
        Fail(inName, "damaged dump file: the record after frame " + std::to_string(frames) +
                         " (at byte " + std::to_string(offset) + ") cannot be read; the " +
                         std::to_string(frames) + " frames before it are written");
    std::fprintf(output.report(), "%s: %lu frames written to %s, 0 skipped\n", Prog, frames,
                 Shown(out, false).c_str());
    return r < 0 ? EXIT_PARTIAL : EXIT_DONE;
}

int Import(const char* inArg, const char* out)
{
    const std::string inName = Shown(inArg, true);
    Spool spool(inArg);
    if (!spool.ok()) return EXIT_FAILED;
    const char* in = spool.path();
    char err[PCAP_ERRBUF_SIZE] = "";
    pcap_t* pcap = pcap_open_offline(in, err);
    if (pcap == nullptr) {
        if (errno != ENOENT && errno != EACCES && DpuDumpSignature(in) == 1)
            Fail(inName, "a Kestrova dump file, not a pcap or pcapng file (export converts it)");
        else if (std::strstr(err, "unknown file format") != nullptr)
            Fail(inName, "not a pcap or pcapng file");
        else
            Fail(in == inArg ? inName : std::string(in), err);
        return EXIT_FAILED;
    }
    if (pcap_datalink(pcap) != DLT_EN10MB) {
        const int dlt = pcap_datalink(pcap);
        const char* name = pcap_datalink_val_to_name(dlt);
        Fail(inName, "not a capture of Ethernet frames (link type " +
                         (name ? std::string(name) : std::to_string(dlt)) + ")");
        pcap_close(pcap);
        return EXIT_FAILED;
    }

    Output output(out);
    if (!output.ready()) {
        pcap_close(pcap);
        return EXIT_FAILED;
    }
    pcap_pkthdr* hdr = nullptr;
    const u_char* bytes = nullptr;
    int r = pcap_next_ex(pcap, &hdr, &bytes);
    // The dump's date is that of the first frame.
    char date[DPU_DATELEN];
    DpuDumpFormatDate(r == 1 ? hdr->ts.tv_sec : std::time(nullptr), date);
    DpuDumpSetDate(date);
    if (DpuDumpInit(output.target().c_str(), DPU_WRITE) != 0) {
        Fail(Shown(out, false), std::strerror(errno));
        pcap_close(pcap);
        return EXIT_FAILED;
    }

    const int64_t first = r == 1 ? Usec(hdr->ts) : 0;
    unsigned long frames = 0, skipped = 0;
    // The frames' Time counts from the first frame on the wrapping clock. A
    // reader places each frame by its step from the one before, so a frame
    // it would place elsewhere (the first one, which has only the date's
    // whole seconds; one after a gap of about the clock's wrap or more, or a
    // step back of a minute or more, as between the sections of a pcapng
    // file) gets a clock origin record before it that places it exactly.
    DpuDumpTimes placed{};
    bool writeFailed = false;
    for (; r == 1 && !writeFailed; r = pcap_next_ex(pcap, &hdr, &bytes)) {
        if (hdr->caplen > LongestFrame) {
            ++skipped;
            continue;
        }
        const int64_t at = Usec(hdr->ts);
        constexpr int64_t wrap = static_cast<int64_t>(DPU_CLOCKWRAP);
        _DPBUF record{};
        record.Time = static_cast<uint32_t>(((at - first) % wrap + wrap) % wrap);
        DpuDumpTimes read = placed;
        if (DpuDumpTimesFrame(&read, record.Time) != at) {
            const DpuDumpOrigin origin{at, record.Time};
            if (DpuDumpWriteOrigin(origin) != 0) {
                writeFailed = true;
                break;
            }
            DpuDumpTimesOrigin(&placed, origin);
            DpuDumpTimesFrame(&placed, record.Time);
        } else {
            placed = read;
        }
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
    // A file that ends inside a frame (a capture that was killed) or is
    // damaged keeps every complete frame before that place.
    const std::string why = r == PCAP_ERROR ? pcap_geterr(pcap) : "";
    const bool cut = r == PCAP_ERROR && why.find("truncated") != std::string::npos;
    // Where libpcap stopped reading: the damage lies before it.
    const long long at = r == PCAP_ERROR && pcap_file(pcap) ? ftello(pcap_file(pcap)) : -1;
    pcap_close(pcap);
    if (writeFailed) {
        Fail(Shown(out, false), "write failed");
        return EXIT_FAILED;
    }
    if (!output.Commit()) return EXIT_FAILED;
    if (cut)
        Fail(inName, "cut short: the file ends at byte " + std::to_string(FileSize(in)) +
                         ", inside frame " + std::to_string(frames + skipped + 1) + " (" + why +
                         "); the " + std::to_string(frames + skipped) +
                         " complete frames before it are read");
    else if (r == PCAP_ERROR)
        Fail(inName, "damaged after frame " + std::to_string(frames + skipped) +
                         (at >= 0 ? " (read up to byte " + std::to_string(at) + ")" : "") + ": " +
                         why + "; the " + std::to_string(frames + skipped) +
                         " frames before it are read");
    std::fprintf(output.report(),
                 "%s: %lu frames written to %s, %lu skipped (longer than %u bytes)\n", Prog, frames,
                 Shown(out, false).c_str(), skipped, LongestFrame);
    return r == PCAP_ERROR ? EXIT_PARTIAL : EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return EXIT_DONE;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", Prog, KESTROVA_VERSION);
        return EXIT_DONE;
    }
    if (argc != 4) return Usage();
    if (std::strcmp(argv[1], "export") == 0) return Export(argv[2], argv[3]);
    if (std::strcmp(argv[1], "import") == 0) return Import(argv[2], argv[3]);
    return Usage();
}
