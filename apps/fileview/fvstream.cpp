// The stream window: a TCP connection's payload reassembled, or a UDP
// conversation's datagrams, as text or in hexadecimal, with a mark telling
// the two directions apart; written to a file on W.
#include "apps/fileview/fvstream.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/PROTO/proto.h"
#include "NPD/PROTO/protostream.h"
#include "apps/fileview/fvindex.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvjob.h"

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr int kColour = FV_DETAIL_COLOUR;
constexpr int kMaxCols = 512;   // the widest line drawn
constexpr uint8_t kDot = 0xF9;  // the centred dot the hex view shows too
constexpr uint8_t kFrameLine = 0xCD;
constexpr const char kMark[2] = {'>', '<'};
constexpr const char* kHelp =
    "The stream window: the payload of the TCP connection\n"
    "or UDP conversation of the frame, both directions in\n"
    "the order they were read. '>' marks what the side\n"
    "named first in the title sent, '<' the other side's;\n"
    "a segment missing from the file is a line [N bytes\n"
    "missing]. Text shows line breaks at CR LF and LF and\n"
    "other bytes as dots; H switches to hexadecimal and\n"
    "back. Up, Down, PgUp, PgDn, Home and End scroll. W\n"
    "writes the bytes of both directions, in order and\n"
    "without marks, to a file. Enter goes to the frame\n"
    "of the top line, Esc back to the list.";

// One conversation: its transport, addresses and ports, side 0 the sender of
// its first frame in the file.
struct Conv {
    uint8_t ipver = 0;
    uint8_t proto = 0;
    int alen = 0;
    uint8_t addr[2][16] = {};
    uint16_t port[2] = {};
};

// The conversation of frame f and the direction of f in it (0 from side 0
// of c as given, 1 the other way, -1 not of c). With set, f's own becomes c.
int DirOf(const DpuFrame& f, const ProtoPath& p, Conv& c, bool set)
{
    if (!p.ports || (p.proto != kTcp && p.proto != kUdp) || (p.ipver != 4 && p.ipver != 6))
        return -1;
    const int alen = p.ipver == 4 ? 4 : 16;
    const uint8_t* src = f.bytes(p.net + (p.ipver == 4 ? 12 : 8), alen);
    const uint8_t* dst = f.bytes(p.net + (p.ipver == 4 ? 16 : 24), alen);
    if (!src || !dst) return -1;
    if (set) {
        c.ipver = p.ipver;
        c.proto = p.proto;
        c.alen = alen;
        std::memcpy(c.addr[0], src, size_t(alen));
        std::memcpy(c.addr[1], dst, size_t(alen));
        c.port[0] = p.srcPort;
        c.port[1] = p.dstPort;
        return 0;
    }
    if (p.ipver != c.ipver || p.proto != c.proto) return -1;
    const size_t n = size_t(alen);
    for (int d = 0; d < 2; d++) {
        if (p.srcPort == c.port[d] && p.dstPort == c.port[1 - d] &&
            std::memcmp(src, c.addr[d], n) == 0 && std::memcmp(dst, c.addr[1 - d], n) == 0)
            return d;
    }
    return -1;
}

void FormatEnd(char* out, size_t size, const Conv& c, int side)
{
    char a[48];
    if (c.ipver == 4) {
        const uint8_t* b = c.addr[side];
        std::snprintf(out, size, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], c.port[side]);
    } else {
        ProtoFormatIp6(a, c.addr[side]);
        std::snprintf(out, size, "[%s]:%u", a, c.port[side]);
    }
}

struct Gather {
    Conv conv;
    bool found = false;  // the first frame of the conversation was seen
    Stream* stream = nullptr;
    DpDeadline* deadline = nullptr;
    bool paused = false;  // the slice ended before the frame it stopped at
};

bool GatherOne(void* ctx, int32_t k, const _DPBUF& record, const FvFrameInfo&)
{
    auto* g = static_cast<Gather*>(ctx);
    const DpuFrame f(record.pData, std::min<int>(record.Length, FV_FRAMESIZE));
    const ProtoPath p = ProtoWalk(f);
    const int dir = DirOf(f, p, g->conv, false);
    if (dir < 0) return true;
    // Side 0 is whoever spoke first in the file, not the frame chosen.
    if (!g->found) {
        g->found = true;
        if (dir == 1) {
            DirOf(f, p, g->conv, true);
            return GatherOne(ctx, k, record, FvFrameInfo{});
        }
    }
    const uint8_t* data = p.payload >= 0 ? f.bytes(p.payload, p.payloadLength) : nullptr;
    const int n = data ? p.payloadLength : 0;
    if (g->conv.proto == kTcp) {
        const uint8_t bits = f.u8(p.upper + 13);
        const uint8_t flags =
            uint8_t((bits & 0x02 ? STREAM_SYN : 0) | (bits & 0x01 ? STREAM_FIN : 0));
        g->stream->AddSegment(dir, k, f.be32(p.upper + 4), flags, data, n);
    } else {
        g->stream->AddDatagram(dir, k, data, n);
    }
    return !g->stream->cut();
}

