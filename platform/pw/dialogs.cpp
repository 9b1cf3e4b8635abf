// Window kit dialogs: menus, lists, line input, questions, message boxes, the
// "Please wait" box and the file list. Every key they wait for runs the wait
// function, so the caller's work goes on while they are open.
#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pw/pw_internal.h"

namespace {

constexpr const char* kListKeys = "Enter=Select  Esc=Back";
// What F1 says in the kit's dialogs.
constexpr const char* kMenuHelp =
    "A menu. Up and Down (or a click) move to an entry,\n"
    "Enter (or a double click) chooses it, and so does\n"
    "the first letter of an entry. Esc (or a click\n"
    "outside the menu) goes back.";
constexpr const char* kListHelp =
    "A list. Up, Down, PgUp, PgDn, Home and End (or a\n"
    "click and the mouse wheel) move to an entry, Enter\n"
    "(or a double click) chooses it. Esc (or a click\n"
    "outside the list) goes back.";
constexpr const char* kInputHelp =
    "An input field. The first key typed replaces the old\n"
    "text; Left, Right, Home, End, Ctrl-Left and Ctrl-Right\n"
    "move, Bksp and Del delete, Ins switches between insert\n"
    "and overwrite. Enter takes the text, Esc restores it.";
constexpr const char* kQuestionHelp =
    "A question: press one of the answer keys it names.\n"
    "Enter gives the first answer, Esc cancels.";
constexpr int kMenuColours = 4;
constexpr int kListColours = 1;

bool Printable(int k)
{
    return k >= 0x20 && k <= 0xFF && k != 0x7F;
}

// What a menu, a list and the file list have in common: entries drawn one per
// row, a current entry, and Enter, Ins, Del and hot keys handed to the owner.
class ListSource {
public:
    // pos (may be NULL) follows the current entry.
    explicit ListSource(int16_t* pos) : pos_(pos) {}
    explicit ListSource(int32_t* pos) : pos32_(pos) {}
    virtual ~ListSource() = default;
    virtual int Count(PW_WIN w) = 0;
    // Draws entry i; the window cursor stands at column 1 of its row.
    virtual void Draw(PW_WIN w, int i) = 0;
    // Enter on entry i: -1 close, -2 redraw the entry, -3 redraw all, else the new entry.
    virtual int Enter(PW_WIN w, int i) = 0;
    // Ins (ins true) or Del on entry i: the new current entry; -1 when not handled.
    virtual int InsDel(PW_WIN, int, bool) { return -1; }
    // The hot-key character of entry i, 0 for none.
    virtual int Hot(PW_WIN w, int i) = 0;
    // A key the list does not use, on entry i: answered as Enter is, or
    // PWL_NOTMINE.
    virtual int Key(PW_WIN, int, int) { return PWL_NOTMINE; }
    // The list's window changed size; cur is the current entry.
    virtual void Resized(PW_WIN, int) {}
    // The current entry changed.
    void Moved(int i)
    {
        current_ = i;
        if (pos_) *pos_ = static_cast<int16_t>(i);
        if (pos32_) *pos32_ = i;
    }
    int Current() const { return current_; }

private:
    int16_t* pos_ = nullptr;
    int32_t* pos32_ = nullptr;
    int current_ = 0;
};

// The keys a list acts on itself; 0 is an input event without a key.
bool ListKey(int k)
{
    switch (k) {
        case 0: case PWK_UP: case PWK_DOWN: case PWK_HOME: case PWK_END: case PWK_PGUP:
        case PWK_PGDN: case PWK_ESC: case PWK_ENTER:
            return true;
        default:
            return false;
    }
}

// Runs a list in w until Enter gives PWM_CLOSE (13) or Esc (27). The list
// pages by the window's height now: a resize of the screen redraws it
// through the window's repaint hook.
class ListRun {
public:
    ListRun(PW_WIN w, ListSource& src, int cur) : w_(w), src_(src), cur_(cur)
    {
        pw_onresize(w, Repaint, this);
    }
    ~ListRun() { pw_onresize(w_, nullptr, nullptr); }
    int Run();

private:
    static void Repaint(PW_WIN, void* self)
    {
        auto* run = static_cast<ListRun*>(self);
        run->src_.Resized(run->w_, run->cur_);
        run->ClampCur();
        run->DrawAll();
    }
    int Rows() const { return std::max(1, PwRows(w_)); }
    void DrawEntry(int row, int i, bool current)
    {
        PwRole role = current ? PWR_BAR : PWR_TEXT;
        PwFillRow(w_, row, role);
        PwSetRole(w_, role);
        PwSetCursor(w_, row, 1);
        src_.Draw(w_, i);
        PwSetRole(w_, PWR_TEXT);
        if (current) PwSetMark(w_, row, 0);
    }
    void ClampCur()
    {
        const int rows = Rows();
        if (cur_ >= count_) cur_ = count_ - 1;
        if (cur_ < 0) cur_ = 0;
        if (top_ > cur_) top_ = cur_;
        if (cur_ >= top_ + rows) top_ = cur_ - rows + 1;
        if (top_ > std::max(0, count_ - rows)) top_ = std::max(0, count_ - rows);
        if (top_ < 0) top_ = 0;
    }
    void DrawAll()
    {
        PwSetMark(w_, -1, 0);
        for (int r = 0; r < Rows(); ++r) {
            int i = top_ + r;
            if (i < count_) {
                DrawEntry(r, i, i == cur_);
            } else {
                PwFillRow(w_, r, PWR_TEXT);
            }
        }
    }
    // The owner's answer to Enter or to a key of its own; true: close.
    bool Answer(int r, bool* redraw)
    {
        if (r == PWM_CLOSE) return true;
        if (r == PWM_REDRAWALL) {
            count_ = src_.Count(w_);
            *redraw = true;
        } else if (r == PWM_REDRAW) {
            if (cur_ >= top_ && cur_ < top_ + Rows()) DrawEntry(cur_ - top_, cur_, true);
        } else if (r >= 0 && r < count_) {
            cur_ = r;
            *redraw = true;
        } else {
            *redraw = true;
        }
        return false;
    }
    // A mouse event: a click moves to an entry, a double click chooses it, the
    // wheel scrolls, and a click outside the window closes the list. Returns
    // the key it stands for, -1 when it has done its part.
    int Mouse(int k)
    {
        int row = 0, col = 0, r = 0, c = 0;
        bool in = false;
        const PwMouse m = PwMouseOf(k, &row, &col);
        const bool inner = PwHit(w_, row, col, &r, &c, &in);
        switch (m) {
            case PwMouse::WheelUp:
            case PwMouse::WheelDown: {
                const int step = m == PwMouse::WheelUp ? -3 : 3;
                top_ += step;
                cur_ += step;
                return -1;
            }
            case PwMouse::Click:
            case PwMouse::DoubleClick:
                if (!in) return PWK_ESC;
                if (!inner || top_ + r >= count_) return -1;
                cur_ = top_ + r;
                return m == PwMouse::DoubleClick ? PWK_ENTER : -1;
            default:
                return -1;
        }
    }

