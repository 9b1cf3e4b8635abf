// Fuzz target of the kernel's socket dump reader: any reply is read without
// reading past its end, and every socket it gives holds an address of
// IPv4 (in 32 bits) or IPv6, of the protocol asked for. The first byte
// chooses the protocol (even TCP, odd UDP).
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "platform/sockowner/sockdiag.h"

namespace {

struct Seen {
    uint8_t proto;
    int count;
};

void Check(void* ctx, const SoSocket& s)
{
    auto* seen = static_cast<Seen*>(ctx);
    for (const SoAddr* a : {&s.local, &s.remote}) {
        if (a->ver != 4 && a->ver != 6) std::abort();
        if (a->ver == 4 && (a->w[0] >> 32 != 0 || a->w[1] != 0)) std::abort();
    }
    if (s.proto != seen->proto) std::abort();
    ++seen->count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    Seen seen{static_cast<uint8_t>(data[0] & 1 ? 17 : 6), 0};
    int err = 0;
    const SoDiagResult r = SoDiagParse(data + 1, size - 1, seen.proto, Check, &seen, &err);
    if (r != SODIAG_ERROR && err != 0) std::abort();
    // Each socket message is at least a header and a socket long.
    if (static_cast<size_t>(seen.count) * 88 > size) std::abort();
    return 0;
}
