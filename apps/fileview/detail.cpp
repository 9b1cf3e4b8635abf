// Detail view of one frame: the header, segment and data windows, the size
// labels and the browsable hexadecimal dump.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/PROTO/proto.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"

namespace {

constexpr int kCol = FV_DETAIL_COL;
constexpr int kWidth = FV_DETAIL_WIDTH;
constexpr int kColour = FV_DETAIL_COLOUR;
constexpr int kDataRow = 11;  // the data window's row below a bare IP view
constexpr int kCtrlR = 18;
constexpr const char* kDataHelp =
    "The data window: the frame's bytes after the headers\n"
    "above, in hexadecimal and as characters, 16 a line.\n"
    "Up, Down, PgUp and PgDn (or the mouse wheel) scroll;\n"
    "O shows or hides the offsets where the window is too\n"
    "narrow for both; Ctrl-R shows the whole datagram,\n"
    "headers too, where the protocol has one. Esc goes\n"
    "back to the frame list.";

// The detail windows, stacked from the header row down: each window's frame
// lines take a row above and below its inner rows, shared with the window
// below it.
class WindowSink : public ProtoSink {
public:
    ~WindowSink() override { close(); }
    void open(ProtoPart part, const char* title, int rows) override
    {
        // The message is kept as text: its window takes the data window's place.
        message_ = part == ProtoPart::Message;
        if (message_) {
            messageTitle_ = title ? title : "";
            messageText_.clear();
            messageLabel_ = 0;
            return;
        }
        PW_WIN& w = part == ProtoPart::Header ? header_ : segment_;
        if (w) return;
        w = pw_open(next_, kCol, rows, kWidth, title, 0, kColour);
        current_ = w;
        next_ += rows + 1;
    }
    void put(const char* text) override
    {
        if (message_)
            messageText_ += text;
        else if (current_)
            pw_puts(current_, text);
    }
    void label(int n) override
    {
        if (message_)
            messageLabel_ = n;
        else if (current_)
            FvSizeLabel(current_, n);
    }
    bool opened() const { return header_ != nullptr; }
    const std::string& messageTitle() const { return messageTitle_; }
    const std::string& messageText() const { return messageText_; }
    int messageLabel() const { return messageLabel_; }
    PW_WIN header() const { return header_; }
    // Where the data window goes: below the last window, not above its
    // place under a bare IP view, and reaching the bottom.
    int dataRow() const { return std::max(kDataRow, next_); }
    void close()
    {
        if (segment_) pw_close(segment_);
        if (header_) pw_close(header_);
        segment_ = header_ = current_ = nullptr;
    }

private:
    PW_WIN header_ = nullptr;
    PW_WIN segment_ = nullptr;
    PW_WIN current_ = nullptr;
    int next_ = FV_HEADER_ROW;
    bool message_ = false;
    std::string messageTitle_, messageText_;
    int messageLabel_ = 0;
};

// Shows base[start] .. base[end - 1] of the data part; end is already cut to
// the frame. Returns the key that ended browsing.
int Browse(PW_WIN w, const DpuFrame& p, int start, int end, bool endMark, bool ctrlR)
{
    const int n = std::max(0, end - start);
    FvSizeLabel(w, n);
    pw_cls(w);
    // An empty part has no bytes to point at; the browser then reads none.
    static const uint8_t none[1] = {0};
    const uint8_t* base = p.size() ? p.bytes(0, p.size()) : none;
    return FvHexBrowseData(w, base, n ? start : 0, n ? end : 0, endMark, ctrlR);
}

// The hex dump of the data part; returns the key that ended it.
int Data(const ProtoNet& proto, int row, const ProtoDetail& d, const DpuFrame& p)
{
    const int rows = FV_DETAIL_END - 1 - row;
    PW_WIN w = pw_open(row, kCol, rows, kWidth, "Data", 0, kColour);
    if (!w) return PWK_ESC;
    const int end = std::min(d.dataEnd, p.size());
    // The header promised more bytes than the frame holds: say so at the
    // bottom, where the dump stops.
    const bool endMark = d.dataEnd > p.size() && d.dataEnd > d.dataStart;
    if (endMark) pw_putsat(w, rows, 1, PROTO_ENDMARK);
    int key = Browse(w, p, d.dataStart, end, endMark, proto.wholeOnCtrlR);
    if (key == kCtrlR && proto.wholeOnCtrlR) key = Browse(w, p, 0, end, endMark, false);
    pw_close(w);
    return key;
}

constexpr const char* kMessageHelp =
    "The message window: the application message the\n"
    "frame carries, decoded a field a line. Up, Down,\n"
    "PgUp, PgDn, Home and End (or the mouse wheel)\n"
    "scroll; H shows the same bytes in hexadecimal, and\n"
    "H there comes back. Esc goes back to the frame list.";

// The decoded message, a field a line, in the data window's place. The
// window's size is read each time, so a resize pages by the new height.
struct MessageView {
    PW_WIN w;
    std::vector<std::string> lines;
    int top = 0;

