// Frame list contents: the entries shown, their lines in the two views and
// two time forms, going to a frame, finding frames and the display filter.
#include "apps/fileview/fvlist.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "NPD/DP/dpbuf.h"
#include "NPD/FILT/pktfilt.h"
#include "NPD/PROTO/protonames.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvexpr.h"
#include "apps/fileview/fvindex.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvjob.h"
#include "apps/fileview/fvstream.h"
#include "apps/filtedit/filtmenu.h"

const char* const FV_LIST_KEYS =
    "V=View T=Time G=Go to /=Find X=Hex N/P=Again F=Filter S=Stream R=Names";

namespace {

constexpr int kLineMax = 512;  // the widest line a list of any width shows
constexpr int kFindMax = 60;
// A cut frame's length is followed by this mark (a double angle quotation mark).
constexpr char kCutMark = '\xAF';

bool NetView;   // the network view instead of the original layout
bool DayTime;   // time of day instead of seconds modulo 1000
bool Names;     // addresses by the names learnt from DNS answers
bool Filtered;  // the display filter has records or an expression: only Shown is listed
std::vector<int32_t> Shown;  // frame numbers the display filter passes
// The display filter's expression as last set, compiled again for each file
// the list opens; empty for none.
char Expression[FV_EXPR_MAX + 1];
int NumberWidth = 5;
PW_WIN Heads;  // the list whose heads are written, for a width that grows
int HeadCols;
PW_WIN Scratch;  // a hidden window in which lines are laid out

enum class Find { None, Text, Bytes };
Find LastFind = Find::None;
char FindText[kFindMax + 1];
uint8_t FindBytes[kFindMax / 2];
int FindLen;

_DPBUF Record;
uint8_t Data[FV_FRAMESIZE];
FvFrameInfo Info;

int Digits(int32_t n)
{
    int d = 1;
    for (; n >= 10; n /= 10) d++;
    return d;
}

// The time column's width, its trailing blank included.
int TimeWidth()
{
    return DayTime ? 16 : 12;
}

// The time column; in the original layout the summary writes the modulo form.
void PutTime(PW_WIN w, const _DPBUF& record, const FvFrameInfo& info)
{
    if (!DayTime) {
        if (NetView) {
            const uint32_t t = record.Time;
            pw_printf(w, "%3d:%03d:%03d ", int(t / 1000000 % 1000), int(t / 1000 % 1000),
                      int(t % 1000));
        }
        return;
    }
    const std::time_t secs = static_cast<std::time_t>(info.usec / 1000000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    pw_printf(w, "%02d:%02d:%02d.%06d ", tm.tm_hour, tm.tm_min, tm.tm_sec,
              int(info.usec % 1000000));
}

// Lays the line of frame k out in the scratch window and copies it to buf.
int LineOf(int32_t k, const _DPBUF& record, const FvFrameInfo& info, char* buf, int size)
{
    if (!Scratch) {
        buf[0] = 0;
        return 0;
    }
    pw_cls(Scratch);
    pw_printf(Scratch, "%0*d ", NumberWidth, int(k + 1));
    PutTime(Scratch, record, info);
    const bool cut = info.length > record.Length;
    const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(info.length, 0xFFFF));
    char text[kLineMax];
    // A frame of another link type is its link type and length: the
    // decoders and the protocol table read Ethernet frames only.
    const bool ether = FvIndexEthernet();
    if (NetView) {
        pw_printf(Scratch, "%5u%c ", unsigned(length), cut ? kCutMark : ' ');
        if (ether)
            FvNetInfo(record.pData, record.Length, text, sizeof text);
        else
            FvFormatLinkInfo(text, sizeof text, FvIndexLinkName(), info.length);
        pw_puts(Scratch, text);
    } else {
        if (ether) {
            FvPrintSummaryOf(Scratch, record.pData, record.Length, length, record.Time,
                             DayTime ? -1 : 0);
        } else {
            FvFormatLinkSummary(text, sizeof text, FvIndexLinkName(), length, record.Time,
                                DayTime ? -1 : 0);
            pw_puts(Scratch, text);
        }
        // The mark stands in the blank before the Info text, where the length ends.
        // The row may be wider than text (a wide terminal): only what was copied counts.
        int end = std::min(pw_rowtext(Scratch, 0, text, sizeof text), int(sizeof text) - 1);
        while (end > 0 && text[end - 1] == ' ') end--;
        if (ether) FvPrintInfoOf(Scratch, record.pData, record.Length);
        if (cut) pw_putcat(Scratch, 0, end, kCutMark);
    }
    int n = pw_rowtext(Scratch, 0, buf, size);
    n = std::min(n, size - 1);
    while (n > 0 && buf[n - 1] == ' ') n--;
    buf[n] = 0;
    return n;
}

int32_t FrameOf(int32_t index)
{
    return Filtered ? (index >= 0 && index < int32_t(Shown.size()) ? Shown[size_t(index)] : -1)
                    : index;
}

// The entry that shows frame k, or the first after it.
int32_t EntryOf(int32_t k)
{
    if (!Filtered) return k;
    return int32_t(std::lower_bound(Shown.begin(), Shown.end(), k) - Shown.begin());
}

bool HasRecords()
{
    return FilterHead[FILT_POS_SHOW] || FilterHead[FILT_NEG_SHOW];
}

// The records as the capture's filters read them (on the frame as the list
// shows it) and the expression on the bytes the file holds.
bool Passes(const _DPBUF& record, const FvFrameInfo& info)
{
    return FiltListsPass(FILT_POS_SHOW, FILT_NEG_SHOW, &record) != 0 &&
           FvExprPasses(info.bytes, info.caplen, info.wirelen);
}

struct FilterCtx {
    std::vector<int32_t>* into;
    DpDeadline* deadline = nullptr;  // a job's slice; NULL: to the end at once
    bool paused = false;
};

bool AddShown(void* ctx, int32_t k, const _DPBUF& record, const FvFrameInfo& info)
{
    auto* c = static_cast<FilterCtx*>(ctx);
    if (c->deadline && c->deadline->Passed()) {
        c->paused = true;
        return false;
    }
    if (Passes(record, info)) c->into->push_back(k);
    return true;
}

// The display filter applied to frames from on.
void FilterFrom(int32_t from)
{
    FilterCtx c{&Shown};
    if (Filtered) FvIndexEach(from, AddShown, &c);
}

// The display filter over the whole file, into a list of its own, so that a
// stopped job leaves the frames shown before.
class FilterJob final : public DpJob {
public:
    bool Step(DpDeadline& deadline) override
    {
        FilterCtx c{&Passed, &deadline};
        next_ = FvIndexEach(next_, AddShown, &c);
        return !c.paused;
    }
    int Percent() const override { return count_ ? int(int64_t(next_) * 100 / count_) : 100; }
    std::vector<int32_t> Passed;

private:
    int32_t next_ = 0;
    int32_t count_ = FvIndexCount();
};

// The display filter applied to every frame; false when Esc stopped it, the
// list's frames then as they were.
bool ApplyFilter();

// The display filter applied to a file the list had not shown: stopped, the
// list shows every frame (the filter's text says no filter is on).
void FilterNewFile()
{
    if (ApplyFilter()) return;
    Filtered = false;
    Shown.clear();
    Shown.shrink_to_fit();
}

bool ApplyFilter()
{
    if (!HasRecords() && !FvExprOn()) {
        Filtered = false;
        Shown.clear();
        Shown.shrink_to_fit();
        return true;
    }
    FilterJob job;
    if (!FvJobRun(job, "Filtering")) return false;
    Shown.swap(job.Passed);
    Filtered = true;
    return true;
}

bool Matches(int32_t k, const _DPBUF& record, const FvFrameInfo& info)
{
    if (LastFind == Find::Bytes) {
        const uint8_t* begin = record.pData;
        const uint8_t* end = begin + record.Length;
        return std::search(begin, end, FindBytes, FindBytes + FindLen) != end;
    }
    char line[kLineMax];
    LineOf(k, record, info, line, sizeof line);
    return strcasestr(line, FindText) != nullptr;
}

struct FindCtx {
    int32_t found = -1;
    int32_t end = 0;    // frames from end on are not looked at
    bool last = false;  // the last match before end, not the first
    DpDeadline* deadline = nullptr;
    bool paused = false;  // the slice ended before the frame it stopped at
};

bool FindOne(void* ctx, int32_t k, const _DPBUF& record, const FvFrameInfo& info)
{
    auto* c = static_cast<FindCtx*>(ctx);
    if (k >= c->end) return false;
    if (c->deadline->Passed()) {
        c->paused = true;
        return false;
    }
    if ((Filtered && !Passes(record, info)) || !Matches(k, record, info)) return true;
    c->found = k;
    return c->last;
}

// The frame after (forward) or before frame k whose line or bytes match, a
// slice at a time: Found() once the job is done, -1 for none.
class FindJob final : public DpJob {
public:
    FindJob(int32_t k, bool forward)
        : forward_(forward),
          start_(k),
          next_(forward ? k + 1 : std::max(0, k - kBlock)),
          end_(forward ? FvIndexCount() : k)
    {
    }
    bool Step(DpDeadline& deadline) override
    {
        FindCtx c;
        c.deadline = &deadline;
        if (forward_) {
            c.end = end_;
            next_ = FvIndexEach(next_, FindOne, &c);
            found_ = c.found;
            return !c.paused;
        }
        // Backwards in blocks read forwards, the last match of a block winning.
        c.last = true;
        while (end_ > 0) {
            c.end = end_;
            c.found = found_;
            next_ = FvIndexEach(next_, FindOne, &c);
            found_ = c.found;
            if (c.paused) return false;
            if (found_ >= 0) return true;
            end_ -= kBlock;
            next_ = std::max(0, end_ - kBlock);
        }
        return true;
    }
    int Percent() const override
    {
        if (forward_) {
            const int64_t all = int64_t(end_) - start_ - 1;
            return all > 0 ? int((int64_t(next_) - start_ - 1) * 100 / all) : 100;
        }
        const int64_t done = int64_t(start_) - end_ + (next_ - std::max(0, end_ - kBlock));
        return start_ > 0 ? int(done * 100 / start_) : 100;
    }
    int32_t Found() const { return found_; }

private:
    static constexpr int32_t kBlock = 4096;
    bool forward_;
    int32_t start_;
    int32_t next_;  // the frame to look at next
    int32_t end_;   // frames from end on are not looked at (backwards: the block's end)
    int32_t found_ = -1;
};

// A one-line input box; true when Enter ended it.
bool Ask(const char* title, const char* prompt, char* text, int maxlen, const char* allowed)
{
    PW_WIN w = pw_open(11, 10, 1, 60, title, 0, 5);
    if (!w) return false;
    pw_shade(w);
    const int col = int(std::strlen(prompt)) + 1;
    const int r = pw_input(w, 0, 0, prompt, 0, col, 60 - col - 1, text, maxlen, allowed, 3);
    pw_close(w);
    return r == PWK_ENTER;
}

int32_t GoTo(int32_t index)
{
    static char text[12];
    if (!Ask("Go to frame", " Frame number:", text, 10, "0123456789")) return index;
    const long n = std::strtol(text, nullptr, 10);
    if (n < 1) return index;
    const int32_t k = int32_t(std::min<long>(n, FvIndexCount())) - 1;
    return std::min(EntryOf(k), FvListCount() - 1);
}

// Hex digits in pairs, blanks between pairs allowed. False for anything else.
bool ParseHex(const char* text)
{
    FindLen = 0;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        if (!std::isxdigit(uint8_t(p[0])) || !std::isxdigit(uint8_t(p[1])) ||
            FindLen == int(sizeof FindBytes))
            return false;
        const char pair[3] = {p[0], p[1], 0};
        FindBytes[FindLen++] = uint8_t(std::strtoul(pair, nullptr, 16));
        p += 2;
    }
    return FindLen > 0;
}

