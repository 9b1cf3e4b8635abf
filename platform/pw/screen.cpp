// Window kit drawing: framed overlapping windows kept as cell grids in memory,
// laid out on the screen's real size and composed into one screen for the
// backend, the snapshots and until: checks.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/files.h"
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
    std::string help;
    // Where the window was opened in the 80x25 layout (frame corner, inner
    // size); the layout step places it on the real screen from these.
    int orow = 0, ocol = 0, orows = 0, ocols = 0;
    bool centred = false;
    bool frameWritten = false;  // the owner wrote into the frame lines
    PwRepaint repaint = nullptr;
    void* owner = nullptr;
    int mark_row = -1, mark_col = 0;
    bool running = false;  // a menu or list runs in it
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
std::string g_header;
std::string g_notice;

// The screen shown is g_rows x g_cols. Windows live on a grid of g_lrows rows
// (the layout's 25 at least); at 24 rows its title line is not shown and
// everything moves up one row (g_shift -1).
int g_rows = PW_ROWS, g_cols = PW_COLS;
int g_lrows = PW_ROWS;
int g_shift = 0;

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
    return w->base + static_cast<ptrdiff_t>(y) * w->stride + x;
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
    if (frame) w->frameWritten = true;
    // A cell written with what it holds changes nothing on the screen.
    const uint8_t attr = RoleAttr(w, frame ? PWR_FRAME : w->role);
    if (c->ch == ch && c->attr == attr) return;
    c->ch = ch;
    c->attr = attr;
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

