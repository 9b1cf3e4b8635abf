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

}  // namespace

int FvDestOffset()
{
    return Hdr().DestOffset;
}
int FvSrcOffset()
{
    return Hdr().SrcOffset;
}

void FvPrintField(PW_WIN w, const char* fieldName, const uint8_t* bytes, int16_t mode)
{
    char text[64];
    ProtoFormatField(text, sizeof text, fieldName, bytes, DPU_MAXKEY, mode);
    pw_puts(w, text);
}

bool FvPrintFieldIn(PW_WIN w, const char* fieldName, const uint8_t* bytes, int avail, int16_t mode)
{
    char text[64];
    const bool whole = ProtoFormatField(text, sizeof text, fieldName, bytes, avail, mode);
    pw_puts(w, text);
    return whole;
}

void FvFormatSummary(char* out, size_t size, const uint8_t* data, int caplen, uint16_t length,
                     uint32_t time, int16_t index)
{
    ProtoLine t(out, int(size));
    if (index != -1)
        t.add("%3d:%03d:%03d ", int(time / 1000000 % 1000), int(time / 1000 % 1000),
              int(time % 1000));
    // The columns up to the first one the frame does not hold; the length is
    // always shown.
    const DpuFrame f(data, caplen);
    auto field = [&](const char* name, int off) {
        char text[64];
        const bool whole =
            ProtoFormatField(text, sizeof text, name, f.bytes(off, 1), f.size() - off, 1);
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

void FvFormatLinkSummary(char* out, size_t size, const char* linkName, uint16_t length,
                         uint32_t time, int16_t index)
{
    ProtoLine t(out, int(size));
    if (index != -1)
        t.add("%3d:%03d:%03d ", int(time / 1000000 % 1000), int(time / 1000 % 1000),
              int(time % 1000));
    // Where an Ethernet frame's two addresses stand, then its Type and Len
    // columns: thirteen columns, a name longer than eight taking room from
    // the length's blanks.
    char len[8];
    const int digits = std::snprintf(len, sizeof len, "%u", unsigned(length));
    const int name = int(std::strlen(linkName));
    t.add("%28s%-8s%*s", "", linkName, std::max(1 + digits, 13 - std::max(8, name)), len);
}

void FvFormatLinkInfo(char* out, size_t size, const char* linkName, uint32_t length)
{
    std::snprintf(out, size, "Link type %s, %u bytes", linkName, unsigned(length));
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
    const ProtoNet& proto = ProtoNetOf(f);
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
