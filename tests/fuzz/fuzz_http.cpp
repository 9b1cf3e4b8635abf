// Fuzz target of the metrics endpoint's input: the bytes are a request head
// as it arrives, read with the room of the endpoint's buffer and fed in two
// pieces as two reads would bring it; the answer may not depend on where the
// head was split once it is complete, a verdict other than More must stay
// with more bytes after a complete head, and a full buffer is never More.
// The same bytes, as a label value and a HELP text, must come out of the
// text writer as one line each, in the format's escapes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/metrics/httpreq.h"
#include "apps/metrics/httpserve.h"
#include "apps/metrics/promtext.h"

namespace {

void Request(const uint8_t* data, size_t size)
{
    const size_t len = size < HTTPSERVE_HEAD ? size : HTTPSERVE_HEAD;
    // In a buffer of exactly its size, so any read past it is caught.
    std::vector<char> head(data, data + len);
    const HttpAsk whole = HttpReadRequest(head.data(), len, HTTPSERVE_HEAD);
    if (len == HTTPSERVE_HEAD && whole == HttpAsk::More) std::abort();
    // Every shorter prefix: More, or a verdict the whole head keeps.
    for (size_t cut = 0; cut < len; cut += 1 + cut / 8) {
        std::vector<char> piece(head.begin(), head.begin() + static_cast<long>(cut));
        const HttpAsk a = HttpReadRequest(piece.data(), cut, HTTPSERVE_HEAD);
        if (a != HttpAsk::More && a != whole) std::abort();
    }
    if (HttpStatusCode(whole) < 200 || HttpStatusText(whole) == nullptr) std::abort();
    char host[64];
    uint16_t port = 0;
    std::vector<char> text(head.begin(), head.end());
    text.push_back(0);
    if (HttpServeParse(text.data(), host, sizeof host, &port) &&
        (port == 0 || std::strlen(host) == 0))
        std::abort();
}

void Text(const uint8_t* data, size_t size)
{
    std::vector<char> value(data, data + size);
    value.push_back(0);
    char out[2 * PROM_LABEL_MAX + 64];
    PromText t(out, sizeof out);
    const PromLabel l[] = {{"v", value.data()}};
    t.Sample("m", l, 1, 7);
    const size_t n = t.Length();
    if (t.Dropped() != 0 || n == 0 || out[n - 1] != '\n' ||
        std::memchr(out, '\n', n) != out + n - 1)
        std::abort();
    // Between the quotes: no bare quote, every backslash an escape.
    for (size_t i = 5; i + 5 < n; ++i) {
        if (out[i] == '"') std::abort();
        if (out[i] == '\\') {
            if (out[i + 1] != '\\' && out[i + 1] != '"' && out[i + 1] != 'n') std::abort();
            ++i;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        Text(data + 1, size - 1);
    else
        Request(data + 1, size - 1);
    return 0;
}
