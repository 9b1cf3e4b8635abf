// Fuzz target of the configuration reader: the input is a configuration file,
// read through FFindSection, FGetNext and FGetVar. A lookup must leave the
// position and line number as they were, and every result must be terminated
// within the size it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FUTIL/futil.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

void LookUp(FILE* f, const char* key, int size)
{
    long pos = std::ftell(f);
    int16_t line = LineNumber;
    char value[300];
    std::memset(value, 'z', sizeof value);
    int16_t r = FGetVar(f, key, value, size, size & 1);
    Check(std::ftell(f) == pos && LineNumber == line);
    if (r > 0) Check(std::memchr(value, '\0', static_cast<size_t>(size)) != nullptr);
    if (r == FERR_NOKEY) Check(value[0] == 'z');
    Check(r > 0 || r == FERR_NOKEY);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) return 0;

    static const char* const kSections[] = {"ERRORS", "BUFFER", "DISPATCHER", "PktCapt", "S"};
    static const char* const kKeys[] = {"ErrorFile",     "DebugFile", "DebugLevel", "buffersize",
                                        "numberbuffers", "SIZESMALL", "Key",        "k"};
    for (const char* section : kSections) {
        int16_t r = FFindSection(f, section);
        Check(r > 0 || r == FERR_NOSECTION);
        if (r < 0) continue;
        Check(r == LineNumber);
        int n = 1;
        for (const char* key : kKeys) LookUp(f, key, n++ * 37 % 300 + 1);
        char line[256];
        int16_t g;
        int guard = 0;
        while ((g = FGetNext(f, line, sizeof line, guard & 1)) > 0) {
            Check(std::strlen(line) <= 254);
            LookUp(f, kKeys[guard % 8], 256);
            if (++guard > 100000) break;
        }
        Check(g > 0 || g == FERR_EOF || g == FERR_NEXTSECTION);
    }
    std::fclose(f);
    return 0;
}