int32_t FindFrom(int32_t index, bool forward)
{
    if (LastFind == Find::None || FvListCount() == 0) return index;
    FindJob job(FrameOf(index), forward);
    // Stopped, the list stays where it was.
    if (!FvJobRun(job, "Searching")) return index;
    const int32_t k = job.Found();
    if (k < 0) {
        if (LastFind == Find::Text)
            pw_warning("No %s frame shows '%s'", forward ? "later" : "earlier", FindText);
        else
            pw_warning("No %s frame holds those bytes", forward ? "later" : "earlier");
        return index;
    }
    return EntryOf(k);
}

int32_t AskFind(int32_t index, bool bytes)
{
    static char text[kFindMax + 1];
    if (bytes) {
        if (!Ask("Find bytes", " Hex bytes:", text, kFindMax, "0123456789abcdefABCDEF "))
            return index;
        if (!ParseHex(text)) {
            pw_warning("Hex bytes are pairs of digits 0-9, a-f");
            return index;
        }
        LastFind = Find::Bytes;
    } else {
        if (!Ask("Find", " Text:", text, kFindMax, nullptr) || !text[0]) return index;
        std::snprintf(FindText, sizeof FindText, "%s", text);
        LastFind = Find::Text;
    }
    return FindFrom(index, true);
}

