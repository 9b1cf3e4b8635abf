// The checked field writer the decoders share.
#include <cstdarg>
#include <cstdio>

#include "apps/fileview/fvint.h"

bool FvOut::need(int off, int n)
{
    if (ended_) return false;
    if (f_.has(off, n)) return true;
    pw_puts(w_, FV_ENDMARK);
    ended_ = true;
    return false;
}

void FvOut::text(const char* s)
{
    if (!ended_) pw_puts(w_, s);
}

namespace {

void PutFormatted(PW_WIN w, const char* fmt, va_list ap)
{
    char line[160];
    std::vsnprintf(line, sizeof line, fmt, ap);
    pw_puts(w, line);
}

}  // namespace

void FvOut::printf(const char* fmt, ...)
{
    if (ended_) return;
    va_list ap;
    va_start(ap, fmt);
    PutFormatted(w_, fmt, ap);
    va_end(ap);
}

void FvOut::at(int off, int n, const char* fmt, ...)
{
    if (!need(off, n)) return;
    va_list ap;
    va_start(ap, fmt);
    PutFormatted(w_, fmt, ap);
    va_end(ap);
}

void FvOut::hex(int off, int n)
{
    if (!need(off, n)) return;
    for (int k = 0; k < n; k++) pw_printf(w_, "%02x", f_.u8(off + k));
}

void FvOut::bits(unsigned value, int nbits)
{
    if (ended_) return;
    char text[17];
    int k = 0;
    for (; k < nbits && k < 16; k++) text[k] = (value >> (nbits - 1 - k)) & 1 ? '1' : '0';
    text[k] = 0;
    pw_puts(w_, text);
}

void FvOut::field(const char* name, int off, int mode)
{
    if (ended_) return;
    const uint8_t* at = f_.bytes(off, 1);
    if (!FvPrintFieldIn(w_, name, at, f_.size() - off, int16_t(mode))) ended_ = true;
}

void FvOut::check(bool bad)
{
    if (bad && !ended_) pw_puts(w_, FV_BADMARK);
}
