// Fuzz target of the dump header's date text ("mm/dd/yy hh:mm:ss", read by
// the export to date its frames): the input is the text. A date that reads
// is made into text again, and that text reads as the same time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "NPD/DPU/dpudump.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// 1970-01-01 up to 2070-01-01: the years a two-digit year names.
constexpr int64_t kLast = 3155760000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool utc = [] {
        setenv("TZ", "UTC", 1);  // no summer time: every local time is one instant
        tzset();
        return true;
    }();
    (void)utc;
    const std::string text(reinterpret_cast<const char*>(data), size);
    int64_t when = 0;
    if (!DpuDumpParseDate(text.c_str(), &when)) return 0;
    char made[DPU_DATELEN];
    std::memset(made, 'z', sizeof made);
    DpuDumpFormatDate(when, made);
    Check(std::strlen(made) == DPU_DATELEN - 1);
    if (when < 0 || when >= kLast) return 0;
    int64_t again = -1;
    Check(DpuDumpParseDate(made, &again));
    Check(again == when);
    return 0;
}
