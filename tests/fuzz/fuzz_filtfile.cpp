// Fuzz target of the filter file reader: the input is a filter file. Reading
// must neither fail nor lose memory, and what it read, written out and read
// again, must give the same text without a warning. The reader's warnings go
// to a counting hook instead of message boxes, so no terminal is needed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/FILT/filtfile.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/capture/pktcapt.h"
#include "memory/ipbuf.h"

namespace {

// Inputs are cut here so that the records always fit the memory set up
// below (a filter line takes at least 3 bytes, its record under 80).
constexpr size_t MAX_INPUT = 16384;

int warningCount = 0;

void CountWarning(const char*)
{
    warningCount++;
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

void Read(const char* data, size_t size)
{
    if (size == 0) return;
    FILE* f = fmemopen(const_cast<char*>(data), size, "r");
    Check(f != nullptr);
    FiltReadStream(f);
    std::fclose(f);
}

// The lists in their written form; the caller frees the text.
char* Written(size_t* size)
{
    char* text = nullptr;
    FILE* f = open_memstream(&text, size);
    Check(f != nullptr);
    Check(FiltWriteStream(f) == 0);
    std::fclose(f);
    return text;
}

uint32_t SetUp()
{
    Check(IPBufInit(32, 65000) == 0);
    FiltSetWarnHook(CountWarning);
    return FreeMem();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t freeMem = SetUp();
    if (size > MAX_INPUT) size = MAX_INPUT;

    Read(reinterpret_cast<const char*>(data), size);
    size_t firstSize = 0;
    char* first = Written(&firstSize);
    FiltFreeAll();
    Check(IPBMCheck() == 0 && FreeMem() == freeMem);

    warningCount = 0;
    Read(first, firstSize);
    Check(warningCount == 0);
    size_t secondSize = 0;
    char* second = Written(&secondSize);
    Check(secondSize == firstSize && std::memcmp(first, second, firstSize) == 0);
    std::free(first);
    std::free(second);
    FiltFreeAll();
    Check(IPBMCheck() == 0 && FreeMem() == freeMem);
    return 0;
}
