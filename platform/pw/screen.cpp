// Window kit drawing: framed overlapping windows kept as cell grids in memory,
// composed into one 80x25 screen for the backend, the snapshots and until: checks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/pw/cp437.h"
#include "platform/pw/pw_internal.h"

struct PwWindow {
    // Screen position of the window's top-left cell (its frame corner) and the
    // cells it covers; for the title and key-help lines a view into the
    // background's cells.
    int srow = 0, scol = 0, h = 0, w = 0;
    PwCell* base = nullptr;
    int stride = 0;
    std::vector<PwCell> cells;
    // Inner area: its origin in the cells and its size.
    int oy = 1, ox = 1, rows = 0, cols = 0;
    std::string title;
    unsigned flags = 0;
    int colour = 1;
    bool shade = false;
    bool visible = true;
    bool predefined = false;
    int cur_row = 0, cur_col = 0;
    PwRole role = PWR_TEXT;
    bool has_left = false, has_right = false;
    std::string left, right;
    // Brought to the front until the next key: the window it lay under then.
    bool lifted = false;
    PwWindow* under = nullptr;
};

namespace {

constexpr const char* kDefaultLeft = "F1=Help  F9=Keys  Alt-X=Exit";
constexpr const char* kDefaultRight = "";

PwWindow g_background;
PwWindow g_titleline;
PwWindow g_helpline;
std::vector<PwWindow*> g_stack;  // open windows, bottom first
std::string g_hint;              // the caller's text on the key-help line
unsigned long g_drawGen = 1;     // bumped by every change to what is shown
FILE* g_snap = nullptr;
int g_snapCount = 0;
PwScreen g_scratch;

// Colour sets 0..7, roles text, frame, title, bar, field, hot: (fg, bg).
constexpr uint8_t kPalette[kPwSets][kPwRoles][2] = {
    {{7, 0}, {7, 0}, {15, 0}, {0, 7}, {0, 3}, {14, 0}},     // 0 screen
    {{15, 1}, {11, 1}, {14, 1}, {0, 3}, {0, 7}, {14, 1}},   // 1
    {{0, 3}, {0, 3}, {15, 3}, {15, 1}, {0, 7}, {4, 3}},     // 2
    {{15, 4}, {15, 4}, {14, 4}, {0, 7}, {0, 7}, {14, 4}},   // 3
    {{0, 7}, {0, 7}, {1, 7}, {15, 1}, {0, 3}, {4, 7}},      // 4
    {{10, 0}, {2, 0}, {10, 0}, {0, 2}, {0, 3}, {14, 0}},    // 5
    {{15, 6}, {14, 6}, {15, 6}, {0, 7}, {0, 7}, {15, 6}},   // 6
    {{15, 0}, {11, 0}, {14, 0}, {0, 11}, {0, 7}, {14, 0}},  // 7
};

void Touch()
{
    ++g_drawGen;
}

bool Alive(PW_WIN w)
{
    if (w == &g_background || w == &g_titleline || w == &g_helpline) return true;
    return std::find(g_stack.begin(), g_stack.end(), w) != g_stack.end();
}

PwCell* CellAt(PW_WIN w, int y, int x)
{
    if (y < 0 || x < 0 || y >= w->h || x >= w->w) return nullptr;
    return w->base + y * w->stride + x;
}

uint8_t RoleAttr(PW_WIN w, PwRole role)
{
    return PwAttr(w->colour, role);
}

// Writes one character at inner (row, col); frame cells take the frame colour.
void PutCell(PW_WIN w, int row, int col, uint8_t ch)
{
    PwCell* c = CellAt(w, row + w->oy, col + w->ox);
    if (!c) return;
    bool frame = row < 0 || row >= w->rows || col < 0 || col >= w->cols;
    c->ch = ch;
    c->attr = RoleAttr(w, frame ? PWR_FRAME : w->role);
    Touch();
}

void ScrollRect(PW_WIN w, int row, int col, int rows, int cols, int n)
{
    // The rectangle is cut to the inner area.
    if (row < 0) {
        rows += row;
        row = 0;
    }
    if (col < 0) {
        cols += col;
        col = 0;
    }
    if (rows <= 0 || row + rows > w->rows) rows = w->rows - row;
    if (cols <= 0 || col + cols > w->cols) cols = w->cols - col;
    if (rows <= 0 || cols <= 0 || n == 0) return;
    PwCell blank{' ', RoleAttr(w, PWR_TEXT)};
    auto line = [&](int r) { return CellAt(w, r + w->oy, col + w->ox); };
    if (n >= rows || -n >= rows) {
        for (int r = row; r < row + rows; ++r) std::fill_n(line(r), cols, blank);
    } else if (n > 0) {
        for (int r = row; r < row + rows - n; ++r) std::copy_n(line(r + n), cols, line(r));
        for (int r = row + rows - n; r < row + rows; ++r) std::fill_n(line(r), cols, blank);
    } else {
        int m = -n;
        for (int r = row + rows - 1; r >= row + m; --r) std::copy_n(line(r - m), cols, line(r));
        for (int r = row; r < row + m; ++r) std::fill_n(line(r), cols, blank);
    }
    Touch();
}

void NewLine(PW_WIN w)
{
    w->cur_col = 0;
    if (w->cur_row < 0) {
        w->cur_row = 0;
    } else if (w->cur_row >= w->rows - 1) {
        ScrollRect(w, 0, 0, 0, 0, 1);
        w->cur_row = w->rows - 1;
    } else {
        ++w->cur_row;
    }
}

// Text at the window cursor. Inner lines are cut at the inner edge; the
// frame lines reach the corners.
void Write(PW_WIN w, const char* text)
{
    if (!text) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char ch = *p;
        if (ch == '\n') {
            NewLine(w);
            continue;
        }
        if (ch == '\r') {
            w->cur_col = 0;
            continue;
        }
        if (ch == '\t') {
            do {
                Write(w, " ");
            } while (w->cur_col % 8 != 0 && w->cur_col < w->cols);
            continue;
        }
        if (ch < 0x20) continue;
        int r = w->cur_row, c = w->cur_col;
        bool frameRow = r == -1 || r == w->rows;
        bool inner = r >= 0 && r < w->rows;
        if ((inner && c >= 0 && c < w->cols) || (frameRow && c >= -1 && c <= w->cols)) {
            PutCell(w, r, c, ch);
        }
        ++w->cur_col;
    }
}