// The expression compiled for the open file: false, and libpcap's message
// in a warning box, when it does not compile (the filter is then unchanged).
bool SetExpression(const char* text)
{
    char err[FV_EXPR_ERRLEN];
    if (!FvExprSet(text, FvIndexLinkType(), err, sizeof err)) {
        pw_warning("Display filter expression '%s':\n%s", text, err);
        return false;
    }
    if (text != Expression) std::snprintf(Expression, sizeof Expression, "%s", text);
    return true;
}

// The expression's input line, holding the expression in force.
void AskExpression()
{
    char text[FV_EXPR_MAX + 1];
    std::snprintf(text, sizeof text, "%s", Expression);
    if (Ask("Display filter expression", " Expression:", text, FV_EXPR_MAX, nullptr))
        SetExpression(text);
}

int16_t DisplayMenu(int16_t item)
{
    if (item == 2)
        AskExpression();
    else
        FilterListEdit(item == 0 ? FILT_POS_SHOW : FILT_NEG_SHOW);
    return item;
}

int32_t EditFilter(int32_t index)
{
    const int32_t frame = FrameOf(index);
    static const char* const items[] = {"Frames shown (+)", "Frames hidden (-)", "Expression",
                                        nullptr};
    static int16_t pos;
    static char before[FV_EXPR_MAX + 1];
    std::snprintf(before, sizeof before, "%s", Expression);
    pw_menu(8, 30, 0, 0, "Display filter", items, DisplayMenu, &pos);
    // Stopped, the list shows the frames it showed, by the expression it had.
    if (!ApplyFilter()) {
        if (std::strcmp(before, Expression) != 0) SetExpression(before);
        return index;
    }
    // The list stays on the same frame, or goes to the next one shown.
    const int32_t n = FvListCount();
    return n == 0 ? 0 : std::min(frame < 0 ? 0 : EntryOf(frame), n - 1);
}

}  // namespace

