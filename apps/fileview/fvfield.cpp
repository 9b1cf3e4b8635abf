// Frame list texts: definition file fields, the frame summary and the Info
// classification of a frame.
#include <cstdio>
#include <cstring>

#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpuini.h"
#include "apps/capture/pktfilt.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"

namespace {

// The media header positions; Ethernet when no description is set.
const _HDRINFO& Hdr()
{
    return hdrinfo ? *hdrinfo : EthHdrInfo;
}

void PutPadded(PW_WIN w, const char* text, int width)
{
    pw_printf(w, "%-*s", width, text);
}

// Shown for a field the definition file does not declare at all: the field's
// name, so that the user sees which declaration is missing.
void PutUndeclared(PW_WIN w, const char* fieldName)
{
    pw_printf(w, "<%s?>", fieldName);
}

void PutRaw(PW_WIN w, const _DPUFIELD& f, const uint8_t* bytes, int16_t mode)
{
    if (f.Hex) {
        for (int k = 0; k < f.KeyLen; k++) pw_printf(w, "%02x", bytes[k]);
        pw_puts(w, "h");
        int shown = 2 * f.KeyLen + 1;
        if (mode == 1 && shown < f.DescLen) pw_printf(w, "%*s", f.DescLen - shown, "");
    } else {
        unsigned long long v = 0;
        for (int k = 0; k < f.KeyLen; k++) v = v << 8 | bytes[k];
        pw_printf(w, "%*llu", 3 * f.KeyLen, v);
    }
}

constexpr FvName kInfoTexts[] = {
    {unsigned(FvKind::IpxNov), "IPX_Nov"}, {unsigned(FvKind::IpxLan), "IPX_Lan"},
    {unsigned(FvKind::Ieee8023), "802.3"}, {unsigned(FvKind::Arp), "(R)ARP"},
    {unsigned(FvKind::Dec), "DECNET"},
};

}  // namespace

int FvDestOffset() { return Hdr().DestOffset; }
int FvSrcOffset() { return Hdr().SrcOffset; }

namespace {

// The value of field id (declared) in mode 1 or 2.
void PrintDeclared(PW_WIN w, int16_t id, const uint8_t* bytes, int16_t mode)
{
    const _DPUFIELD& f = fieldinfo[id];
    const _DPUDEF* def = DpuIniFindDef(id, bytes);
    if (!def || mode == 2) PutRaw(w, f, bytes, mode);

    char name[DPU_MAXDESC + 1];
    std::snprintf(name, sizeof name, "%-*.*s", f.DescLen, f.DescLen,
                  def ? def->Description : "Unknown");
    if (mode == 2)
        pw_printf(w, " (%s)", name);
    else if (def)
        pw_puts(w, name);
}

}  // namespace

void FvPrintField(PW_WIN w, const char* fieldName, const uint8_t* bytes, int16_t mode)
{
    const int16_t id = DpuIniFindId(fieldName);
    if (id < 0)
        PutUndeclared(w, fieldName);
    else
        PrintDeclared(w, id, bytes, mode);
}

bool FvPrintFieldIn(PW_WIN w, const char* fieldName, const uint8_t* bytes, int avail, int16_t mode)
{
    int16_t id = DpuIniFindId(fieldName);
    if (id < 0) {
        PutUndeclared(w, fieldName);
        return true;
    }
    if (!bytes || avail < fieldinfo[id].KeyLen) {
        if (mode == 1)
            PutPadded(w, FV_ENDMARK, fieldinfo[id].DescLen);
        else
            pw_puts(w, FV_ENDMARK);
        return false;
    }
    PrintDeclared(w, id, bytes, mode);
    return true;
}

FvKind FvClassify(const DpuFrame& frame)
{
    const DpuLink link = DpuLinkOf(frame);
    if (!frame.has(link.typeOffset, 2)) return FvKind::Other;
    if (link.type < DPU_MINETHERTYPE) {
        if (!frame.has(link.net, 1)) return FvKind::Ieee8023;
        if (frame.u8(link.net) == 0xFF) return FvKind::IpxNov;
        if (frame.u8(link.net) == 0xF0) return FvKind::IpxLan;
        return FvKind::Ieee8023;
    }
    switch (link.type) {
    case 0x0800: return FvKind::Ip;
    case 0x0806:
    case 0x8035: return FvKind::Arp;
    case 0x6003:
    case 0x6004:
    case 0x6007: return FvKind::Dec;
    default: return FvKind::Other;
    }
}

int FvNetOffset(const DpuFrame& frame)
{
    return DpuLinkOf(frame).net;
}

void FvPrintSummaryOf(PW_WIN w, const uint8_t* data, int caplen, uint16_t length, uint32_t time,
                      int16_t index)
{
    if (index != -1)
        pw_printf(w, "%3d:%03d:%03d ", int(time / 1000000 % 1000), int(time / 1000 % 1000),
                  int(time % 1000));
    // The columns up to the first one the frame does not hold; the length is
    // always shown.
    const DpuFrame f(data, caplen);
    auto field = [&](const char* name, int off) {
        return FvPrintFieldIn(w, name, f.has(off, 1) ? data + off : nullptr, f.size() - off, 1);
    };
    if (field("HDRADDR", FvSrcOffset())) {
        pw_puts(w, " ");
        if (field("HDRADDR", FvDestOffset())) {
            pw_puts(w, " ");
            // The type of the network header, behind VLAN tags and SNAP.
            field("HDRTYPE", DpuLinkOf(f).typeOffset);
        }
    }
    pw_printf(w, " %4d", length);
}

void FvPrintInfoOf(PW_WIN w, const uint8_t* data, int caplen)
{
    pw_puts(w, " ");
    const DpuFrame f(data, caplen);
    const FvKind kind = FvClassify(f);
    if (kind == FvKind::Ip) {
        const int off = FvNetOffset(f) + 9;
        FvPrintFieldIn(w, "IPPROT", f.has(off, 1) ? data + off : nullptr, f.size() - off, 1);
        return;
    }
    pw_puts(w, FvNameOf(kInfoTexts, unsigned(kind), ""));
}

void FvPrintSummary(PW_WIN w, const _DPBUF* record, int16_t index)
{
    FvPrintSummaryOf(w, record->pData, record->Length, record->Length, record->Time, index);
}

void FvPrintInfo(PW_WIN w, const _DPBUF* record)
{
    FvPrintInfoOf(w, record->pData, record->Length);
}
