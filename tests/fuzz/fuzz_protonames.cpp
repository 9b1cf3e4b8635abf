// Fuzz target of the names learnt from the wire: the input is read as a
// hosts file and learnt from as a frame (its DNS answers), then every
// 4- and 16-byte window of it is looked up. A name given back is a string
// of at most the longest name kept, and the table never grows past its size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NPD/PROTO/protonames.h"

namespace {

void Check(const char* name)
{
    if (name && std::strlen(name) > size_t(PROTO_NAMES_MAXNAME)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("fuzz_protonames", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ProtoNamesLoadHosts(path);
    ProtoNamesReset();
    // The frame lies in a buffer of exactly its size.
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(frame, data, size);
    ProtoNamesLearn(DpuFrame(frame, int(size)));
    for (size_t k = 0; k + 4 <= size; k++) {
        const uint32_t a = uint32_t(data[k]) << 24 | uint32_t(data[k + 1]) << 16 |
                           uint32_t(data[k + 2]) << 8 | data[k + 3];
        Check(ProtoNameOfIp4(a));
        if (k + 16 <= size) Check(ProtoNameOfIp6(data + k));
    }
    std::free(frame);
    return 0;
}
