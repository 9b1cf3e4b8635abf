// Fuzz target of the viewer's frame index: the input is a whole file, a dump
// file or (by its first bytes) a pcap or pcapng file read through libpcap.
// It is indexed, every frame is read straight through (and given to a display
// filter expression that reads far into it and its wire length) and again by
// its place, and the index is extended as if the file had grown.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NPD/DP/dpbuf.h"
#include "apps/fileview/fvexpr.h"
#include "apps/fileview/fvindex.h"
#include "apps/fileview/fvint.h"

namespace {

bool Count(void* ctx, int32_t, const _DPBUF& record, const FvFrameInfo& info)
{
    if (record.Length > FV_FRAMESIZE || info.length < record.Length) std::abort();
    if (!info.bytes && info.caplen > 0) std::abort();
    FvExprPasses(info.bytes, info.caplen, info.wirelen);
    ++*static_cast<int32_t*>(ctx);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_framefile_" +
               std::to_string(getpid());
    }();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    char err[FV_EXPR_ERRLEN];
    // Compiled once, for Ethernet (libpcap's link type 1), as every file here holds.
    static const bool compiled = FvExprSet(
        "ether[1600:4] = 1 or udp port 53 or (vlan and ip6 and tcp[tcpflags] & tcp-syn != 0) or "
        "greater 1000",
        1, err, sizeof err);
    if (!compiled) std::abort();
    if (FvIndexOpen(path.c_str(), err, sizeof err) == 0) {
        const int32_t n = FvIndexCount();
        int32_t seen = 0;
        FvIndexEach(0, Count, &seen);
        if (seen > n) std::abort();
        static uint8_t frame[FV_FRAMESIZE];
        _DPBUF record;
        FvFrameInfo info;
        for (int32_t k = n - 1; k >= 0 && k >= n - 64; k--) FvIndexRead(k, &record, frame, &info);
        FvIndexRead(n, &record, frame, &info);  // one past the end reads nothing
        FvIndexGrow();
    }
    FvIndexClose();
    unlink(path.c_str());
    return 0;
}