    PW_WIN w_;
    ListSource& src_;
    int cur_;
    int top_ = 0;
    int count_ = 0;
};

int ListRun::Run()
{
    count_ = src_.Count(w_);
    ClampCur();
    src_.Moved(cur_);
    DrawAll();
    for (;;) {
        int k = PwWaitKey(true);
        const int rows = Rows();
        int old = cur_, oldTop = top_;
        bool redraw = false;
        int mr = 0, mc = 0;
        if (PwMouseOf(k, &mr, &mc) != PwMouse::None) k = Mouse(k);
        if (k != -1 && !ListKey(k)) {
            const int r = src_.Key(w_, k, cur_);
            if (r != PWL_NOTMINE) {
                // The owner's key may change the entries and their number.
                count_ = src_.Count(w_);
                if (Answer(r, &redraw)) return PWK_ENTER;
                ClampCur();
                if (cur_ != old) src_.Moved(cur_);
                DrawAll();
                continue;
            }
        }
        switch (k) {
            case PWK_UP:
                cur_ = cur_ > 0 ? cur_ - 1 : count_ - 1;
                break;
            case PWK_DOWN:
                cur_ = cur_ + 1 < count_ ? cur_ + 1 : 0;
                break;
            case PWK_HOME:
                cur_ = 0;
                break;
            case PWK_END:
                cur_ = count_ - 1;
                break;
            case PWK_PGUP:
                cur_ -= rows;
                top_ -= rows;
                break;
            case PWK_PGDN:
                cur_ += rows;
                top_ += rows;
                break;
            case PWK_ESC:
                return PWK_ESC;
            case PWK_ENTER:
            enter : {
                if (count_ <= 0) break;
                if (cur_ != old) {
                    // A double click or a hot key moved first: show it.
                    ClampCur();
                    src_.Moved(cur_);
                    DrawAll();
                    old = cur_;
                    oldTop = top_;
                }
                if (Answer(src_.Enter(w_, cur_), &redraw)) return PWK_ENTER;
                break;
            }
            case 0: {
                // An input event without a key: the entries may have come or gone.
                const int n = src_.Count(w_);
                if (n != count_) {
                    if (cur_ == count_ - 1 || count_ == 0) cur_ = n - 1;
                    count_ = n;
                    redraw = true;
                }
                break;
            }
            case PWK_INS:
            case PWK_DEL: {
                int r = src_.InsDel(w_, cur_, k == PWK_INS);
                if (r < 0 && count_ > 0) break;
                count_ = src_.Count(w_);
                if (r >= 0) cur_ = r;
                redraw = true;
                break;
            }
            default:
                if (Printable(k) && k != ' ' && count_ > 0) {
                    // A hot key moves to the next entry that has it; when only one
                    // entry has it, that entry is chosen at once.
                    int up = std::toupper(k), found = -1, matches = 0;
                    for (int n = 1; n <= count_; ++n) {
                        int i = (cur_ + n) % count_;
                        int h = src_.Hot(w_, i);
                        if (h > 0 && h < 0x100 && std::toupper(h) == up) {
                            if (found < 0) found = i;
                            ++matches;
                        }
                    }
                    if (found >= 0) {
                        cur_ = found;
                        if (matches == 1) goto enter;
                    }
                }
                break;
        }
        ClampCur();
        if (cur_ != old) src_.Moved(cur_);
        if (redraw || top_ != oldTop) {
            DrawAll();
        } else if (cur_ != old) {
            if (old >= top_ && old < top_ + Rows() && old < count_)
                DrawEntry(old - top_, old, false);
            DrawEntry(cur_ - top_, cur_, true);
        }
    }
}

int RunList(PW_WIN w, ListSource& src, int cur)
{
    ListRun run(w, src, cur);
    PwSetRunning(w, true);
    const int r = run.Run();
    PwSetRunning(w, false);
    return r;
}

// ---- menus -----------------------------------------------------------------

class MenuSource final : public ListSource {
public:
    MenuSource(const char* const* items, PwMenuHandler handler, int16_t* pos)
        : ListSource(pos), items_(items), handler_(handler)
    {
    }
    int Count(PW_WIN) override
    {
        int n = 0;
        while (items_ && items_[n]) ++n;
        return n;
    }
    void Draw(PW_WIN w, int i) override { pw_puts(w, items_[i]); }
    int Enter(PW_WIN, int i) override
    {
        if (!handler_) return PWM_CLOSE;
        return handler_(static_cast<int16_t>(i));
    }
    int Hot(PW_WIN, int i) override
    {
        const char* s = items_[i];
        while (*s == ' ') ++s;
        return static_cast<unsigned char>(*s);
    }

private:
    const char* const* items_;
    PwMenuHandler handler_;
};

// ---- lists whose entries a callback supplies --------------------------------

class SelectSource final : public ListSource {
public:
    SelectSource(PwSelectCallback cb, int16_t* cur) : ListSource(cur), cb_(cb) {}
    int Count(PW_WIN w) override { return std::max<int>(0, cb_(w, PWS_COUNT, 0)); }
    void Draw(PW_WIN w, int i) override { cb_(w, PWS_DRAW, static_cast<int16_t>(i)); }
    int Enter(PW_WIN w, int i) override { return cb_(w, PWS_ENTER, static_cast<int16_t>(i)); }
    void Resized(PW_WIN w, int cur) override { cb_(w, PWS_OPEN, static_cast<int16_t>(cur)); }
    int InsDel(PW_WIN w, int i, bool ins) override
    {
        return cb_(w, ins ? PWS_INS : PWS_DEL, static_cast<int16_t>(i));
    }
    // A callback answers operations it does not handle with the entry's
    // index: that is no hot key.
    int Hot(PW_WIN w, int i) override
    {
        const int h = cb_(w, PWS_HOTKEY, static_cast<int16_t>(i));
        return h == i ? 0 : h;
    }

private:
    PwSelectCallback cb_;
};

// ---- lists of any length -------------------------------------------------------

class LongSource final : public ListSource {
public:
    LongSource(PwListCallback cb, int32_t* cur) : ListSource(cur), cb_(cb) {}
    int Count(PW_WIN w) override { return std::max<int32_t>(0, cb_(w, PWS_COUNT, 0, 0)); }
    void Draw(PW_WIN w, int i) override { cb_(w, PWS_DRAW, i, 0); }
    int Enter(PW_WIN w, int i) override { return cb_(w, PWS_ENTER, i, 0); }
    int Hot(PW_WIN, int) override { return 0; }
    int Key(PW_WIN w, int k, int i) override { return cb_(w, PWS_KEY, i, k); }
    void Resized(PW_WIN w, int cur) override { cb_(w, PWS_OPEN, cur, 0); }

private:
    PwListCallback cb_;
};

// ---- the file list ------------------------------------------------------------

class NameSource final : public ListSource {
public:
    NameSource(const std::vector<std::string>& names, int16_t* index)
        : ListSource(index), names_(names)
    {
    }
    int Count(PW_WIN) override { return static_cast<int>(names_.size()); }
    void Draw(PW_WIN w, int i) override { pw_puts(w, names_[static_cast<size_t>(i)].c_str()); }
    int Enter(PW_WIN, int) override { return PWM_CLOSE; }
    int Hot(PW_WIN, int i) override
    {
        return static_cast<unsigned char>(names_[static_cast<size_t>(i)][0]);
    }

private:
    const std::vector<std::string>& names_;
};

// The blanks and columns a message box keeps free on each side of its text:
// one blank inside the frame, the frame, and two columns of screen (at 80
// columns a line holds 72 characters).
constexpr int kBoxMargin = 4;

// Where a line longer than width ends and the next begins. The word that
// crosses the limit goes to the next line; a word longer than a whole line
// (a long path) fills this one up to its last '/' within it, and a word with
// neither a blank before it nor a '/' is cut at width.
void BreakLine(const std::string& l, size_t width, size_t* end, size_t* next)
{
    if (l[width] == ' ') {
        *end = width;
    } else {
        const size_t blank = l.rfind(' ', width - 1);
        const size_t word = blank == std::string::npos ? 0 : blank + 1;
        const size_t wordEnd = std::min(l.find(' ', width), l.size());
        const size_t slash = l.rfind('/', width - 1);
        if (wordEnd - word > width && slash != std::string::npos && slash > word) {
            *end = *next = slash + 1;
            return;
        }
        *end = word;
    }
    while (*end > 0 && l[*end - 1] == ' ') --*end;
    if (*end == 0) {  // blanks alone before the word: nothing to keep apart
        *end = *next = width;
        return;
    }
    *next = l.find_first_not_of(' ', *end);
}

// The lines of a box's text for the screen's width now: split at "\n", a
// line longer than the screen allows broken between words.
std::vector<std::string> BoxLines(const std::string& text)
{
    int screenCols = PW_COLS;
    pwl_screen_size(nullptr, &screenCols);
    const size_t room = static_cast<size_t>(std::max(screenCols - 2 * kBoxMargin, 1));
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        std::string l =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        bool broken = false;
        for (; l.size() > room; broken = true) {
            size_t end = 0, next = 0;
            BreakLine(l, room, &end, &next);
            lines.push_back(l.substr(0, end));
            l.erase(0, next);
        }
        if (!broken || !l.empty()) lines.push_back(l);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (lines.size() > 20) lines.resize(20);
    return lines;
}

// A box's title and text, kept by its opener while the box is open.
struct BoxText {
    const char* title;
    const char* text;
};

int BoxWidth(const BoxText& t, const std::vector<std::string>& lines)
{
    int width = static_cast<int>(std::strlen(t.title)) + 4;
    for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()) + 2);
    return width;
}

