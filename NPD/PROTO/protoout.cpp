// The checked field writer the decoders share and the summary line builder.
#include "NPD/PROTO/protoout.h"

#include <cstdarg>
#include <cstdio>

bool ProtoOut::need(int off, int n)
{
    if (ended_) return false;
    if (f_.has(off, n)) return true;
    s_.put(PROTO_ENDMARK);
    ended_ = true;
    return false;
}

void ProtoOut::text(const char* s)
{
    if (!ended_) s_.put(s);
}

namespace {

void PutFormatted(ProtoSink& s, const char* fmt, va_list ap)
{
    char line[160];
    std::vsnprintf(line, sizeof line, fmt, ap);
    s.put(line);
}

}  // namespace

void ProtoOut::printf(const char* fmt, ...)
{
    if (ended_) return;
    va_list ap;
    va_start(ap, fmt);
    PutFormatted(s_, fmt, ap);
    va_end(ap);
}

void ProtoOut::at(int off, int n, const char* fmt, ...)
{
    if (!need(off, n)) return;
    va_list ap;
    va_start(ap, fmt);
    PutFormatted(s_, fmt, ap);
    va_end(ap);
}

void ProtoOut::hex(int off, int n)
{
    if (!need(off, n)) return;
    char text[2 * 64 + 1];
    size_t at = 0;
    for (int k = 0; k < n && k < 64; k++, at += 2)
        std::snprintf(text + at, 3, "%02x", f_.u8(off + k));
    text[at] = 0;
    s_.put(text);
}

void ProtoOut::bits(unsigned value, int nbits)
{
    if (ended_) return;
    char text[17];
    int k = 0;
    for (; k < nbits && k < 16; k++) text[k] = (value >> (nbits - 1 - k)) & 1 ? '1' : '0';
    text[k] = 0;
    s_.put(text);
}

void ProtoOut::field(const char* name, int off, int mode)
{
    if (ended_) return;
    char text[64];
    // A cut field ends the output with the bare mark: the column's padding
    // is for the list, and nothing follows the mark here.
    if (!ProtoFormatField(text, sizeof text, name, f_.bytes(off, 1), f_.size() - off,
                          int16_t(mode))) {
        ended_ = true;
        s_.put(PROTO_ENDMARK);
        return;
    }
    s_.put(text);
}

void ProtoOut::ip6(int off)
{
    if (!need(off, 16)) return;
    char text[48];
    ProtoFormatIp6(text, f_.bytes(off, 16));
    s_.put(text);
}

void ProtoFormatIp6(char out[48], const uint8_t a[16])
{
    uint16_t w[8];
    for (size_t k = 0; k < 8; k++) w[k] = uint16_t(a[2 * k] << 8 | a[2 * k + 1]);
    // The longest run of two or more zero words (the first of equal ones)
    // becomes "::".
    int best = -1, bestLen = 1;
    for (int k = 0; k < 8;) {
        int n = 0;
        while (k + n < 8 && w[k + n] == 0) n++;
        if (n > bestLen) best = k, bestLen = n;
        k += n ? n : 1;
    }
    char* p = out;
    const bool mapped = best == 0 && bestLen == 5 && w[5] == 0xFFFF;
    const int words = mapped ? 6 : 8;
    for (int k = 0; k < words; k++) {
        if (k == best) {
            p += std::sprintf(p, "::");
            k += bestLen - 1;
            continue;
        }
        p += std::sprintf(p, "%s%x", p > out && p[-1] != ':' ? ":" : "", w[k]);
    }
    // An IPv4-mapped address ends in its IPv4 address, dotted.
    if (mapped) std::sprintf(p, ":%d.%d.%d.%d", a[12], a[13], a[14], a[15]);
}

void ProtoOut::check(bool bad)
{
    if (bad && !ended_) s_.put(PROTO_BADMARK);
}

void ProtoMessageOut::line(const char* label)
{
    if (!live()) return;
    o.text("\n");
    o.text(label);
}

bool ProtoMessageOut::has(int off, int n)
{
    if (!live()) return false;
    if (m.has(off, n)) return true;
    if (cut) {
        o.need(off, n);
    } else {
        line(PROTO_BADMARK);
        o.printf(" malformed: the message ends at byte %d", m.size());
        stop = true;
    }
    return false;
}

void ProtoLine::add(const char* fmt, ...)
{
    if (pos_ >= size_ - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf_ + pos_, size_t(size_ - pos_), fmt, ap);
    va_end(ap);
    if (n > 0) pos_ = n < size_ - pos_ ? pos_ + n : size_ - 1;
}