bool GatherTimed(void* ctx, int32_t k, const _DPBUF& record, const FvFrameInfo& info)
{
    auto* g = static_cast<Gather*>(ctx);
    if (g->deadline->Passed()) {
        g->paused = true;
        return false;
    }
    return GatherOne(ctx, k, record, info);
}

// The conversation's frames gathered from the whole file, a slice at a time.
class GatherJob final : public DpJob {
public:
    explicit GatherJob(Gather& g) : g_(g) {}
    bool Step(DpDeadline& deadline) override
    {
        g_.deadline = &deadline;
        g_.paused = false;
        next_ = FvIndexEach(next_, GatherTimed, &g_);
        return !g_.paused;
    }
    int Percent() const override { return count_ ? int(int64_t(next_) * 100 / count_) : 100; }

private:
    Gather& g_;
    int32_t next_ = 0;
    int32_t count_ = FvIndexCount();
};

enum class LineKind : uint8_t { Text, Hex, Gap, Cut, Empty };

// One line of the window: bytes at..at + n - 1 of the flat copy (a gap: n
// bytes missing at that place), from frame, of direction dir; off is the
// offset in the direction's stream that the hex view shows.
struct Line {
    int64_t at = 0;
    int64_t n = 0;
    int32_t frame = -1;
    int64_t off = 0;
    uint8_t dir = 0;
    LineKind kind = LineKind::Text;
};

// A stretch of the flat copy from one piece.
struct Span {
    int64_t at;
    int64_t n;
    int32_t frame;
    uint8_t dir;
    bool gap;
};

class View {
public:
    View(PW_WIN w, Stream& s) : w_(w), tcp_(s.tcp()), cut_(s.cut()), kept_(s.kept())
    {
        for (const StreamPiece& p : s.Pieces()) {
            Span r{int64_t(flat_.size()), p.n, p.frame, p.dir, p.kind == StreamKind::Gap};
            if (!r.gap) {
                flat_.insert(flat_.end(), p.data, p.data + p.n);
                sent_[p.dir] += p.n;
            }
            runs_.push_back(r);
        }
    }

    // Shows the stream until Enter (the top line's frame) or Esc (-1).
    int32_t Run();

private:
    int Rows() const
    {
        int rows = 0;
        pw_inner(w_, &rows, nullptr);
        return std::max(1, rows);
    }
    int Cols() const
    {
        int cols = 0;
        pw_inner(w_, nullptr, &cols);
        return std::clamp(cols, 3, kMaxCols);
    }
    void Layout();
    void LayoutText(int width);
    void LayoutHex();
    void Draw();
    void Status(const char* text);
    void Write();
    static void Repaint(PW_WIN, void* self) { static_cast<View*>(self)->Relayout(); }
    void Relayout()
    {
        const int64_t at = lines_.empty() ? 0 : lines_[size_t(top_)].at;
        Layout();
        // The line holding the byte that was at the top goes to the top.
        auto it = std::lower_bound(lines_.begin(), lines_.end(), at,
                                   [](const Line& l, int64_t v) { return l.at < v; });
        if (it != lines_.begin() && std::prev(it)->kind != LineKind::Gap &&
            std::prev(it)->at + std::prev(it)->n > at)
            --it;
        top_ = int32_t(std::min(it - lines_.begin(), std::ptrdiff_t(lines_.size()) - 1));
        Clamp();
        Status(nullptr);
        Draw();
    }
    void Clamp() { top_ = std::clamp(top_, 0, std::max(0, int32_t(lines_.size()) - Rows())); }

    PW_WIN w_;
    bool tcp_;
    bool cut_;
    size_t kept_;
    std::vector<uint8_t> flat_;
    std::vector<Span> runs_;
    int64_t sent_[2] = {};
    std::vector<Line> lines_;
    bool hex_ = false;
    int32_t top_ = 0;
};