void DrawFrame(PW_WIN w)
{
    uint8_t fa = RoleAttr(w, PWR_FRAME);
    for (int x = 0; x < w->w; ++x) {
        *CellAt(w, 0, x) = {0xCD, fa};
        *CellAt(w, w->h - 1, x) = {0xCD, fa};
    }
    for (int y = 1; y < w->h - 1; ++y) {
        *CellAt(w, y, 0) = {0xB3, fa};
        *CellAt(w, y, w->w - 1) = {0xB3, fa};
    }
    *CellAt(w, 0, 0) = {0xD5, fa};
    *CellAt(w, 0, w->w - 1) = {0xB8, fa};
    *CellAt(w, w->h - 1, 0) = {0xD4, fa};
    *CellAt(w, w->h - 1, w->w - 1) = {0xBE, fa};
    if (!w->title.empty()) {
        std::string t = " " + w->title + " ";
        int room = w->w - 2;
        if (static_cast<int>(t.size()) > room) t = t.substr(0, std::max(room, 0));
        int x0 = 1 + (room - static_cast<int>(t.size())) / 2;
        for (size_t i = 0; i < t.size(); ++i) {
            *CellAt(w, 0, x0 + static_cast<int>(i)) = {static_cast<uint8_t>(t[i]),
                                                       RoleAttr(w, PWR_TITLE)};
        }
    }
}