void WriteLines(PW_WIN w, const std::vector<std::string>& lines)
{
    pw_cls(w);
    for (size_t i = 0; i < lines.size(); ++i) pw_putsat(w, static_cast<int>(i), 1, lines[i].c_str());
}

// The screen changed its size: the text is broken for the new width and the
// box takes the size it then needs, so that it is never cut.
void RefitTextBox(PW_WIN w, void* owner)
{
    const BoxText& t = *static_cast<const BoxText*>(owner);
    const std::vector<std::string> lines = BoxLines(t.text);
    PwResizeCentred(w, static_cast<int>(lines.size()), BoxWidth(t, lines));
    WriteLines(w, lines);
}

// A centred box of text lines, as wide as they need.
PW_WIN TextBox(const BoxText& t, int colour)
{
    const std::vector<std::string> lines = BoxLines(t.text);
    PW_WIN w = PwOpenCentred(static_cast<int>(lines.size()), BoxWidth(t, lines), t.title, colour);
    pw_shade(w);
    pw_onresize(w, RefitTextBox, const_cast<BoxText*>(&t));
    WriteLines(w, lines);
    return w;
}

void MessageBox(const char* title, int colour, const char* fmt, va_list ap)
{
    // Nobody would ever press the key; what the box says went to the log.
    if (PwOpts().unattended) return;
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    const BoxText text{title, buf};
    PW_WIN w = TextBox(text, colour);
    pw_keyinfo(w, "Any key=Continue", "");
    PwWaitKey();
    pw_close(w);
}

