// HTTP/1.x messages (RFC 9112, RFC 9110): the request or status line, the
// header fields and the body as far as one TCP segment holds them.
#include "NPD/PROTO/http.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                    "CONNECT", "OPTIONS", "TRACE", "PATCH"};
constexpr int kWidth = 64;  // bytes of a body text line
constexpr int kHexPerLine = 16;
constexpr int kChunk = 120;  // bytes of a value written in one piece

// The message's lines, one a line of the detail text; the end mark on a
// line of its own.
class Lines {
public:
    Lines(ProtoSink& sink, const DpuFrame& msg) : o_(sink, msg), f_(msg) {}

    bool ended() const { return o_.ended(); }
    // Starts a line with a label (may be "").
    void start(const char* label)
    {
        if (o_.ended()) return;
        if (!first_) o_.text("\n");
        first_ = false;
        o_.text(label);
    }
    // The bytes from..to of the message, control characters as '.'.
    void bytes(int from, int to)
    {
        char piece[kChunk + 1];
        while (from < to && !o_.ended()) {
            int n = 0;
            for (; n < kChunk && from + n < to; n++) {
                const uint8_t c = f_.u8(from + n);
                piece[n] = c == '\t' ? ' ' : c < 0x20 || c == 0x7F ? '.' : char(c);
            }
            piece[n] = 0;
            o_.text(piece);
            from += n;
        }
    }
    // The message goes on past the captured bytes.
    void end()
    {
        if (o_.ended()) return;
        if (!first_) o_.text("\n");
        o_.need(f_.size(), 1);
    }

private:
    ProtoOut o_;
    DpuFrame f_;
    bool first_ = true;
};

// The offset of the first b at or after from, or -1.
int Find(const DpuFrame& f, int from, uint8_t b)
{
    if (from >= f.size()) return -1;
    const uint8_t* p = f.bytes(from, f.size() - from);
    const void* hit = std::memchr(p, b, size_t(f.size() - from));
    return hit ? int(static_cast<const uint8_t*>(hit) - p) + from : -1;
}

bool Starts(const DpuFrame& f, int at, const char* s)
{
    const int n = int(std::strlen(s));
    const uint8_t* p = f.bytes(at, n);
    return p && std::memcmp(p, s, size_t(n)) == 0;
}

// The length of the method at the start when a space follows it, else 0.
int MethodLength(const DpuFrame& f)
{
    for (const char* m : kMethods) {
        const int n = int(std::strlen(m));
        if (Starts(f, 0, m) && f.u8(n) == ' ') return n;
    }
    return 0;
}

bool IsStatusLine(const DpuFrame& f)
{
    return Starts(f, 0, "HTTP/1.") && f.u8(8) == ' ';
}

// The whole message is the start of a request or status line, cut before
// the space that would tell which: "GE", "HTTP/1".
bool IsCutStart(const DpuFrame& f)
{
    auto prefixOf = [&](const char* s) {
        const int n = int(std::strlen(s));
        if (f.size() > n) return false;
        for (int k = 0; k < f.size(); k++)
            if (f.u8(k) != uint8_t(s[k]) && s[k] != 'x') return false;
        return true;
    };
    if (prefixOf("HTTP/1.") ||
        (f.size() == 8 && prefixOf("HTTP/1.x") && f.u8(7) >= '0' && f.u8(7) <= '9'))
        return true;
    for (const char* m : kMethods)
        if (prefixOf(m)) return true;
    return false;
}

// One line: from start to the line end (a CR before the LF left out); next
// is where the line after it starts, -1 when the line has no LF here.
struct Line {
    int start, end, next;
};
Line LineAt(const DpuFrame& f, int at)
{
    const int lf = Find(f, at, '\n');
    if (lf < 0) {
        // A line cut between its CR and LF ends before the CR, as a whole one does.
        const int end = f.size() > at && f.u8(f.size() - 1) == '\r' ? f.size() - 1 : f.size();
        return Line{at, end, -1};
    }
    return Line{at, lf > at && f.u8(lf - 1) == '\r' ? lf - 1 : lf, lf + 1};
}

// The header fields of a message from at to the blank line.
struct Head {
    int body = -1;                 // where the body starts, -1 when the header block is cut
    long contentLength = -1;       // Content-Length, -1 when not given
    int typeFrom = 0, typeTo = 0;  // the media type of Content-Type
};

