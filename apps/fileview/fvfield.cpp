// Frame list texts: definition file fields, the frame summary and the Info
// column of a frame.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpuini.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"

namespace {

// The media header positions; Ethernet when no description is set.
const _HDRINFO& Hdr()
{
    return hdrinfo ? *hdrinfo : EthHdrInfo;
}

// Appends to a text of a fixed size; what does not fit is cut.
class Text {
public:
    Text(char* out, size_t size) : out_(out), size_(size) { out_[0] = 0; }
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (used_ + 1 >= size_) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(out_ + used_, size_ - used_, fmt, ap);
        va_end(ap);
        if (n > 0) used_ = std::min(size_ - 1, used_ + size_t(n));
    }

private:
    char* out_;
    size_t size_;
    size_t used_ = 0;
};

void PutRaw(Text& t, const _DPUFIELD& f, const uint8_t* bytes, int16_t mode)
{
    if (f.Hex) {
        for (int k = 0; k < f.KeyLen; k++) t.add("%02x", bytes[k]);
        t.add("h");
        int shown = 2 * f.KeyLen + 1;
        if (mode == 1 && shown < f.DescLen) t.add("%*s", f.DescLen - shown, "");
    } else {
        unsigned long long v = 0;
        for (int k = 0; k < f.KeyLen; k++) v = v << 8 | bytes[k];
        t.add("%*llu", 3 * f.KeyLen, v);
    }
}

// The value of field id (declared) in mode 1 or 2.
void PutDeclared(Text& t, int16_t id, const uint8_t* bytes, int16_t mode)
{
    const _DPUFIELD& f = fieldinfo[id];
    const _DPUDEF* def = DpuIniFindDef(id, bytes);
    if (!def || mode == 2) PutRaw(t, f, bytes, mode);
    const char* name = def ? def->Description : "Unknown";
    if (mode == 2)
        t.add(" (%-*.*s)", f.DescLen, f.DescLen, name);
    else if (def)
        t.add("%-*.*s", f.DescLen, f.DescLen, name);
}

}  // namespace

int FvDestOffset() { return Hdr().DestOffset; }
int FvSrcOffset() { return Hdr().SrcOffset; }

bool FvFormatField(char* out, size_t size, const char* fieldName, const uint8_t* bytes, int avail,
                   int16_t mode)
{
    Text t(out, size);
    const int16_t id = DpuIniFindId(fieldName);
    // A field the definition file does not declare shows its name, so that
    // the user sees which declaration is missing.
    if (id < 0) {
        t.add("<%s?>", fieldName);
        return true;
    }
    if (!bytes || avail < fieldinfo[id].KeyLen) {
        if (mode == 1)
            t.add("%-*s", int(fieldinfo[id].DescLen), FV_ENDMARK);
        else
            t.add("%s", FV_ENDMARK);
        return false;
    }
    PutDeclared(t, id, bytes, mode);
    return true;
}

void FvPrintField(PW_WIN w, const char* fieldName, const uint8_t* bytes, int16_t mode)
{
    char text[64];
    FvFormatField(text, sizeof text, fieldName, bytes, DPU_MAXKEY, mode);
    pw_puts(w, text);
}

bool FvPrintFieldIn(PW_WIN w, const char* fieldName, const uint8_t* bytes, int avail, int16_t mode)
{
    char text[64];
    const bool whole = FvFormatField(text, sizeof text, fieldName, bytes, avail, mode);
    pw_puts(w, text);
    return whole;
}

void FvFormatSummary(char* out, size_t size, const uint8_t* data, int caplen, uint16_t length,
                     uint32_t time, int16_t index)
{
    Text t(out, size);
    if (index != -1)
        t.add("%3d:%03d:%03d ", int(time / 1000000 % 1000), int(time / 1000 % 1000),
              int(time % 1000));
    // The columns up to the first one the frame does not hold; the length is
    // always shown.
    const DpuFrame f(data, caplen);
    auto field = [&](const char* name, int off) {
        char text[64];
        const bool whole = FvFormatField(text, sizeof text, name, f.bytes(off, 1), f.size() - off, 1);
        t.add("%s", text);
        return whole;
    };
    // The type is that of the network header, behind VLAN tags and SNAP.
    if (field("HDRADDR", FvSrcOffset())) {
        t.add(" ");
        if (field("HDRADDR", FvDestOffset())) {
            t.add(" ");
            field("HDRTYPE", DpuLinkOf(f).typeOffset);
        }
    }
    t.add(" %4d", length);
}

void FvPrintSummaryOf(PW_WIN w, const uint8_t* data, int caplen, uint16_t length, uint32_t time,
                      int16_t index)
{
    char text[160];
    FvFormatSummary(text, sizeof text, data, caplen, length, time, index);
    pw_puts(w, text);
}

void FvPrintInfoOf(PW_WIN w, const uint8_t* data, int caplen)
{
    pw_puts(w, " ");
    const DpuFrame f(data, caplen);
    const FvProto& proto = FvProtoOf(f);
    if (proto.info) {
        pw_puts(w, proto.info);
        return;
    }
    const int upper = proto.upper(f.from(DpuLinkOf(f).net));
    const uint8_t number = uint8_t(upper);
    FvPrintFieldIn(w, "IPPROT", upper < 0 ? nullptr : &number, 1, 1);
}

void FvPrintSummary(PW_WIN w, const _DPBUF* record, int16_t index)
{
    FvPrintSummaryOf(w, record->pData, record->Length, record->Length, record->Time, index);
}

void FvPrintInfo(PW_WIN w, const _DPBUF* record)
{
    FvPrintInfoOf(w, record->pData, record->Length);
}