int g_waitDepth = 0;
PW_WIN g_waitBox = nullptr;

}  // namespace

int pw_menu(int row, int col, int rows, int cols, const char* title, const char* const* items,
            PwMenuHandler handler, int16_t* pos)
{
    MenuSource src(items, handler, pos);
    int n = src.Count(nullptr);
    if (rows <= 0) rows = std::max(n, 1);
    if (cols <= 0) {
        int longest = 0;
        for (int i = 0; i < n; ++i)
            longest = std::max(longest, static_cast<int>(std::strlen(items[i])));
        cols = std::max(longest + 2, title ? static_cast<int>(std::strlen(title)) + 4 : 0);
    }
    PW_WIN w = PwOpenFitted(row, col, rows, cols, title, 0, kMenuColours);
    pw_shade(w);
    pw_keyinfo(w, nullptr, kListKeys);
    pw_helptext(w, kMenuHelp);
    int r = RunList(w, src, pos ? *pos : 0);
    pw_close(w);
    return r;
}

int pw_select(int row, int col, int rows, int cols, const char* title, PwSelectCallback callback,
              int16_t* cur)
{
    if (!callback) return PWK_ESC;
    SelectSource src(callback, cur);
    if (rows <= 0 || cols <= 0) {
        // Sizes come from the entries: each is drawn once into a hidden window.
        PW_WIN m = PwOpenFitted(1, 1, 1, PW_COLS - 2, "", 0, kListColours);
        PwSetVisible(m, false);
        int n = src.Count(m);
        if (rows <= 0) rows = std::max(n, 1);
        if (cols <= 0) {
            int widest = 0;
            for (int i = 0; i < n; ++i) {
                PwFillRow(m, 0, PWR_TEXT);
                PwSetCursor(m, 0, 1);
                src.Draw(m, i);
                std::string t = PwRowText(m, 0);
                size_t last = t.find_last_not_of(' ');
                if (last != std::string::npos)
                    widest = std::max(widest, static_cast<int>(last) + 2);
            }
            cols = std::max(widest, title ? static_cast<int>(std::strlen(title)) + 4 : 0);
            cols = std::max(cols, 8);
        }
        pw_close(m);
    }
    PW_WIN w = PwOpenFitted(row, col, rows, cols, title, 0, kListColours);
    pw_keyinfo(w, nullptr, kListKeys);
    pw_helptext(w, kListHelp);
    int start = cur ? *cur : 0;
    callback(w, PWS_OPEN, static_cast<int16_t>(start));
    int r = RunList(w, src, start);
    pw_close(w);
    return r;
}

