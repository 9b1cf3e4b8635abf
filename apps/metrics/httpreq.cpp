// HTTP/1.1 request head reader (RFC 9112 sections 2 to 5): request line
// "method SP target SP HTTP/1.x", then "name: value" fields, each line ended
// by CRLF (a bare LF is taken too, section 2.2), up to an empty line.
#include "apps/metrics/httpreq.h"

#include <cstring>

namespace {

// RFC 9110 section 5.6.2: the characters of a token (a method, a field name).
bool TokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A request target in origin form: '/' then visible characters.
bool TargetChar(unsigned char c)
{
    return c > 0x20 && c < 0x7F;
}

// The end of the line starting at from (the index of its LF), or len.
size_t LineEnd(const char* d, size_t from, size_t len)
{
    if (from >= len) return len;  // nothing to search (d may be NULL when len is 0)
    const void* lf = std::memchr(d + from, '\n', len - from);
    return lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - d) : len;
}

// The line [from, lf) without its CR.
size_t Trimmed(const char* d, size_t from, size_t lf)
{
    return lf > from && d[lf - 1] == '\r' ? lf - 1 : lf;
}

// The request line [0, end): its verdict, More never.
HttpAsk RequestLine(const char* d, size_t end)
{
    size_t i = 0;
    while (i < end && TokenChar(static_cast<unsigned char>(d[i]))) ++i;
    const size_t methodEnd = i;
    if (methodEnd == 0 || i >= end || d[i] != ' ') return HttpAsk::Bad;
    const size_t target = ++i;
    while (i < end && TargetChar(static_cast<unsigned char>(d[i]))) ++i;
    const size_t targetEnd = i;
    if (targetEnd == target || i >= end || d[i] != ' ') return HttpAsk::Bad;
    ++i;
    static constexpr char kVersion[] = "HTTP/1.";
    constexpr size_t kv = sizeof kVersion - 1;
    if (end - i != kv + 1 || std::memcmp(d + i, kVersion, kv) != 0 ||
        (d[i + kv] != '0' && d[i + kv] != '1'))
        return HttpAsk::Bad;
    if (d[target] != '/') return HttpAsk::Bad;  // origin form only: no proxy requests
    if (methodEnd != 3 || std::memcmp(d, "GET", 3) != 0) return HttpAsk::NotAllowed;
    static constexpr char kPath[] = "/metrics";
    constexpr size_t kp = sizeof kPath - 1;
    const size_t pathEnd = [&] {
        const void* q = std::memchr(d + target, '?', targetEnd - target);
        return q != nullptr ? static_cast<size_t>(static_cast<const char*>(q) - d) : targetEnd;
    }();
    if (pathEnd - target == kp && std::memcmp(d + target, kPath, kp) == 0) return HttpAsk::Metrics;
    return HttpAsk::NotFound;
}

// A header field line [from, end): "name:" with a token name, no blank
// before the colon (section 5.1), no control character in the value.
bool FieldLine(const char* d, size_t from, size_t end)
{
    size_t i = from;
    while (i < end && TokenChar(static_cast<unsigned char>(d[i]))) ++i;
    if (i == from || i >= end || d[i] != ':') return false;
    for (++i; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(d[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

HttpAsk HttpReadRequest(const char* data, size_t len, size_t room)
{
    // Blank lines before the request line are to be skipped (section 2.2).
    size_t at = 0;
    while (at < len && (data[at] == '\r' || data[at] == '\n')) ++at;
    const size_t lf = LineEnd(data, at, len);
    if (lf == len) return len >= room ? HttpAsk::TooLarge : HttpAsk::More;
    const HttpAsk ask = RequestLine(data + at, Trimmed(data, at, lf) - at);
    if (ask == HttpAsk::Bad) return ask;
    for (size_t from = lf + 1;;) {
        const size_t end = LineEnd(data, from, len);
        if (end == len) return len >= room ? HttpAsk::TooLarge : HttpAsk::More;
        const size_t text = Trimmed(data, from, end);
        if (text == from) return ask;  // the empty line: the head is complete
        // A field line starting with a blank is obsolete line folding (5.2).
        if (!FieldLine(data, from, text)) return HttpAsk::Bad;
        from = end + 1;
    }
}

int HttpStatusCode(HttpAsk ask)
{
    switch (ask) {
        case HttpAsk::Metrics:
            return 200;
        case HttpAsk::NotFound:
            return 404;
        case HttpAsk::NotAllowed:
            return 405;
        case HttpAsk::TooLarge:
            return 431;
        default:
            return 400;
    }
}

const char* HttpStatusText(HttpAsk ask)
{
    switch (ask) {
        case HttpAsk::Metrics:
            return "OK";
        case HttpAsk::NotFound:
            return "Not Found";
        case HttpAsk::NotAllowed:
            return "Method Not Allowed";
        case HttpAsk::TooLarge:
            return "Request Header Fields Too Large";
        default:
            return "Bad Request";
    }
}