void View::LayoutText(int width)
{
    Line cur;
    bool open = false;
    int dir = -1;
    const auto flush = [&] {
        if (open && cur.n > 0) lines_.push_back(cur);
        open = false;
    };
    for (const Span& r : runs_) {
        // A line goes on across segments of one direction, never across a
        // datagram, a gap or a change of direction.
        if (!tcp_ || r.gap || r.dir != dir) flush();
        dir = r.dir;
        if (r.gap) {
            lines_.push_back(Line{r.at, r.n, -1, 0, r.dir, LineKind::Gap});
            continue;
        }
        for (int64_t j = r.at; j < r.at + r.n; j++) {
            if (!open || cur.n == width) {
                if (open) lines_.push_back(cur);
                cur = Line{j, 0, r.frame, 0, r.dir, LineKind::Text};
                open = true;
            }
            if (flat_[size_t(j)] == '\n') {
                if (cur.n > 0 && flat_[size_t(cur.at + cur.n - 1)] == '\r') cur.n--;
                lines_.push_back(cur);
                open = false;
                continue;
            }
            cur.n++;
        }
    }
    flush();
}

void View::LayoutHex()
{
    int64_t off[2] = {};
    for (const Span& r : runs_) {
        if (r.gap) {
            lines_.push_back(Line{r.at, r.n, -1, off[r.dir], r.dir, LineKind::Gap});
        } else {
            for (int64_t j = 0; j < r.n; j += 16)
                lines_.push_back(Line{r.at + j, std::min<int64_t>(16, r.n - j), r.frame,
                                      off[r.dir] + j, r.dir, LineKind::Hex});
        }
        off[r.dir] += r.n;
    }
}

void View::Layout()
{
    lines_.clear();
    if (hex_)
        LayoutHex();
    else
        LayoutText(Cols() - 2);
    if (cut_) lines_.push_back(Line{int64_t(flat_.size()), 0, -1, 0, 0, LineKind::Cut});
    if (lines_.empty()) lines_.push_back(Line{0, 0, -1, 0, 0, LineKind::Empty});
    // A gap goes to the frame of the bytes before it, or else of those after.
    int32_t frame = -1;
    for (Line& l : lines_) {
        if (l.frame < 0) l.frame = frame;
        frame = l.frame;
    }
    for (auto l = lines_.rbegin(); l != lines_.rend(); ++l) {
        if (l->frame < 0) l->frame = frame;
        frame = l->frame;
    }
}

void View::Draw()
{
    const int rows = Rows(), cols = Cols();
    char buf[kMaxCols + 1];
    for (int row = 0; row < rows; row++) {
        std::memset(buf, ' ', size_t(cols));
        buf[cols] = 0;
        const size_t k = size_t(top_) + size_t(row);
        if (k < lines_.size()) {
            const Line& l = lines_[k];
            char* text = buf + 2;
            const size_t room = size_t(cols - 2) + 1;
            if (l.kind != LineKind::Cut && l.kind != LineKind::Empty) buf[0] = kMark[l.dir];
            switch (l.kind) {
                case LineKind::Text:
                    for (int64_t i = 0; i < l.n && i < cols - 2; i++) {
                        const uint8_t c = flat_[size_t(l.at + i)];
                        text[i] = char(c >= 0x20 && c < 0x7F ? c : kDot);
                    }
                    break;
                case LineKind::Hex: {
                    char hex[FV_HEXLINE + 12];
                    std::snprintf(hex, 12, "%08" PRIx64, uint64_t(l.off));
                    FvFormatHexLine(hex + 8, flat_.data() + l.at, int(l.n));
                    std::memcpy(text, hex, std::min(std::strlen(hex), room - 1));
                    break;
                }
                case LineKind::Gap:
                    std::snprintf(text, room, "[%" PRId64 " bytes missing]", l.n);
                    break;
                case LineKind::Cut:
                    std::snprintf(text, room, "[stream cut at %zu bytes]", kept_);
                    break;
                case LineKind::Empty:
                    std::snprintf(text, room, "[no payload]");
                    break;
            }
            // snprintf ended the text early: blanks to the edge.
            for (int i = 0; i < cols; i++)
                if (!buf[i]) buf[i] = ' ';
            buf[cols] = 0;
        }
        pw_putsat(w_, row, 0, buf);
    }
}