int pw_list(int row, int col, int rows, int cols, const char* title, PwListCallback callback,
            int32_t* cur)
{
    if (!callback || rows <= 0 || cols <= 0) return PWK_ESC;
    LongSource src(callback, cur);
    PW_WIN w = PwOpenFitted(row, col, rows, cols, title, 0, kListColours);
    pw_keyinfo(w, nullptr, kListKeys);
    pw_helptext(w, kListHelp);
    const int start = cur ? *cur : 0;
    callback(w, PWS_OPEN, start, 0);
    const int r = RunList(w, src, start);
    pw_close(w);
    return r;
}

int pw_input(PW_WIN w, int prow, int pcol, const char* prompt, int frow, int fcol, int width,
             char* text, int maxlen, const char* allowed, int mode)
{
    if (!w || !text || maxlen < 0) return PWK_ESC;
    // text is written only on Enter; until then it keeps the old text, which
    // is what Esc leaves there.
    const std::string old = text;
    std::string buf = old.substr(0, static_cast<size_t>(maxlen));
    if (prompt && *prompt) pw_putsat(w, prow, pcol, prompt);
    width = std::min(width, PwCols(w) - fcol);
    if (width < 1) width = 1;
    size_t pos = buf.size();
    size_t off = 0;
    bool replace = mode == 3 || mode == 7;
    bool insert = true;
    auto draw = [&](bool editing) {
        if (pos < off) off = pos;
        if (pos >= off + static_cast<size_t>(width)) off = pos - static_cast<size_t>(width) + 1;
        PwSetRole(w, PWR_FIELD);
        std::string shown = buf.size() > off ? buf.substr(off, static_cast<size_t>(width)) : "";
        shown.resize(static_cast<size_t>(width), ' ');
        pw_putsat(w, frow, fcol, shown.c_str());
        PwSetRole(w, PWR_TEXT);
        if (editing) PwSetCellRole(w, frow, fcol + static_cast<int>(pos - off), PWR_BAR);
        PwSetMark(w, editing ? frow : -1, fcol + static_cast<int>(pos - off));
    };
    // F1 explains the field, unless its window has help of its own.
    const bool ownHelp = PwHelpOf(w)[0] != '\0';
    if (!ownHelp) pw_helptext(w, kInputHelp);
    struct Restore {
        PW_WIN w;
        bool clear;
        ~Restore()
        {
            if (clear) pw_helptext(w, nullptr);
        }
    } restore{w, !ownHelp};
    for (;;) {
        draw(true);
        int k = PwWaitKey();
        if (k == PWK_ENTER) {
            std::memcpy(text, buf.data(), buf.size());
            text[buf.size()] = '\0';
            off = 0;
            pos = 0;
            draw(false);
            return PWK_ENTER;
        }
        if (k == PWK_ESC) {
            // The old text stands again on the screen too.
            buf = old;
            off = 0;
            pos = 0;
            draw(false);
            return PWK_ESC;
        }
        if (Printable(k)) {
            if (allowed && !std::strchr(allowed, k)) continue;
            if (replace) {
                buf.clear();
                pos = 0;
                replace = false;
            }
            if (insert || pos >= buf.size()) {
                if (static_cast<int>(buf.size()) >= maxlen) continue;
                buf.insert(pos, 1, static_cast<char>(k));
            } else {
                buf[pos] = static_cast<char>(k);
            }
            ++pos;
            continue;
        }
        replace = false;
        switch (k) {
            case PWK_LEFT:
                if (pos > 0) --pos;
                break;
            case PWK_RIGHT:
                if (pos < buf.size()) ++pos;
                break;
            case PWK_HOME:
                pos = 0;
                break;
            case PWK_END:
                pos = buf.size();
                break;
            case PWK_CLEFT:
                while (pos > 0 && buf[pos - 1] == ' ') --pos;
                while (pos > 0 && buf[pos - 1] != ' ') --pos;
                break;
            case PWK_CRIGHT:
                while (pos < buf.size() && buf[pos] != ' ') ++pos;
                while (pos < buf.size() && buf[pos] == ' ') ++pos;
                break;
            case PWK_BKSP:
                if (pos > 0) buf.erase(--pos, 1);
                break;
            case PWK_DEL:
                if (pos < buf.size()) buf.erase(pos, 1);
                break;
            case PWK_INS:
                insert = !insert;
                break;
            default:
                break;
        }
    }
}