PW_WIN NewWindow(int row, int col, int rows, int cols, const char* title, unsigned flags,
                 int colour)
{
    auto* w = new PwWindow;
    w->srow = row - 1;
    w->scol = col - 1;
    w->rows = rows;
    w->cols = cols;
    w->h = rows + 2;
    w->w = cols + 2;
    w->colour = (colour >= 1 && colour <= 7) ? colour : 1;
    w->cells.assign(static_cast<size_t>(w->h) * w->w, PwCell{' ', PwAttr(w->colour, PWR_TEXT)});
    w->base = w->cells.data();
    w->stride = w->w;
    w->title = title ? title : "";
    w->flags = flags;
    w->visible = !(flags & PWF_HIDDEN);
    DrawFrame(w);
    g_stack.push_back(w);
    Touch();
    return w;
}

void InitView(PwWindow* v, int screenRow)
{
    *v = PwWindow{};
    v->predefined = true;
    v->srow = screenRow;
    v->scol = 0;
    v->h = 1;
    v->w = PW_COLS;
    v->base = g_background.cells.data() + screenRow * PW_COLS;
    v->stride = PW_COLS;
    v->oy = 0;
    v->ox = 0;
    v->rows = 1;
    v->cols = PW_COLS;
    v->colour = 2;
}

void PutText(PwScreen* s, int row, int col, const std::string& text, uint8_t attr)
{
    for (size_t i = 0; i < text.size(); ++i) {
        int x = col + static_cast<int>(i);
        if (x < 0 || x >= PW_COLS) continue;
        s->cell[row][x] = {static_cast<uint8_t>(text[i]), attr};
    }
}

}  // namespace

void PwAttrColours(uint8_t attr, int* fg, int* bg)
{
    if (attr >= kPwShadow) {
        *fg = 8;
        *bg = 0;
        return;
    }
    *fg = kPalette[attr / kPwRoles][attr % kPwRoles][0];
    *bg = kPalette[attr / kPwRoles][attr % kPwRoles][1];
}

void PwScreenInit()
{
    PwScreenEnd();
    g_background = PwWindow{};
    g_background.predefined = true;
    g_background.h = PW_ROWS;
    g_background.w = PW_COLS;
    g_background.colour = 0;
    g_background.cells.assign(PW_ROWS * PW_COLS, PwCell{' ', PwAttr(0, PWR_TEXT)});
    g_background.base = g_background.cells.data();
    g_background.stride = PW_COLS;
    g_background.rows = PW_ROWS - 2;
    g_background.cols = PW_COLS - 2;
    InitView(&g_titleline, 0);
    InitView(&g_helpline, PW_ROWS - 1);
    Touch();
}

void PwScreenEnd()
{
    for (PwWindow* w : g_stack) delete w;
    g_stack.clear();
    g_hint.clear();
    Touch();
}

unsigned long PwDrawGeneration()
{
    return g_drawGen;
}

void PwFocusKeyinfo(const char** left, const char** right)
{
    const PwWindow* f = &g_background;
    for (auto it = g_stack.rbegin(); it != g_stack.rend(); ++it) {
        if ((*it)->visible && !(*it)->lifted && !((*it)->flags & PWF_STATUS)) {
            f = *it;
            break;
        }
    }
    *left = f->has_left ? f->left.c_str() : kDefaultLeft;
    *right = f->has_right ? f->right.c_str() : kDefaultRight;
}