// The bottom frame line: the bytes of each direction, or a message.
void View::Status(const char* text)
{
    const int cols = Cols();
    char line[kMaxCols + 1];
    if (text)
        std::snprintf(line, sizeof line, " %s ", text);
    else
        std::snprintf(line, sizeof line, " > %" PRId64 " bytes  < %" PRId64 " bytes%s ", sent_[0],
                      sent_[1], hex_ ? "  hex" : "");
    const int n = std::min(int(std::strlen(line)), cols - 2);
    std::memset(line + n, kFrameLine, size_t(cols - 2 - n));
    line[cols - 2] = 0;
    pw_putsat(w_, Rows(), 1, line);
}

void View::Write()
{
    static char name[PW_PATH_MAX] = "stream.bin";
    PW_WIN box = pw_open(11, 10, 1, 60, "Write stream", 0, 5);
    if (!box) return;
    pw_shade(box);
    const char* prompt = " File name:";
    const int col = int(std::strlen(prompt)) + 1;
    const int r =
        pw_input(box, 0, 0, prompt, 0, col, 60 - col - 1, name, PW_PATH_MAX - 1, nullptr, 7);
    pw_close(box);
    if (r != PWK_ENTER || !name[0]) return;
    errno = 0;
    FILE* f = std::fopen(name, "wb");
    bool ok = f != nullptr;
    if (ok) ok = flat_.empty() || std::fwrite(flat_.data(), 1, flat_.size(), f) == flat_.size();
    const int err = errno;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        pw_error("Can't write '%s': %s", name, std::strerror(err ? err : EIO));
        return;
    }
    char msg[PW_PATH_MAX + 40];
    std::snprintf(msg, sizeof msg, "%zu bytes written to %s", flat_.size(), name);
    Status(msg);
}

int32_t View::Run()
{
    pw_helptext(w_, kHelp);
    pw_keyinfo(w_, "F1=Help  Esc=Exit", "H=Hex/Text  W=Write  Enter=Go to frame");
    pw_onresize(w_, Repaint, this);
    Layout();
    Status(nullptr);
    Draw();
    for (;;) {
        const int key = pw_getkey();
        const int32_t rows = Rows();
        const int32_t last = std::max(0, int32_t(lines_.size()) - rows);
        switch (key) {
            case PWK_UP:
                top_--;
                break;
            case PWK_DOWN:
                top_++;
                break;
            case PWK_PGUP:
                top_ -= rows;
                break;
            case PWK_PGDN:
                top_ += rows;
                break;
            case PWK_HOME:
                top_ = 0;
                break;
            case PWK_END:
                top_ = last;
                break;
            case 'h':
            case 'H':
                hex_ = !hex_;
                Relayout();
                continue;
            case 'w':
            case 'W':
                Write();
                continue;
            case PWK_ENTER:
                pw_onresize(w_, nullptr, nullptr);
                return lines_[size_t(top_)].frame;
            case PWK_ESC:
                pw_onresize(w_, nullptr, nullptr);
                return -1;
            default:
                continue;
        }
        Clamp();
        Draw();
    }
}

_DPBUF Record;
uint8_t Data[FV_FRAMESIZE];
FvFrameInfo Info;

}  // namespace

int32_t FvStreamShow(int32_t k)
{
    Gather g;
    // Streams are found through the protocol table, which reads Ethernet frames.
    if (FvIndexEthernet() && FvIndexRead(k, &Record, Data, &Info)) {
        const DpuFrame f(Record.pData, std::min<int>(Record.Length, FV_FRAMESIZE));
        DirOf(f, ProtoWalk(f), g.conv, true);
    }
    if (g.conv.proto != kTcp && g.conv.proto != kUdp) {
        pw_warning("Not a TCP or UDP frame");
        return -1;
    }
    Stream stream(g.conv.proto == kTcp);
    g.stream = &stream;
    // Stopped, no stream is shown and the list stays where it was.
    GatherJob job(g);
    if (!FvJobRun(job, "Gathering")) return -1;

    char a[64], b[64], title[160];
    FormatEnd(a, sizeof a, g.conv, 0);
    FormatEnd(b, sizeof b, g.conv, 1);
    std::snprintf(title, sizeof title, "%s stream %s > %s", g.conv.proto == kTcp ? "TCP" : "UDP", a,
                  b);
    PW_WIN w = pw_open(FV_HEADER_ROW, 1, FV_DETAIL_END - FV_HEADER_ROW - 1, 78, title, 0, kColour);
    if (!w) return -1;
    int32_t frame = -1;
    {
        View view(w, stream);
        frame = view.Run();
    }
    pw_close(w);
    return frame;
}