int pw_question(const char* question, const char* answers, int colour)
{
    const BoxText text{"Question", question ? question : ""};
    PW_WIN w = TextBox(text, colour);
    pw_keyinfo(w, nullptr, "Esc=Cancel");
    pw_helptext(w, kQuestionHelp);
    // Readable even where the terminal is too small for the screen.
    PwSetNotice(question);
    int result = 0;
    while (!result) {
        int k = PwWaitKey();
        if (k == PWK_ESC) {
            result = PWK_ESC;
        } else if (k == PWK_ENTER) {
            result = (answers && *answers)
                         ? static_cast<int>(static_cast<unsigned char>(answers[0]))
                         : static_cast<int>(PWK_ENTER);
        } else if (answers && Printable(k)) {
            for (const char* a = answers; *a; ++a) {
                if (std::toupper(static_cast<unsigned char>(*a)) == std::toupper(k)) {
                    result = static_cast<unsigned char>(*a);
                    break;
                }
            }
        }
    }
    PwSetNotice(nullptr);
    pw_close(w);
    return result;
}

void pw_warning(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    MessageBox("Warning", 6, fmt, ap);
    va_end(ap);
}

void pw_error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    MessageBox("Error", 3, fmt, ap);
    va_end(ap);
}

void pw_waiton(void)
{
    if (g_waitDepth++ == 0) {
        static const BoxText kWait{"", "Please wait ..."};
        g_waitBox = TextBox(kWait, 2);
        // The box is meant for work that waits for no key: show it now.
        PwPresentNow();
    }
}

