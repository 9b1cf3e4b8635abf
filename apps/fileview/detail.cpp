// Detail view of one frame: the header, segment and data windows, the size
// labels and the browsable hexadecimal dump.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "NPD/DP/dpbuf.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"

namespace {

constexpr int kCol = FV_DETAIL_COL;
constexpr int kWidth = FV_DETAIL_WIDTH;
constexpr int kColour = FV_DETAIL_COLOUR;
constexpr int kDataRow = 11;
constexpr int kDataRows = 12;
constexpr int kCtrlR = 18;

struct View {
    FvKind kind;
    const char* title;
    int rows;
    void (*decode)(FvDetail&, const DpuFrame&);
    bool wholeOnCtrlR;  // Ctrl-R in the data window shows the whole datagram
};
constexpr View kViews[] = {
    {FvKind::IpxNov, "IPX datagram header", 5, FvDecodeIpx, true},
    {FvKind::Ip, "IP datagram header", 5, FvDecodeIp, true},
    {FvKind::Arp, "(R)ARP datagram header", 6, FvDecodeArp, false},
    {FvKind::Dec, "DEC datagram header", 5, FvDecodeDec, true},
    {FvKind::Other, "Unknown frame type", 5, FvDecodeUnknown, false},
};

const View& ViewOf(FvKind kind)
{
    for (const View& v : kViews)
        if (v.kind == kind) return v;
    return kViews[std::size(kViews) - 1];  // IPX_Lan and 802.3 frames too
}

// Shows base[start] .. base[end - 1] of the data part; end is already cut to
// the frame. Returns the key that ended browsing.
int Browse(PW_WIN w, const DpuFrame& p, int start, int end)
{
    const int n = std::max(0, end - start);
    FvSizeLabel(w, n);
    pw_cls(w);
    // An empty part has no bytes to point at; FvHexBrowse then reads none.
    static const uint8_t none[1] = {0};
    const uint8_t* base = p.size() ? p.bytes(0, p.size()) : none;
    return FvHexBrowse(w, base, n ? start : 0, n ? end : 0);
}

void Data(const View& view, FvDetail& d, const DpuFrame& p)
{
    PW_WIN w = pw_open(kDataRow, kCol, kDataRows, kWidth, "Data", 0, kColour);
    if (!w) return;
    const int end = std::min(d.dataEnd, p.size());
    // The header promised more bytes than the frame holds: say so at the
    // bottom, where the dump stops.
    if (d.dataEnd > p.size() && d.dataEnd > d.dataStart) pw_putsat(w, kDataRows, 1, FV_ENDMARK);
    int key = Browse(w, p, d.dataStart, end);
    if (key == kCtrlR && view.wholeOnCtrlR) Browse(w, p, 0, end);
    pw_close(w);
}

}  // namespace

void FvDecodeUnknown(FvDetail& d, const DpuFrame& p)
{
    d.dataStart = 0;
    d.dataEnd = p.size();
}

void FvSizeLabel(PW_WIN w, int n)
{
    char label[16];
    int len = std::snprintf(label, sizeof label, "(%d)", n);
    pw_putsat(w, -1, kWidth - len, label);
}

void FvHexLine(PW_WIN w, int row, const uint8_t* bytes, int count)
{
    const int n = std::clamp(count, 0, 16);
    pw_putcat(w, row, 0, ' ');
    char chars[17];
    for (int k = 0; k < n; k++) {
        pw_printf(w, "%02x ", bytes[k]);
        chars[k] = bytes[k] >= 0x20 && bytes[k] <= 0x7F ? char(bytes[k]) : char(0xF9);
    }
    chars[n] = 0;
    pw_putsat(w, row, 49, chars);
}

int FvHexBrowse(PW_WIN w, const uint8_t* base, int start, int end)
{
    const int n = end - start;
    const int lines = n < 0 ? 0 : n / 16 + 1;
    const int rows = kDataRows;
    int top = 0;
    pw_keyinfo(w, "F1= Help  F9=Keys  Esc=Exit", lines > rows ? "Cursor keys=Browse" : "");
    auto draw = [&](int row, int line) {
        const int at = start + 16 * line;
        FvHexLine(w, row, base + std::min(at, end), std::min(16, end - at));
    };
    auto drawFrom = [&](int first) {
        for (int i = 0; i < rows && first + i < lines; i++) draw(i, first + i);
    };
    drawFrom(0);
    for (;;) {
        const int key = pw_getkey();
        switch (key) {
        case PWK_UP:
            if (top > 0) {
                top--;
                pw_vscroll(w, 0, 0, 0, 0, -1);
                draw(0, top);
            }
            break;
        case PWK_DOWN:
            if (lines > rows && top < lines - rows) {
                top++;
                pw_vscroll(w, 0, 0, 0, 0, 1);
                draw(rows - 1, top + rows - 1);
            }
            break;
        case PWK_PGUP:
            if (top > 0) {
                top = std::max(0, top - rows);
                pw_cls(w);
                drawFrom(top);
            }
            break;
        case PWK_PGDN:
            if (top + rows < lines) {
                top += rows;
                pw_cls(w);
                drawFrom(top);
            }
            break;
        default:
            return key;
        }
    }
}

FvDetail FvOpenDetail(FvKind kind, const uint8_t* data, int caplen, uint16_t length)
{
    const View& view = ViewOf(kind);
    FvDetail d;
    // The title says what the frame is before any field is read.
    d.header = pw_open(1, kCol, view.rows, kWidth, view.title, 0, kColour);
    if (!d.header) return d;
    pw_puts(d.header, "Frame: ");
    FvPrintSummaryOf(d.header, data, caplen, length, 0, -1);
    const DpuFrame frame(data, caplen);
    view.decode(d, frame.from(FvNetOffset(frame)));
    return d;
}

void FvCloseDetail(FvDetail& d)
{
    if (d.segment) pw_close(d.segment);
    if (d.header) pw_close(d.header);
    d.segment = d.header = nullptr;
}

void FvShowFrame(const uint8_t* data, int caplen, uint16_t length)
{
    const FvKind kind = FvClassify(DpuFrame(data, caplen));
    const View& view = ViewOf(kind);
    FvDetail d = FvOpenDetail(kind, data, caplen, length);
    if (!d.header) return;
    if (d.dataPart) {
        const DpuFrame frame(data, caplen);
        Data(view, d, frame.from(FvNetOffset(frame)));
    } else {
        pw_keyinfo(d.header, nullptr, nullptr);
        pw_getkey();
    }
    FvCloseDetail(d);
}

void FvShowDetail(const _DPBUF* record)
{
    FvShowFrame(record->pData, std::min<int>(record->Length, FV_FRAMESIZE), record->Length);
}
