// Fuzz target of the capture file reader (pcap and pcapng through libpcap):
// the input is the file, held in memory. Every frame read one after the other
// must be read again, the same, at its offset, in any order (across the
// sections and interfaces of a pcapng file), and the end stays the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pktdrv/capfile.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

struct Seen {
    CapFrame frame;
    std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("fuzz_capfile", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    CapFileIs(path);
    char err[256];
    CapFile* f = CapFileOpen(path, err, sizeof err);
    if (!f) {
        Check(std::memchr(err, '\0', sizeof err) != nullptr && err[0] != '\0');
        return 0;
    }
    const char* link = CapFileLinkName(f);
    Check(link != nullptr && link[0] != '\0');
    std::vector<Seen> seen;
    int r;
    CapFrame frame;
    while ((r = CapFileNext(f, &frame, err, sizeof err)) == 1) {
        Check(frame.offset < size && frame.data != nullptr);
        seen.push_back({frame, std::vector<uint8_t>(frame.data, frame.data + frame.caplen)});
        Check(seen.size() <= size / 16 + 1);  // a record takes 16 bytes at least
    }
    Check(r == 0 || r == -1);
    if (r == 0) Check(CapFileNext(f, &frame, err, sizeof err) == 0);
    // Backwards, then forwards: a pcapng file's sections in turn.
    for (size_t n = 0; n < 2 * seen.size(); n++) {
        const Seen& s = seen[n < seen.size() ? seen.size() - 1 - n : n - seen.size()];
        Check(CapFileReadAt(f, s.frame.offset, &frame) == 1);
        Check(frame.offset == s.frame.offset && frame.usec == s.frame.usec &&
              frame.caplen == s.frame.caplen && frame.length == s.frame.length);
        Check(s.bytes.empty() || std::memcmp(frame.data, s.bytes.data(), s.bytes.size()) == 0);
    }
    // Reading on in order after the frames read again finds what it found.
    if (!seen.empty()) Check(CapFileNext(f, &frame, err, sizeof err) == r);
    CapFileClose(f);
    return 0;
}