bool NameIs(const DpuFrame& f, const Line& l, const char* name)
{
    const int n = int(std::strlen(name));
    if (l.end - l.start <= n || f.u8(l.start + n) != ':') return false;
    for (int k = 0; k < n; k++) {
        uint8_t c = f.u8(l.start + k);
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        if (c != uint8_t(name[k])) return false;
    }
    return true;
}

int SkipSpaces(const DpuFrame& f, int at, int end)
{
    while (at < end && (f.u8(at) == ' ' || f.u8(at) == '\t')) at++;
    return at;
}

// Reads the header block starting at at; each field line is passed to each.
template <typename Each>
Head ReadHead(const DpuFrame& f, int at, Each each)
{
    Head h;
    while (at >= 0 && at < f.size()) {
        const Line l = LineAt(f, at);
        if (l.next >= 0 && l.end == l.start) {
            h.body = l.next;
            break;
        }
        each(l);
        if (l.next < 0) break;
        if (NameIs(f, l, "content-length")) {
            long n = 0;
            int k = SkipSpaces(f, l.start + 15, l.end);
            const int digits = k;
            for (; k < l.end && f.u8(k) >= '0' && f.u8(k) <= '9' && n < 1000000000; k++)
                n = n * 10 + (f.u8(k) - '0');
            if (k > digits) h.contentLength = n;
        } else if (NameIs(f, l, "content-type")) {
            int k = SkipSpaces(f, l.start + 13, l.end);
            h.typeFrom = k;
            while (k < l.end && f.u8(k) != ';' && f.u8(k) != ' ') k++;
            h.typeTo = k;
        }
        at = l.next;
    }
    return h;
}

// Text is printable ASCII, tabs and line ends, and well-formed UTF-8 (a
// sequence cut by the end counts as text).
bool IsText(const DpuFrame& f, int from, int to)
{
    for (int k = from; k < to;) {
        const uint8_t c = f.u8(k);
        if (c >= 0x20 && c < 0x7F) {
            k++;
            continue;
        }
        if (c == '\t' || c == '\r' || c == '\n') {
            k++;
            continue;
        }
        const int more = (c & 0xE0) == 0xC0   ? 1
                         : (c & 0xF0) == 0xE0 ? 2
                         : (c & 0xF8) == 0xF0 ? 3
                                              : -1;
        if (more < 0 || c == 0xC0 || c == 0xC1) return false;
        for (int j = 1; j <= more && k + j < to; j++)
            if ((f.u8(k + j) & 0xC0) != 0x80) return false;
        k += more + 1;
    }
    return true;
}

// A body, as text lines of at most kWidth bytes or as hex lines.
void Body(Lines& out, const DpuFrame& f, int from, int to)
{
    if (IsText(f, from, to)) {
        for (int at = from; at < to && !out.ended();) {
            Line l = LineAt(f.slice(0, to), at);
            if (l.next < 0) l.next = to;
            for (int k = l.start; k < l.end || k == l.start; k += kWidth) {
                out.start("");
                out.bytes(k, k + kWidth < l.end ? k + kWidth : l.end);
            }
            at = l.next;
        }
        return;
    }
    for (int at = from; at < to && !out.ended(); at += kHexPerLine) {
        char line[80];
        int n = std::snprintf(line, sizeof line, "%04x ", at - from);
        for (int k = 0; k < kHexPerLine; k++) {
            if (at + k < to)
                n += std::snprintf(line + n, sizeof line - size_t(n), "%s%02x", k % 2 ? "" : " ",
                                   f.u8(at + k));
            else
                n += std::snprintf(line + n, sizeof line - size_t(n), "%s", k % 2 ? "  " : "   ");
        }
        line[n++] = ' ';
        line[n++] = ' ';
        for (int k = 0; k < kHexPerLine && at + k < to; k++) {
            const uint8_t c = f.u8(at + k);
            line[n++] = c >= 0x20 && c < 0x7F ? char(c) : '.';
        }
        line[n] = 0;
        out.start(line);
    }
}

// The request line: method, target and version, each as far as it goes.
void RequestLine(Lines& out, const DpuFrame& f, const Line& l)
{
    const int sp1 = MethodLength(f);
    out.start("  Method: ");
    out.bytes(0, sp1);
    int sp2 = sp1 + 1;
    while (sp2 < l.end && f.u8(sp2) != ' ') sp2++;
    out.start("  URI: ");
    out.bytes(sp1 + 1, sp2);
    if (sp2 < l.end) {
        out.start("  Version: ");
        out.bytes(sp2 + 1, l.end);
    }
}

