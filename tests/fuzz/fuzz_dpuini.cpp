// Fuzz target of the definition file reader: the input is a definition file.
// Every declared field must have sane lengths, every description exactly its
// width, and the list outputs must stay inside buffers of the documented size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NPD/DPU/dpuini.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("fuzz_dpuini", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    Check(DpuIniInit(path) == 0);
    for (int16_t id = 0; id < DPU_NFIELDS; id++) {
        const _DPUFIELD& f = fieldinfo[id];
        int16_t n = DpuIniCountDefs(id);
        if (n == 0) continue;
        Check(f.KeyLen >= 1 && f.KeyLen <= DPU_MAXKEY);
        Check(f.DescLen >= 0 && f.DescLen <= DPU_MAXDESC);
        for (const _DPUDEF* def = f.pDefs; def != nullptr; def = def->pNext)
            Check(std::strlen(def->Description) == static_cast<size_t>(f.DescLen));

        // Buffers of exactly the documented sizes, so that ASan sees any overrun.
        std::vector<uint8_t> keys(static_cast<size_t>(DPU_MAXKEY) * n);
        Check(DpuIniGetKeys(id, keys.data()) == n);
        std::vector<char> defs(static_cast<size_t>(DPU_DEFSLOT) * (n + 1));
        Check(DpuIniGetDefs(id, defs.data()) == n);
        std::vector<uint8_t> pairs(static_cast<size_t>(DPU_PAIRSLOT) * n);
        Check(DpuIniGetDefPairs(id, pairs.data()) == n);

        // Each listed key finds a definition with that key.
        for (int16_t k = 0; k < n; k++) {
            const _DPUDEF* def = DpuIniFindDef(id, keys.data() + DPU_MAXKEY * k);
            Check(def != nullptr && std::memcmp(def->Key, keys.data() + DPU_MAXKEY * k,
                                                static_cast<size_t>(f.KeyLen)) == 0);
        }
        if (size >= DPU_MAXKEY) DpuIniFindDef(id, data);
    }
    DpuIniFindId(reinterpret_cast<const char*>(path));
    DpuIniEnd();
    return 0;
}