void FvListOpen(int layoutCols)
{
    NetView = false;
    DayTime = false;
    Names = false;
    LastFind = Find::None;
    NumberWidth = std::max(5, Digits(FvIndexCount()));
    // At the list's columns, the hidden window grows with the terminal as the list does.
    if (!Scratch) Scratch = pw_open(1, 1, 1, layoutCols, "", PWF_HIDDEN, 1);
    // The expression of the list before, or of the command line, for this file.
    if (Expression[0] && !SetExpression(Expression)) Expression[0] = 0;
    FilterNewFile();
}

void FvListReopen()
{
    NumberWidth = std::max(5, Digits(FvIndexCount()));
    if (Expression[0] && !SetExpression(Expression)) Expression[0] = 0;
    FilterNewFile();
}

void FvListClose()
{
    if (Scratch) pw_close(Scratch);
    Scratch = nullptr;
    Heads = nullptr;
    Shown.clear();
    Shown.shrink_to_fit();
    Filtered = false;
    FvExprClear();
}

void FvListSetExpression(const char* text)
{
    std::snprintf(Expression, sizeof Expression, "%s", text ? text : "");
}

const char* FvListExpression()
{
    return Expression;
}

int FvListFilterText(char* buf, int size, int room)
{
    if (size <= 0) return 0;
    buf[0] = 0;
    if (!Filtered) return 0;
    char counts[32];
    std::snprintf(counts, sizeof counts, "  %d of %d", int(FvListCount()), int(FvIndexCount()));
    const char* records = HasRecords() ? (FvExprOn() ? "records and " : "records") : "";
    // The expression is cut, with "..." at its end, where the whole line would not fit.
    const int fixed = int(std::strlen("Filter: ") + std::strlen(records) + std::strlen(counts));
    const int exprLen = int(std::strlen(FvExprText()));
    const int fits = std::max(0, std::min(room, size - 1) - fixed);
    const bool cut = exprLen > fits;
    const int keep = cut ? std::max(0, fits - 3) : exprLen;
    // Where even the counts do not fit, the line is cut at room.
    const int most = std::clamp(room + 1, 1, size);
    const int n = std::snprintf(buf, size_t(most), "Filter: %s%.*s%s%s", records, keep,
                                FvExprText(), cut ? "..." : "", counts);
    return std::min(n, most - 1);
}