    int Rows() const
    {
        int rows = 0;
        pw_inner(w, &rows, nullptr);
        return std::max(1, rows);
    }
    int Cols() const
    {
        int cols = 0;
        pw_inner(w, nullptr, &cols);
        return std::max(1, cols);
    }
    void Keys() const
    {
        pw_keyinfo(w, "F1=Help  F9=Keys  Esc=Exit",
                   int(lines.size()) > Rows() ? "H=Hex  Cursor keys=Browse" : "H=Hex");
    }
    void Draw() const
    {
        pw_cls(w);
        for (int i = 0; i < Rows() && top + i < int(lines.size()); i++) {
            std::string line = lines[size_t(top) + size_t(i)].substr(0, size_t(Cols()));
            pw_putsat(w, i, 0, line.c_str());
        }
    }
    static void Repaint(PW_WIN, void* self)
    {
        auto* v = static_cast<MessageView*>(self);
        v->top = std::clamp(v->top, 0, std::max(0, int(v->lines.size()) - v->Rows()));
        v->Keys();
        v->Draw();
    }
};

// Browses the message; returns the key that ended it (H or Esc, or another
// key that is not the view's own).
int Message(const WindowSink& sink, int row)
{
    const int rows = FV_DETAIL_END - 1 - row;
    PW_WIN w = pw_open(row, kCol, rows, kWidth, sink.messageTitle().c_str(), 0, kColour);
    if (!w) return PWK_ESC;
    MessageView v{w, {}};
    const std::string& text = sink.messageText();
    for (size_t at = 0; at <= text.size();) {
        const size_t nl = std::min(text.find('\n', at), text.size());
        v.lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    if (!v.lines.empty() && v.lines.front().empty()) v.lines.erase(v.lines.begin());
    FvSizeLabel(w, sink.messageLabel());
    pw_helptext(w, kMessageHelp);
    pw_onresize(w, MessageView::Repaint, &v);
    v.Keys();
    v.Draw();
    int key = 0;
    for (bool done = false; !done;) {
        key = pw_getkey();
        const int last = std::max(0, int(v.lines.size()) - v.Rows());
        const int before = v.top;
        switch (key) {
            case PWK_UP:
                v.top = std::max(0, v.top - 1);
                break;
            case PWK_DOWN:
                v.top = std::min(last, v.top + 1);
                break;
            case PWK_PGUP:
                v.top = std::max(0, v.top - v.Rows());
                break;
            case PWK_PGDN:
                v.top = std::min(last, v.top + v.Rows());
                break;
            case PWK_HOME:
                v.top = 0;
                break;
            case PWK_END:
                v.top = last;
                break;
            default:
                done = true;
        }
        if (v.top != before) v.Draw();
    }
    pw_onresize(w, nullptr, nullptr);
    pw_close(w);
    return key;
}

// The link layer's own lines, above the network header's fields: the VLAN
// tags the link walk stepped over, outermost first, two to a line, and the
// 802.2 LLC and SNAP header of an 802.3 frame that has one.
constexpr int kTagsPerLine = 2;

int LinkLines(const DpuLink& l)
{
    return (l.tags + kTagsPerLine - 1) / kTagsPerLine + (l.snap ? 1 : 0);
}

void LinkFields(ProtoSink& sink, const DpuFrame& f, const DpuLink& l)
{
    for (int k = 0; k < l.tags; k++) {
        char tag[48];
        const DpuTag& t = l.tag[k];
        const char* kind = t.tpid == DPU_TPID_8021AD ? "802.1ad" : "802.1Q";
        if (t.tpid == DPU_TPID_QINQ) kind = "QinQ";
        std::snprintf(tag, sizeof tag, "%s%s Pri=%d DEI=%d Id=%4d",
                      k % kTagsPerLine ? ", "
                      : k              ? "\n       "
                                       : "\nVLAN:  ",
                      kind, t.priority(), t.dei(), t.vlan());
        sink.put(tag);
    }
    if (l.snap) {
        char line[80];
        std::snprintf(
            line, sizeof line,
            "\nLLC:   DSAP=%02xh SSAP=%02xh Ctrl=%02xh, SNAP: OUI=%02x%02x%02xh Type=%04xh",
            f.u8(l.llc), f.u8(l.llc + 1), f.u8(l.llc + 2), f.u8(l.llc + 3), f.u8(l.llc + 4),
            f.u8(l.llc + 5), l.type);
        sink.put(line);
    }
}

}  // namespace

void FvSizeLabel(PW_WIN w, int n)
{
    char label[16];
    int len = std::snprintf(label, sizeof label, "(%d)", n);
    int cols = 0;
    pw_inner(w, nullptr, &cols);
    pw_putsat(w, -1, cols - len, label);
}

void FvFormatHexLine(char* out, const uint8_t* bytes, int count)
{
    static const char digits[] = "0123456789abcdef";
    const int n = std::clamp(count, 0, 16);
    std::memset(out, ' ', 49);
    for (int k = 0; k < n; k++) {
        out[1 + 3 * k] = digits[bytes[k] >> 4];
        out[2 + 3 * k] = digits[bytes[k] & 0x0F];
        out[49 + k] = bytes[k] >= 0x20 && bytes[k] <= 0x7F ? char(bytes[k]) : char(0xF9);
    }
    out[49 + n] = 0;
}

void FvHexLine(PW_WIN w, int row, const uint8_t* bytes, int count, int offset)
{
    const int n = std::clamp(count, 0, 16);
    char line[FV_HEXLINE];
    FvFormatHexLine(line, bytes, n);
    int cols = 0;
    pw_inner(w, nullptr, &cols);
    const bool wide = cols >= FV_HEXWIDE;
    const int at = offset >= 0 ? 5 : 0;
    if (offset >= 0) pw_printfat(w, row, 0, "%04x", offset);
    // The blank leaves the window cursor where the digits go.
    pw_putcat(w, row, at, ' ');
    char hex[3 * 16 + 1];
    const size_t digits = 3 * static_cast<size_t>(n);
    std::memcpy(hex, line + 1, digits);
    hex[digits] = 0;
    pw_puts(w, hex);
    // Offsets in a narrow window take the place of the characters.
    if (offset < 0 || wide) pw_putsat(w, row, at + 49, line + 49);
}

namespace {

// The hexadecimal dump of base[start] .. base[end - 1] in w, 16 bytes a line
// from line top on. The window's size is read each time: after a resize the
// dump pages by the new height, and a window grown wide shows its offsets.
struct HexView {
    PW_WIN w;
    const uint8_t* base;
    int start, end, lines;
    bool endMark;  // the bottom frame says the frame ended early
    bool ctrlR;    // Ctrl-R shows the whole datagram
    int top = 0;
    bool offsets = false;

