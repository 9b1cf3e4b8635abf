// Fuzz target of the driver names: the DRIVERS section of a configuration
// file and the -r options (FILE[,rate=N][,loop=K][,stamp=S][,filter=EXPR], live drivers'
// dir=), and the check of their capture filters. The input's first line
// holds -r texts separated by '|' (none: the section is read); the rest is the
// configuration file. The drivers are parsed and loaded as always, but no
// interface or file is opened: test drivers stand in. At most one driver per
// vector, and no more than the vectors hold.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "platform/pktdrv/pktdrv.h"
#include "platform/pktdrv/pktdrv_test.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("fuzz_drivers", 0);
    if (fd < 0) return 0;
    PktDrvTestBackendsOff(true);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t eol = text.find('\n');
    const std::string first = text.substr(0, eol);
    const std::string config = eol == std::string::npos ? "" : text.substr(eol + 1);
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, config.data(), config.size(), 0) != static_cast<ssize_t>(config.size()))
        return 0;
    std::snprintf(ConfigFile, sizeof ConfigFile, "/proc/self/fd/%d", fd);

    std::vector<std::string> sources;
    for (size_t at = 0; !first.empty() && at <= first.size();) {
        const size_t bar = std::min(first.find('|', at), first.size());
        sources.push_back("file:" + first.substr(at, bar - at));
        at = bar + 1;
    }
    // The command line's filter and direction, for the values without their own.
    PktDrvSetCommandLine(sources, static_cast<PktDir>(size % 3), size % 2 ? "" : "tcp port 80");
    std::string why;
    Check(PktDrvCheckFilters(why) || !why.empty());
    const int n = PktDrvLoad();
    Check(n >= 0 && n <= PKTDRV_VECTORS);
    if (!sources.empty()) Check(n <= static_cast<int>(sources.size()));
    int resident = 0;
    for (int16_t i = PKTDRV_FIRST_INT; i <= PKTDRV_LAST_INT; ++i) {
        const uint8_t* image = PktDrvGetVect(i);
        if (!image) continue;
        ++resident;
        Check(std::memcmp(image + 3, PKTDRV_SIGNATURE, sizeof PKTDRV_SIGNATURE) == 0);
        const char* source = nullptr;
        const char* cause = nullptr;
        Check(PktDrvGetState(i, &source, &cause) != PKTDRV_EMPTY);
        Check(source != nullptr && cause != nullptr);
    }
    Check(resident == n);
    PktDrvUnload();
    PktDrvClearCommandLine();
    return 0;
}