int32_t FvListCount()
{
    return Filtered ? int32_t(Shown.size()) : FvIndexCount();
}

void FvListHeads(PW_WIN w, int cols)
{
    Heads = w;
    HeadCols = cols;
    NumberWidth = std::max(NumberWidth, Digits(FvIndexCount()));
    // The heads take the whole top line: the list's title would run into them.
    std::vector<char> line(size_t(cols) + 1, char(0xCD));
    line[size_t(cols)] = 0;
    pw_putsat(w, -1, 0, line.data());
    const int time = NumberWidth + 1;
    const int shift = NumberWidth - 5 + TimeWidth() - 12;
    if (DayTime)
        pw_putsat(w, -1, time, "Time");
    else
        pw_putsat(w, -1, time + 10, "\xE6S");
    if (NetView) {
        pw_putsat(w, -1, time + TimeWidth() + 2, "Len");
        pw_putsat(w, -1, time + TimeWidth() + 7, "Info");
    } else {
        pw_putsat(w, -1, 19 + shift, "Source");
        pw_putsat(w, -1, 33 + shift, "Dest");
        pw_putsat(w, -1, 47 + shift, "Type");
        pw_putsat(w, -1, 56 + shift, "Len");
        pw_putsat(w, -1, 60 + shift, "Info");
    }
    // The list's keys take the line's width: F9 is named in the F1 help.
    pw_keyinfo(w, "F1=Help", FV_LIST_KEYS);
}

int FvListLine(int32_t index, char* buf, int size)
{
    const int32_t k = FrameOf(index);
    FvIndexRead(k, &Record, Data, &Info);
    return LineOf(k, Record, Info, buf, size);
}

void FvListDraw(PW_WIN w, int32_t index)
{
    // Frame numbers grow a digit as a running capture passes a power of ten.
    if (Heads && Digits(FvIndexCount()) > NumberWidth) FvListHeads(Heads, HeadCols);
    char line[kLineMax];
    FvListLine(index, line, sizeof line);
    pw_puts(w, line);
}

void FvListEnter(int32_t index)
{
    if (!FvIndexRead(FrameOf(index), &Record, Data, &Info)) return;
    if (FvIndexEthernet())
        FvShowFrame(Record.pData, Record.Length,
                    static_cast<uint16_t>(std::min<uint32_t>(Info.length, 0xFFFF)));
    else
        FvShowLinkFrame(FvIndexLinkName(), Record.pData, Record.Length, Info.length);
}

int32_t FvListKey(PW_WIN, int key, int32_t index)
{
    switch (std::toupper(key < 0x100 ? key : 0)) {
        case 'V':
            NetView = !NetView;
            return index;
        case 'T':
            DayTime = !DayTime;
            return index;
        case 'R':
            Names = !Names;
            return index;
        case 'G':
            return GoTo(index);
        case '/':
            return AskFind(index, false);
        case 'X':
            return AskFind(index, true);
        case 'N':
            return FindFrom(index, true);
        case 'P':
            return FindFrom(index, false);
        case 'F':
            return EditFilter(index);
        case 'S': {
            const int32_t k = FvStreamShow(FrameOf(index));
            return k < 0 ? index : std::min(EntryOf(k), FvListCount() - 1);
        }
        default:
            return PWL_NOTMINE;
    }
}

void FvNetInfo(const uint8_t* data, int caplen, char* out, int size)
{
    ProtoNetLine(data, caplen, out, size, Names);
}

bool FvListGrow()
{
    const int32_t before = FvIndexCount();
    if (!FvIndexGrow()) return false;
    if (FvIndexCount() < before) {
        FilterNewFile();  // a file begun anew: its frames are other frames
    } else {
        FilterFrom(before);
    }
    return true;
}
