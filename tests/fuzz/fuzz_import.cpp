// Fuzz target of kestrova-pcap's import and export, run through its command
// line: the input is the pcap or pcapng file imported (held in memory); a
// dump that the import writes (also of an input cut short) must export
// again, with as many frames as the capture file reader finds in the input
// that fit a dump record.
#include <pcap/pcap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NPD/DPU/dpudump.h"
#include "platform/pktdrv/capfile.h"

int KestrovaPcapMain(int argc, char** argv);

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

int Run(const char* command, const std::string& in, const std::string& out)
{
    std::string args[] = {"kestrova-pcap", command, in, out};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    return KestrovaPcapMain(4, argv);
}

// Frames of a capture file that a dump record holds; -1 when it cannot be opened.
long Frames(const std::string& path, bool all)
{
    char err[256];
    CapFile* f = CapFileOpen(path.c_str(), err, sizeof err);
    // The replay and the converter take Ethernet frames only.
    if (f && CapFileLinkType(f) != DLT_EN10MB) {
        CapFileClose(f);
        return -1;
    }
    if (!f) return -1;
    long n = 0;
    CapFrame frame;
    while (CapFileNext(f, &frame, err, sizeof err) == 1) n += all || frame.caplen <= DPU_FRAMEMAX;
    CapFileClose(f);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("fuzz_import", 0);
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_import." + std::to_string(getpid());
    }();
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const std::string in = "/proc/self/fd/" + std::to_string(fd);
    const std::string dump = dir + ".dmp", back = dir + ".pcap";

    // Done (0), or cut short (3): either way every complete frame is in the dump.
    const int imported = Run("import", in, dump);
    if (imported == 0 || imported == 3) {
        Check(Run("export", dump, back) == 0);
        Check(Frames(back, true) == Frames(in, false));
        std::remove(back.c_str());
    }
    std::remove(dump.c_str());
    return 0;
}