void pw_waitoff(void)
{
    if (g_waitDepth == 0) return;
    if (--g_waitDepth == 0) {
        pw_close(g_waitBox);
        g_waitBox = nullptr;
    }
}

void PwDialogsEnd()
{
    g_waitDepth = 0;
    g_waitBox = nullptr;
}

namespace {

// The order of a file list: without regard to case, and a run of digits by
// its value, so that a numbered series of files lists in order
// ("cap-99999.dmp" before "cap-100000.dmp").
int NameOrder(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            size_t is = i, js = j;  // leading zeros count for nothing
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            if (int c = a.compare(is, ie - is, b, js, je - js)) return c;
            i = ie;
            j = je;
            continue;
        }
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    return (i < a.size()) - (j < b.size());
}

}  // namespace

int pw_fileselect(int row, int col, int rows, int maxnames, int16_t* index, const char* mask,
                  char* path)
{
    if (!mask || !path) return 2;
    std::string m = mask;
    size_t slash = m.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : m.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? m : m.substr(slash + 1);
    if (pattern.empty()) pattern.push_back('*');
    // Several patterns are separated by ';': a name matching any of them is listed.
    std::vector<std::string> patterns;
    for (size_t at = 0;;) {
        const size_t semi = pattern.find(';', at);
        patterns.push_back(pattern.substr(at, semi == std::string::npos ? semi : semi - at));
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    auto matches = [&](const char* name) {
        for (const std::string& p : patterns)
            if (!p.empty() && fnmatch(p.c_str(), name, FNM_CASEFOLD) == 0) return true;
        return false;
    };
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (!matches(e->d_name)) continue;
            std::string full = dir + e->d_name;
            struct stat st {};
            if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int c = NameOrder(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    if (maxnames < 0) maxnames = 0;
    if (names.size() > static_cast<size_t>(maxnames)) names.resize(static_cast<size_t>(maxnames));
    if (names.empty()) {
        pw_warning("No files found matching the mask '%s'", mask);
        return 1;
    }
    int widest = 12;
    for (const auto& n : names) widest = std::max(widest, static_cast<int>(n.size()) + 2);
    PW_WIN w = PwOpenFitted(row, col, std::max(rows, 1), widest, "Files", 0, kListColours);
    pw_shade(w);
    pw_keyinfo(w, nullptr, kListKeys);
    pw_helptext(w, kListHelp);
    NameSource src(names, index);
    int start = index ? *index : 0;
    int r = RunList(w, src, start);
    int chosen = src.Current();
    pw_close(w);
    if (r != PWK_ENTER) return PWK_ESC;
    std::string full = dir + names[static_cast<size_t>(chosen)];
    if (full.size() >= PW_PATH_MAX) return 2;
    std::memcpy(path, full.c_str(), full.size() + 1);
    return 0;
}