    int Rows() const
    {
        int rows = 0;
        pw_inner(w, &rows, nullptr);
        return std::max(1, rows);
    }
    bool Wide() const
    {
        int cols = 0;
        pw_inner(w, nullptr, &cols);
        return cols >= FV_HEXWIDE;
    }
    // The key-help line: the keys that act here now.
    void Keys() const
    {
        char right[80];
        std::snprintf(right, sizeof right, "%s%s%s", ctrlR ? "Ctrl-R=Whole  " : "",
                      Wide() ? "" : "O=Offsets  ", lines > Rows() ? "Cursor keys=Browse" : "");
        pw_keyinfo(w, "F1=Help  F9=Keys  Esc=Exit", right);
    }
    void Draw(int row, int line) const
    {
        const int at = start + 16 * line;
        FvHexLine(w, row, base + std::min(at, end), std::min(16, end - at),
                  offsets ? at - start : -1);
    }
    void DrawFrom(int first) const
    {
        for (int i = 0; i < Rows() && first + i < lines; i++) Draw(i, first + i);
    }
    static void Repaint(PW_WIN, void* self)
    {
        auto* v = static_cast<HexView*>(self);
        v->top = std::clamp(v->top, 0, std::max(0, v->lines - v->Rows()));
        if (v->Wide()) v->offsets = true;
        FvSizeLabel(v->w, std::max(0, v->end - v->start));
        if (v->endMark) pw_putsat(v->w, v->Rows(), 1, PROTO_ENDMARK);
        v->Keys();
        pw_cls(v->w);
        v->DrawFrom(v->top);
    }
};

}  // namespace

int FvHexBrowse(PW_WIN w, const uint8_t* base, int start, int end)
{
    return FvHexBrowseData(w, base, start, end, false, false);
}

int FvHexBrowseData(PW_WIN w, const uint8_t* base, int start, int end, bool endMark, bool ctrlR)
{
    const int n = end - start;
    HexView v{w, base, start, end, n < 0 ? 0 : n / 16 + 1, endMark, ctrlR};
    pw_helptext(w, kDataHelp);
    v.offsets = v.Wide();
    v.Keys();
    pw_onresize(w, HexView::Repaint, &v);
    v.DrawFrom(0);
    for (;;) {
        const int key = pw_getkey();
        const int rows = v.Rows();
        switch (key) {
            case PWK_UP:
                if (v.top > 0) {
                    v.top--;
                    pw_vscroll(w, 0, 0, 0, 0, -1);
                    v.Draw(0, v.top);
                }
                break;
            case PWK_DOWN:
                if (v.lines > rows && v.top < v.lines - rows) {
                    v.top++;
                    pw_vscroll(w, 0, 0, 0, 0, 1);
                    v.Draw(rows - 1, v.top + rows - 1);
                }
                break;
            case PWK_PGUP:
                if (v.top > 0) {
                    v.top = std::max(0, v.top - rows);
                    pw_cls(w);
                    v.DrawFrom(v.top);
                }
                break;
            case PWK_PGDN:
                if (v.top + rows < v.lines) {
                    v.top += rows;
                    pw_cls(w);
                    v.DrawFrom(v.top);
                }
                break;
            case 'o':
            case 'O':
                if (!v.Wide()) {
                    v.offsets = !v.offsets;
                    pw_cls(w);
                    v.DrawFrom(v.top);
                    break;
                }
                pw_onresize(w, nullptr, nullptr);
                return key;
            default:
                pw_onresize(w, nullptr, nullptr);
                return key;
        }
    }
}

ProtoDetail FvDecodeFrame(ProtoSink& sink, const ProtoNet& proto, const uint8_t* data, int caplen,
                          uint16_t length)
{
    const DpuFrame frame(data, caplen);
    const DpuLink link = DpuLinkOf(frame);
    ProtoDetail d;
    d.sink = &sink;
    // The title says what the frame is before any field is read.
    sink.open(ProtoPart::Header, proto.title, proto.rows + LinkLines(link));
    char summary[160];
    FvFormatSummary(summary, sizeof summary, data, caplen, length, 0, -1);
    sink.put("Frame: ");
    sink.put(summary);
    LinkFields(sink, frame, link);
    proto.decode(d, frame.from(link.net));
    // The application message of the data part, where the walk finds one
    // that starts where the data does.
    const ProtoPath path = ProtoWalk(frame);
    if (d.dataPart && path.app && path.app->decode && path.payload == link.net + d.dataStart) {
        const ProtoAt at = ProtoAtOf(path);
        path.app->decode(sink, frame.slice(path.payload, path.payloadLength), at);
        d.app = path.app;
    }
    return d;
}

void FvShowFrame(const uint8_t* data, int caplen, uint16_t length)
{
    const DpuFrame frame(data, caplen);
    const ProtoNet& proto = ProtoNetOf(frame);
    WindowSink sink;
    const ProtoDetail d = FvDecodeFrame(sink, proto, data, caplen, length);
    if (!sink.opened()) return;
    if (d.dataPart && d.app) {
        // The message first; H switches between it and the hex dump.
        const DpuFrame net = frame.from(DpuLinkOf(frame).net);
        for (bool hex = false;; hex = !hex) {
            const int key =
                hex ? Data(proto, sink.dataRow(), d, net) : Message(sink, sink.dataRow());
            if (key != 'h' && key != 'H') break;
        }
    } else if (d.dataPart) {
        Data(proto, sink.dataRow(), d, frame.from(DpuLinkOf(frame).net));
    } else {
        pw_keyinfo(sink.header(), nullptr, nullptr);
        pw_getkey();
    }
}

void FvShowLinkFrame(const char* linkName, const uint8_t* data, int caplen, uint32_t length)
{
    char title[64];
    std::snprintf(title, sizeof title, "%s frame", linkName);
    PW_WIN w =
        pw_open(FV_HEADER_ROW, kCol, FV_DETAIL_END - 1 - FV_HEADER_ROW, kWidth, title, 0, kColour);
    if (!w) return;
    // The bytes captured; a frame cut at capture ends in "<end>".
    FvSizeLabel(w, caplen);
    const bool cut = length > uint32_t(caplen);
    if (cut) pw_putsat(w, FV_DETAIL_END - 1 - FV_HEADER_ROW, 1, PROTO_ENDMARK);
    static const uint8_t none[1] = {0};
    FvHexBrowseData(w, caplen ? data : none, 0, caplen, cut, false);
    pw_close(w);
}

void FvShowDetail(const _DPBUF* record)
{
    FvShowFrame(record->pData, std::min<int>(record->Length, FV_FRAMESIZE), record->Length);
}