void PwCompose(PwScreen* s)
{
    for (int y = 0; y < PW_ROWS; ++y) {
        std::copy_n(g_background.base + y * PW_COLS, PW_COLS, s->cell[y]);
    }
    const char* left = nullptr;
    const char* right = nullptr;
    PwFocusKeyinfo(&left, &right);
    uint8_t ha = PwAttr(2, PWR_TEXT);
    std::fill_n(s->cell[PW_ROWS - 1], PW_COLS, PwCell{' ', ha});
    PutText(s, PW_ROWS - 1, 1, left, ha);
    std::string r = right;
    PutText(s, PW_ROWS - 1, PW_COLS - 1 - static_cast<int>(r.size()), r, ha);
    // The hint after the left text, where it does not run into the right one.
    const int hintAt = 1 + static_cast<int>(std::strlen(left)) + 2;
    if (!g_hint.empty() &&
        hintAt + static_cast<int>(g_hint.size()) < PW_COLS - 1 - static_cast<int>(r.size()))
        PutText(s, PW_ROWS - 1, hintAt, g_hint, ha);
    for (const PwWindow* w : g_stack) {
        if (!w->visible) continue;
        for (int y = 0; y < w->h; ++y) {
            int sy = w->srow + y;
            if (sy < 0 || sy >= PW_ROWS) continue;
            for (int x = 0; x < w->w; ++x) {
                int sx = w->scol + x;
                if (sx < 0 || sx >= PW_COLS) continue;
                s->cell[sy][sx] = w->base[y * w->stride + x];
            }
        }
        if (!w->shade) continue;
        auto shadow = [&](int sy, int sx) {
            if (sy >= 0 && sy < PW_ROWS && sx >= 0 && sx < PW_COLS)
                s->cell[sy][sx].attr = kPwShadow;
        };
        for (int y = 1; y <= w->h; ++y) {
            shadow(w->srow + y, w->scol + w->w);
            shadow(w->srow + y, w->scol + w->w + 1);
        }
        for (int x = 2; x < w->w; ++x) shadow(w->srow + w->h, w->scol + x);
    }
}

std::string PwScreenLine(const PwScreen& s, int row)
{
    std::string out;
    out.reserve(PW_COLS * 3);
    char buf[4];
    for (int x = 0; x < PW_COLS; ++x) {
        size_t n = PwUtf8Encode(PwCp437ToUnicode(s.cell[row][x].ch), buf);
        out.append(buf, n);
    }
    return out;
}