void StatusLine(Lines& out, const Line& l)
{
    out.start("  Version: ");
    out.bytes(0, 8);
    const int code = l.end < 12 ? l.end : 12;
    out.start("  Status: ");
    out.bytes(9, code);
    if (code < l.end) {
        out.start("  Reason: ");
        out.bytes(code + 1, l.end);
    }
}

// The media type's suffix of a message whose body starts in this segment,
// as the Info column gives it: the body's media type for text, images and
// forms, JSON by its protocol's name, nothing for other types.
void TypeSuffix(ProtoLine& line, const DpuFrame& f, const Head& h)
{
    const int n = h.typeTo - h.typeFrom;
    if (h.body < 0 || h.body >= f.size() || n <= 0 || n > 100) return;
    char type[104];
    for (int k = 0; k < n; k++) {
        const uint8_t c = f.u8(h.typeFrom + k);
        type[k] = c >= 'A' && c <= 'Z' ? char(c + 32) : c < 0x20 || c >= 0x7F ? '.' : char(c);
    }
    type[n] = 0;
    if (std::strcmp(type, "application/json") == 0)
        line.add(" , JavaScript Object Notation (%s)", type);
    else if (std::strncmp(type, "text/", 5) == 0 || std::strncmp(type, "image/", 6) == 0 ||
             std::strcmp(type, "application/x-www-form-urlencoded") == 0)
        line.add("  (%s)", type);
}

}  // namespace

bool HttpLooks(const DpuFrame& msg)
{
    // It runs on every TCP payload no port names: most fail at the first byte.
    switch (msg.u8(0)) {
        case 'C':
        case 'D':
        case 'G':
        case 'H':
        case 'O':
        case 'P':
        case 'T':
            break;
        default:
            return false;
    }
    if (IsStatusLine(msg)) return msg.u8(9) >= '1' && msg.u8(9) <= '5';
    const int n = MethodLength(msg);
    return n > 0 && msg.has(n + 1, 1) && msg.u8(n + 1) > ' ';
}

void HttpDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt&)
{
    const bool request = MethodLength(msg) > 0, status = !request && IsStatusLine(msg);
    sink.open(ProtoPart::Message, "HTTP message", 12);
    Lines out(sink, msg);
    if (IsCutStart(msg)) {
        out.end();
        sink.label(msg.size());
        return;
    }
    if (!request && !status) {
        char line[48];
        std::snprintf(line, sizeof line, "Continuation: %d bytes", msg.size());
        out.start(line);
        Body(out, msg, 0, msg.size());
        sink.label(msg.size());
        return;
    }
    // The line as sent, then its parts.
    const Line first = LineAt(msg, 0);
    out.start("");
    out.bytes(0, first.end);
    if (request)
        RequestLine(out, msg, first);
    else
        StatusLine(out, first);
    if (first.next < 0) {
        out.end();
        sink.label(msg.size());
        return;
    }
    const Head h = ReadHead(msg, first.next, [&](const Line& l) {
        out.start("");
        out.bytes(l.start, l.end);
    });
    if (h.body < 0) {
        out.end();
    } else {
        const int have = msg.size() - h.body;
        if (have > 0 || h.contentLength > 0) {
            char line[64];
            if (h.contentLength > have)
                std::snprintf(line, sizeof line, "Body: %d of %ld bytes", have, h.contentLength);
            else
                std::snprintf(line, sizeof line, "Body: %d bytes", have);
            out.start(line);
            Body(out, msg, h.body, msg.size());
            if (h.contentLength > have) out.end();
        }
    }
    sink.label(msg.size());
}

void HttpSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt&)
{
    if (msg.size() == 0) {
        line.add("%s", PROTO_ENDMARK);  // the capture ends before the message
        return;
    }
    if (MethodLength(msg) == 0 && !IsStatusLine(msg) && !IsCutStart(msg)) {
        line.add("Continuation");
        return;
    }
    const Line first = LineAt(msg, 0);
    char text[kChunk + 1];
    int n = 0;
    for (; n < kChunk && n < first.end; n++) {
        const uint8_t c = msg.u8(n);
        text[n] = c < 0x20 || c == 0x7F ? '.' : char(c);
    }
    text[n] = 0;
    line.add("%s", text);
    if (first.end > kChunk) line.add("...");
    if (first.next < 0) {
        line.add(" %s", PROTO_ENDMARK);
        return;
    }
    TypeSuffix(line, msg, ReadHead(msg, first.next, [](const Line&) {}));
}