void DrawFrame(PW_WIN w, bool withTitle = true)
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
    if (withTitle && !w->title.empty()) {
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

// ---- layout ------------------------------------------------------------------

// Frame lines of a window in the layout: top, bottom, left, right.
struct Span {
    int top, bottom, left, right;
};
Span LayoutSpan(const PwWindow* w)
{
    return {w->orow, w->orow + w->orows + 1, w->ocol, w->ocol + w->ocols + 1};
}

// Windows that take part in the layout: not the kit's centred boxes, not the
// shaded dialogs (they stay where their owner put them).
bool Tiled(const PwWindow* w)
{
    return !w->predefined && !w->centred && !w->shade;
}

// Another tiled window lying just above (or, with below, just below) w and
// sharing columns with it; with toEdge it must reach the layout's bottom.
bool Neighbour(const PwWindow* w, bool below, bool toEdge)
{
    const Span a = LayoutSpan(w);
    for (const PwWindow* v : g_stack) {
        if (v == w || !Tiled(v)) continue;
        const Span b = LayoutSpan(v);
        if (b.left > a.right || b.right < a.left) continue;
        if (below ? b.top != a.bottom + 1 : b.bottom + 1 != a.top) continue;
        if (toEdge != (b.bottom == PW_ROWS - 2)) continue;
        return true;
    }
    return false;
}
bool NeighbourAcross(const PwWindow* w, bool right, bool toEdge)
{
    const Span a = LayoutSpan(w);
    for (const PwWindow* v : g_stack) {
        if (v == w || !Tiled(v)) continue;
        const Span b = LayoutSpan(v);
        if (b.top > a.bottom || b.bottom < a.top) continue;
        if (right ? b.left != a.right + 1 : b.right + 1 != a.left) continue;
        if (toEdge != (b.right == PW_COLS - 1)) continue;
        return true;
    }
    return false;
}

// How far a window moves and grows along one axis. A window reaching the
// layout's far edge grows to the screen's; when another window lies next to
// it on the near side, the two share the room.
void Stretch(bool reaches, bool nearNeighbour, bool farNeighbour, int extra, int* move, int* grow)
{
    *move = 0;
    *grow = 0;
    if (extra <= 0) return;
    if (reaches) {
        *move = nearNeighbour ? extra / 2 : 0;
        *grow = extra - *move;
    } else if (farNeighbour) {
        *grow = extra / 2;
    }
}

// A window's cells at a new inner size: the inner text stays at its place,
// the frame is drawn anew (with what the owner wrote into it when it has no
// repaint hook to write it again).
void ResizeCells(PwWindow* w, int rows, int cols)
{
    const std::vector<PwCell> old = std::move(w->cells);
    const int oh = w->h, ow = w->w;
    w->rows = rows;
    w->cols = cols;
    w->h = rows + 2;
    w->w = cols + 2;
    w->cells.assign(static_cast<size_t>(w->h) * w->w, PwCell{' ', RoleAttr(w, PWR_TEXT)});
    w->base = w->cells.data();
    w->stride = w->w;
    const bool keepFrame = w->frameWritten && !w->repaint;
    DrawFrame(w, !keepFrame);
    const int h = std::min(oh, w->h), wd = std::min(ow, w->w);
    for (int y = 1; y < h - 1; ++y) std::copy_n(&old[y * ow + 1], wd - 2, CellAt(w, y, 1));
    if (keepFrame) {
        std::copy_n(&old[1], wd - 2, CellAt(w, 0, 1));
        std::copy_n(&old[(oh - 1) * ow + 1], wd - 2, CellAt(w, w->h - 1, 1));
    }
}

// Where a centred box of size inner cells starts on a screen of size cells.
int Centred(int screen, int inner)
{
    return std::max(0, (screen - inner - 2) / 2);
}

// Places every window on the screen's real size. Windows whose size changed
// have their repaint hooks called once all are placed.
void Layout()
{
    const int extraR = g_lrows - PW_ROWS, extraC = g_cols - PW_COLS;
    std::vector<PwWindow*> changed;
    for (PwWindow* w : g_stack) {
        int row = w->orow, col = w->ocol, rows = w->orows, cols = w->ocols;
        if (w->centred) {
            row = Centred(g_lrows, rows);
            col = Centred(g_cols, cols);
        } else if (Tiled(w)) {
            const Span a = LayoutSpan(w);
            int move = 0, grow = 0;
            Stretch(a.bottom == PW_ROWS - 2, Neighbour(w, false, false), Neighbour(w, true, true),
                    extraR, &move, &grow);
            row += move;
            rows += grow;
            Stretch(a.right == PW_COLS - 1, NeighbourAcross(w, false, false),
                    NeighbourAcross(w, true, true), extraC, &move, &grow);
            col += move;
            cols += grow;
        }
        w->srow = row;
        w->scol = col;
        if (rows != w->rows || cols != w->cols) {
            ResizeCells(w, rows, cols);
            changed.push_back(w);
        }
    }
    Touch();
    for (PwWindow* w : changed) {
        if (Alive(w) && w->repaint) w->repaint(w, w->owner);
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
    w->orow = w->srow;
    w->ocol = w->scol;
    w->orows = rows;
    w->ocols = cols;
    DrawFrame(w);
    const auto menu =
        std::find_if(g_stack.begin(), g_stack.end(), [](const PwWindow* v) { return v->running; });
    g_stack.insert((flags & PWF_UNDERMENUS) ? menu : g_stack.end(), w);
    Layout();
    Touch();
    return w;
}

// The title and key-help lines are views into the background's cells.
void PlaceView(PwWindow* v, int screenRow)
{
    v->srow = screenRow;
    v->h = 1;
    v->w = g_cols;
    v->base = g_background.cells.data() + static_cast<ptrdiff_t>(screenRow) * g_cols;
    v->stride = g_cols;
    v->oy = 0;
    v->ox = 0;
    v->rows = 1;
    v->cols = g_cols;
}

void DrawHeader()
{
    PW_WIN t = &g_titleline;
    const uint8_t a = PwAttr(2, PWR_TEXT);
    std::fill_n(t->base, g_cols, PwCell{' ', a});
    const int n = std::min(static_cast<int>(g_header.size()), g_cols);
    const int x0 = (g_cols - n) / 2;
    for (int i = 0; i < n; ++i) t->base[x0 + i] = {static_cast<uint8_t>(g_header[i]), a};
}

// The background (and its title and key-help lines) at g_lrows x g_cols;
// what was written on it stays where it was.
void SizeBackground()
{
    PwWindow& b = g_background;
    std::vector<PwCell> cells(static_cast<size_t>(g_lrows) * g_cols,
                              PwCell{' ', PwAttr(0, PWR_TEXT)});
    for (int y = 0; y < std::min(b.h, g_lrows - 1); ++y) {
        std::copy_n(&b.cells[static_cast<size_t>(y) * b.w], std::min(b.w, g_cols),
                    &cells[static_cast<size_t>(y) * g_cols]);
    }
    b.cells = std::move(cells);
    b.base = b.cells.data();
    b.h = g_lrows;
    b.w = g_cols;
    b.stride = g_cols;
    b.rows = g_lrows - 2;
    b.cols = g_cols - 2;
    PlaceView(&g_titleline, 0);
    PlaceView(&g_helpline, g_lrows - 1);
    if (!g_header.empty()) DrawHeader();
}

// Takes rows x cols as the screen's size; a terminal below the smallest
// size keeps the layout's (the backend then says it is too small).
bool SetSize(int rows, int cols)
{
    if (rows < kPwMinRows || cols < kPwMinCols) {
        rows = PW_ROWS;
        cols = PW_COLS;
    }
    if (rows == g_rows && cols == g_cols && g_background.h == g_lrows) return false;
    g_rows = rows;
    g_cols = cols;
    g_lrows = std::max(rows, PW_ROWS);
    g_shift = rows - g_lrows;
    SizeBackground();
    return true;
}

void InitView(PwWindow* v, int screenRow)
{
    *v = PwWindow{};
    v->predefined = true;
    v->srow = screenRow;
    v->scol = 0;
    v->colour = 2;
    PlaceView(v, screenRow);
}

void PutText(PwScreen* s, int row, int col, const std::string& text, uint8_t attr)
{
    for (size_t i = 0; i < text.size(); ++i) {
        int x = col + static_cast<int>(i);
        if (x < 0 || x >= s->cols) continue;
        s->Row(row)[x] = {static_cast<uint8_t>(text[i]), attr};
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
    g_background.colour = 0;
    g_header.clear();
    g_notice.clear();
    InitView(&g_titleline, 0);
    InitView(&g_helpline, 0);
    int rows = PW_ROWS, cols = PW_COLS;
    if (PwBackend* b = PwActiveBackend()) b->Size(&rows, &cols);
    g_rows = g_cols = 0;
    SetSize(rows, cols);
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

PW_WIN PwFocus()
{
    for (auto it = g_stack.rbegin(); it != g_stack.rend(); ++it) {
        if ((*it)->visible && !(*it)->lifted && !((*it)->flags & PWF_STATUS)) return *it;
    }
    return &g_background;
}

void PwFocusKeyinfo(const char** left, const char** right)
{
    const PwWindow* f = PwFocus();
    *left = f->has_left ? f->left.c_str() : kDefaultLeft;
    *right = f->has_right ? f->right.c_str() : kDefaultRight;
}

const char* PwHelpOf(PW_WIN w)
{
    return w->help.c_str();
}

const char* PwFocusHelp()
{
    const PwWindow* f = PwFocus();
    return f->help.empty() ? nullptr : f->help.c_str();
}

void PwSetNotice(const char* text)
{
    g_notice = text ? text : "";
}

void PwCompose(PwScreen* s)
{
    s->Resize(g_rows, g_cols);
    // Logical row y is screen row y + g_shift.
    for (int y = 0; y < g_rows; ++y) {
        std::copy_n(g_background.base + static_cast<ptrdiff_t>(y - g_shift) * g_cols, g_cols,
                    s->Row(y));
    }
    const char* left = nullptr;
    const char* right = nullptr;
    PwFocusKeyinfo(&left, &right);
    const int help = g_rows - 1;
    uint8_t ha = PwAttr(2, PWR_TEXT);
    std::fill_n(s->Row(help), g_cols, PwCell{' ', ha});
    PutText(s, help, 1, left, ha);
    std::string r = right;
    PutText(s, help, g_cols - 1 - static_cast<int>(r.size()), r, ha);
    // The hint after the left text, where it does not run into the right one.
    const int hintAt = 1 + static_cast<int>(std::strlen(left)) + 2;
    if (!g_hint.empty() &&
        hintAt + static_cast<int>(g_hint.size()) < g_cols - 1 - static_cast<int>(r.size()))
        PutText(s, help, hintAt, g_hint, ha);
    const PwWindow* f = PwFocus();
    for (const PwWindow* w : g_stack) {
        if (!w->visible) continue;
        const uint8_t front = w == f ? kPwFrontFrame : 0;
        for (int y = 0; y < w->h; ++y) {
            int sy = w->srow + y + g_shift;
            if (sy < 0 || sy >= g_rows) continue;
            const bool edgeRow = y == 0 || y == w->h - 1;
            for (int x = 0; x < w->w; ++x) {
                int sx = w->scol + x;
                if (sx < 0 || sx >= g_cols) continue;
                PwCell c = w->base[y * w->stride + x];
                if (edgeRow || x == 0 || x == w->w - 1) c.attr |= front;
                s->Row(sy)[sx] = c;
            }
        }
        if (!w->shade) continue;
        auto shadow = [&](int sy, int sx) {
            sy += g_shift;
            if (sy >= 0 && sy < g_rows && sx >= 0 && sx < g_cols) s->Row(sy)[sx].attr = kPwShadow;
        };
        for (int y = 1; y <= w->h; ++y) {
            shadow(w->srow + y, w->scol + w->w);
            shadow(w->srow + y, w->scol + w->w + 1);
        }
        for (int x = 2; x < w->w; ++x) shadow(w->srow + w->h, w->scol + x);
    }
    s->cursorRow = s->cursorCol = -1;
    if (f->mark_row >= 0) {
        const int y = f->srow + f->oy + f->mark_row + g_shift;
        const int x = f->scol + f->ox + f->mark_col;
        if (y >= 0 && y < g_rows && x >= 0 && x < g_cols) {
            s->cursorRow = y;
            s->cursorCol = x;
        }
    }
    s->notice = g_notice;
}

std::string PwScreenLine(const PwScreen& s, int row)
{
    std::string out;
    out.reserve(static_cast<size_t>(s.cols) * 3);
    char buf[4];
    for (int x = 0; x < s.cols; ++x) {
        size_t n = PwUtf8Encode(PwCp437ToUnicode(s.Row(row)[x].ch), buf);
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
    static std::vector<std::string> lines;
    const long long now = PaceNowUs() / 1000;
    if (checkedGen != g_drawGen && (now - checkedAt >= 5 || checkedGen == 0)) {
        checkedAt = now;
        PwCompose(&g_scratch);
        lines.resize(static_cast<size_t>(g_scratch.rows));
        for (int y = 0; y < g_scratch.rows; ++y)
            lines[static_cast<size_t>(y)] = PwScreenLine(g_scratch, y);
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
    // No link planted at the name is followed, as for every file written.
    g_snap = DosFopenWrite(path, false, DOS_PRIVATE);  // it shows frames' contents
    if (!g_snap)
        std::fprintf(stderr, "pw: can't write snapshot file %s: %s\n", path, DosFileError(errno));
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
    for (int y = 0; y < g_scratch.rows; ++y) {
        std::string l = PwScreenLine(g_scratch, y);
        std::fprintf(g_snap, "%s\n", l.c_str());
    }
    std::fflush(g_snap);
}

int pwl_screen_text(int row, char* buf, int size)
{
    if (row < 0 || row >= g_rows || !buf || size <= 0) return -1;
    PwCompose(&g_scratch);
    std::string l = PwScreenLine(g_scratch, row);
    std::snprintf(buf, static_cast<size_t>(size), "%s", l.c_str());
    return static_cast<int>(l.size());
}

void pwl_screen_size(int* rows, int* cols)
{
    if (rows) *rows = g_rows;
    if (cols) *cols = g_cols;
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

PW_WIN PwOpenCentred(int rows, int cols, const char* title, int colour)
{
    rows = std::clamp(rows, 1, g_lrows - 2);
    cols = std::clamp(cols, 1, g_cols - 2);
    auto* w = NewWindow(1, 1, rows, cols, title, 0, colour);
    w->centred = true;
    Layout();
    return w;
}

void PwResizeCentred(PW_WIN w, int rows, int cols)
{
    w->orows = std::clamp(rows, 1, g_lrows - 2);
    w->ocols = std::clamp(cols, 1, g_cols - 2);
    if (w->orows != w->rows || w->ocols != w->cols) ResizeCells(w, w->orows, w->ocols);
    w->srow = Centred(g_lrows, w->rows);
    w->scol = Centred(g_cols, w->cols);
    Touch();
}

void PwLayoutToBackend()
{
    int rows = g_rows, cols = g_cols;
    if (PwBackend* b = PwActiveBackend()) b->Size(&rows, &cols);
    if (SetSize(rows, cols)) {
        Layout();
        // A centred box with a hook lays its content out for the new size.
        const std::vector<PwWindow*> stack = g_stack;
        for (PwWindow* w : stack) {
            if (Alive(w) && w->centred && w->repaint) w->repaint(w, w->owner);
        }
    }
    Touch();
}

void PwSetMark(PW_WIN w, int row, int col)
{
    w->mark_row = row;
    w->mark_col = col;
    Touch();
}

bool PwHit(PW_WIN w, int row, int col, int* innerRow, int* innerCol, bool* inWindow)
{
    const int y = row - g_shift - w->srow, x = col - w->scol;
    if (inWindow) *inWindow = w->visible && y >= 0 && y < w->h && x >= 0 && x < w->w;
    *innerRow = y - w->oy;
    *innerCol = x - w->ox;
    return w->visible && *innerRow >= 0 && *innerRow < w->rows && *innerCol >= 0 &&
           *innerCol < w->cols;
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
    // Cell by cell into the caller's buffer: searches read every line of a file.
    const PwCell* c = CellAt(w, row + w->oy, w->ox);
    const int n = std::min(w->cols, size - 1);
    for (int x = 0; x < n; ++x) buf[x] = static_cast<char>(c[x].ch);
    buf[n] = '\0';
    return w->cols;
}

void PwSetRunning(PW_WIN w, bool running)
{
    if (w && Alive(w)) w->running = running;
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
    g_header = text;
    DrawHeader();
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

const char* PwKeyHint()
{
    return g_hint.c_str();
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
    Layout();
    Touch();
}

void pw_shade(PW_WIN w)
{
    if (!w || !Alive(w) || w->predefined) return;
    w->shade = true;
    Layout();
    Touch();
}

void pw_onresize(PW_WIN w, PwRepaint fn, void* owner)
{
    if (!w || !Alive(w) || w->predefined) return;
    w->repaint = fn;
    w->owner = owner;
}

void pw_helptext(PW_WIN w, const char* text)
{
    if (!w || !Alive(w)) return;
    w->help = text ? text : "";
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
