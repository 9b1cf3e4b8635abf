// Fuzz target of the traffic counts: the input is one captured frame. It is
// classified and counted in tables of a few rows (so that "other" fills up
// too), the second is rolled, and every row of every view is formatted. The
// frame lies in a buffer of exactly its size, so any read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NPD/DPU/dpuini.h"
#include "apps/traffic/trclass.h"
#include "apps/traffic/trstats.h"
#include "apps/traffic/trview.h"

namespace {

bool Start()
{
    // The shipped definition file, found from this source file's place.
    std::string ini = __FILE__;
    ini = ini.substr(0, ini.rfind('/')) + "/../../etc/DP.INI";
    DpuIniInit(ini.c_str());
    TrViewNames();
    TrSizes z;
    z.protocols = z.macHosts = z.ipHosts = z.conversations = 4;
    if (!TrStatsInit(z) || !TrViewInit(4)) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    (void)started;
    static int runs = 0;
    if (++runs % 64 == 0) TrStatsClear();
    std::vector<uint8_t> frame(data, data + size);
    TrFrame f;
    TrClassify(frame.data(), static_cast<int>(frame.size()), &f);
    TrStatsCount(static_cast<int>(size & 3), frame.data(), static_cast<int>(frame.size()));
    TrStatsRoll(static_cast<uint32_t>(size % 1500));
    TrCells cells;
    for (int v = 0; v < TRV_COUNT; ++v) {
        const int n = TrViewPrepare(static_cast<TrViewId>(v), v % 2 ? TRS_LAST : TRS_ALL);
        for (int i = 0; i < n; ++i) TrViewRow(i, &cells);
    }
    return 0;
}