bool PwScreenHas(const std::string& text)
{
    // Composing costs a little; a caller that checks in a tight loop sees a
    // change within a few milliseconds all the same.
    static unsigned long checkedGen = 0;
    static long long checkedAt = 0;
    static std::string lines[PW_ROWS];
    const long long now = PaceNowUs() / 1000;
    if (checkedGen != g_drawGen && (now - checkedAt >= 5 || checkedGen == 0)) {
        checkedAt = now;
        PwCompose(&g_scratch);
        for (int y = 0; y < PW_ROWS; ++y) lines[y] = PwScreenLine(g_scratch, y);
        checkedGen = g_drawGen;
    }
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

void PwSnapOpen(const char* path)
{
    PwSnapClose();
    g_snapCount = 0;
    if (!path) return;
    g_snap = std::fopen(path, "w");
    if (!g_snap) std::fprintf(stderr, "pw: can't write snapshot file %s\n", path);
}

void PwSnapClose()
{
    if (g_snap) std::fclose(g_snap);
    g_snap = nullptr;
}

void PwSnapTake()
{
    if (!g_snap) return;
    PwCompose(&g_scratch);
    std::fprintf(g_snap, "--- snap %d ---\n", ++g_snapCount);
    for (int y = 0; y < PW_ROWS; ++y) {
        std::string l = PwScreenLine(g_scratch, y);
        std::fprintf(g_snap, "%s\n", l.c_str());
    }
    std::fflush(g_snap);
}

int pwl_screen_text(int row, char* buf, int size)
{
    if (row < 0 || row >= PW_ROWS || !buf || size <= 0) return -1;
    PwCompose(&g_scratch);
    std::string l = PwScreenLine(g_scratch, row);
    std::snprintf(buf, static_cast<size_t>(size), "%s", l.c_str());
    return static_cast<int>(l.size());
}

PW_WIN PwOpenFitted(int row, int col, int rows, int cols, const char* title, unsigned flags,
                    int colour)
{
    rows = std::clamp(rows, 1, PW_ROWS - 2);
    cols = std::clamp(cols, 1, PW_COLS - 2);
    row = std::clamp(row, 1, PW_ROWS - 1 - rows);
    col = std::clamp(col, 1, PW_COLS - 1 - cols);
    return NewWindow(row, col, rows, cols, title, flags, colour);
}

int PwRows(PW_WIN w)
{
    return w->rows;
}
int PwCols(PW_WIN w)
{
    return w->cols;
}
void PwSetRole(PW_WIN w, PwRole role)
{
    w->role = role;
}
void PwSetCursor(PW_WIN w, int row, int col)
{
    w->cur_row = row;
    w->cur_col = col;
}

void PwFillRow(PW_WIN w, int row, PwRole role)
{
    if (row < 0 || row >= w->rows) return;
    std::fill_n(CellAt(w, row + w->oy, w->ox), w->cols, PwCell{' ', RoleAttr(w, role)});
    Touch();
}

void PwSetCellRole(PW_WIN w, int row, int col, PwRole role)
{
    PwCell* c = CellAt(w, row + w->oy, col + w->ox);
    if (!c) return;
    c->attr = RoleAttr(w, role);
    Touch();
}

std::string PwRowText(PW_WIN w, int row)
{
    std::string s;
    for (int x = 0; x < w->cols; ++x) {
        const PwCell* c = CellAt(w, row + w->oy, x + w->ox);
        if (c) s.push_back(static_cast<char>(c->ch));
    }
    return s;
}

void pw_inner(PW_WIN w, int* rows, int* cols)
{
    const bool ok = w && Alive(w);
    if (rows) *rows = ok ? w->rows : 0;
    if (cols) *cols = ok ? w->cols : 0;
}

int pw_rowtext(PW_WIN w, int row, char* buf, int size)
{
    if (!w || !Alive(w) || !buf || size < 1 || row < 0 || row >= w->rows) return -1;
    const std::string t = PwRowText(w, row);
    const int n = std::min(static_cast<int>(t.size()), size - 1);
    std::memcpy(buf, t.data(), static_cast<size_t>(n));
    buf[n] = '\0';
    return static_cast<int>(t.size());
}

void PwSetVisible(PW_WIN w, bool visible)
{
    w->visible = visible;
    Touch();
}

// ---- the public drawing operations ----------------------------------------

PW_WIN pw_win(int which)
{
    switch (which) {
        case 0:
            return &g_titleline;
        case 1:
            return &g_helpline;
        case 2:
            return &g_background;
        default:
            return nullptr;
    }
}

void pw_block(PW_WIN w, int row, int col, int rows, int cols, int colour)
{
    if (!w || !Alive(w)) return;
    PwCell fill{' ', PwAttr(colour, PWR_TEXT)};
    for (int y = row; y < row + rows; ++y) {
        for (int x = col; x < col + cols; ++x) {
            if (PwCell* c = CellAt(w, y + w->oy, x + w->ox)) *c = fill;
        }
    }
    Touch();
}

void pw_header(const char* text)
{
    if (!text) return;
    PW_WIN t = &g_titleline;
    int n = static_cast<int>(std::strlen(text));
    if (n > PW_COLS) n = PW_COLS;
    std::fill_n(t->base, PW_COLS, PwCell{' ', PwAttr(2, PWR_TEXT)});
    int x0 = (PW_COLS - n) / 2;
    for (int i = 0; i < n; ++i) {
        t->base[x0 + i] = {static_cast<uint8_t>(text[i]), PwAttr(2, PWR_TEXT)};
    }
    Touch();
}

void pw_front(PW_WIN w)
{
    auto it = std::find(g_stack.begin(), g_stack.end(), w);
    if (it == g_stack.end()) return;
    if (!w->lifted) {
        w->lifted = true;
        w->under = it + 1 != g_stack.end() ? *(it + 1) : nullptr;
    }
    g_stack.erase(it);
    g_stack.push_back(w);
    Touch();
}

void PwDropLifted()
{
    std::vector<PwWindow*> lifted;
    for (PwWindow* w : g_stack)
        if (w->lifted) lifted.push_back(w);
    for (PwWindow* w : lifted) {
        w->lifted = false;
        // Back under the window it lay under, if that one is still open;
        // else it stays at the front.
        PwWindow* under = std::exchange(w->under, nullptr);
        if (under == nullptr || !Alive(under)) continue;
        g_stack.erase(std::find(g_stack.begin(), g_stack.end(), w));
        g_stack.insert(std::find(g_stack.begin(), g_stack.end(), under), w);
        Touch();
    }
}

void pw_keyhint(const char* text)
{
    const std::string next = text ? text : "";
    if (next == g_hint) return;
    g_hint = next;
    Touch();
}

void pw_keyinfo(PW_WIN w, const char* left, const char* right)
{
    if (!w || !Alive(w)) return;
    w->has_left = left != nullptr;
    w->left = left ? left : "";
    w->has_right = right != nullptr;
    w->right = right ? right : "";
    Touch();
}

PW_WIN pw_open(int row, int col, int rows, int cols, const char* title, unsigned flags, int colour)
{
    if (rows < 1 || cols < 1 || row < 1 || col < 1 || row + rows + 1 > PW_ROWS ||
        col + cols + 1 > PW_COLS) {
        return nullptr;
    }
    return NewWindow(row, col, rows, cols, title, flags, colour);
}

void pw_close(PW_WIN w)
{
    auto it = std::find(g_stack.begin(), g_stack.end(), w);
    if (it == g_stack.end()) return;
    g_stack.erase(it);
    delete w;
    Touch();
}

void pw_shade(PW_WIN w)
{
    if (!w || !Alive(w) || w->predefined) return;
    w->shade = true;
    Touch();
}

void pw_cls(PW_WIN w)
{
    if (!w || !Alive(w)) return;
    for (int r = 0; r < w->rows; ++r) PwFillRow(w, r, PWR_TEXT);
    w->cur_row = 0;
    w->cur_col = 0;
}

void pw_vscroll(PW_WIN w, int row, int col, int rows, int cols, int n)
{
    if (!w || !Alive(w)) return;
    ScrollRect(w, row, col, rows, cols, n);
}

void pw_puts(PW_WIN w, const char* text)
{
    if (!w || !Alive(w)) return;
    Write(w, text);
}

void pw_putsat(PW_WIN w, int row, int col, const char* text)
{
    if (!w || !Alive(w)) return;
    w->cur_row = row;
    w->cur_col = col;
    Write(w, text);
}

void pw_putcat(PW_WIN w, int row, int col, int ch)
{
    if (!w || !Alive(w)) return;
    if (row >= -1 && row <= w->rows && col >= -1 && col <= w->cols && (ch & 0xFF) >= 0x20) {
        PutCell(w, row, col, static_cast<uint8_t>(ch));
    }
    w->cur_row = row;
    w->cur_col = col + 1;
}

namespace {

int VPrint(PW_WIN w, const char* fmt, va_list ap)
{
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return n;
    if (static_cast<size_t>(n) < sizeof small) {
        Write(w, small);
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        Write(w, big.c_str());
    }
    return n;
}

}  // namespace

int pw_printf(PW_WIN w, const char* fmt, ...)
{
    if (!w || !Alive(w) || !fmt) return -1;
    va_list ap;
    va_start(ap, fmt);
    int n = VPrint(w, fmt, ap);
    va_end(ap);
    return n;
}

int pw_printfat(PW_WIN w, int row, int col, const char* fmt, ...)
{
    if (!w || !Alive(w) || !fmt) return -1;
    w->cur_row = row;
    w->cur_col = col;
    va_list ap;
    va_start(ap, fmt);
    int n = VPrint(w, fmt, ap);
    va_end(ap);
    return n;
}
