// The terminal backend: the composed screen drawn with ncursesw on the whole
// terminal (UTF-8 where the locale has it, else the terminal's line drawing
// set; colour pairs, or video attributes on a terminal without colours), keys
// and mouse events read from the terminal and mapped to kit key codes.
#include <langinfo.h>
#include <ncurses.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/pw/cp437.h"
#include "platform/pw/pw_internal.h"

namespace {

// PC text colours 0..7 in curses numbering.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class CursesBackend final : public PwBackend {
public:
    int Start() override
    {
        // Standard input may bring something else, such as a capture
        // (kestrova -r -); keys then come from the controlling terminal.
        keys_ = isatty(STDIN_FILENO) ? stdin : std::fopen("/dev/tty", "re");
        if (!keys_ || !isatty(STDOUT_FILENO)) {
            std::fprintf(stderr,
                         "pw: standard output and input (or /dev/tty) must be a terminal "
                         "(or use --pw-headless)\n");
            CloseKeys();
            return -1;
        }
        std::setlocale(LC_CTYPE, "");
        utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        HoldStderr();
        set_escdelay(25);
        screen_ = newterm(nullptr, stdout, keys_);
        if (!screen_) {
            CloseKeys();
            ReleaseStderr();
            std::fprintf(stderr, "pw: can't use the terminal (TERM=%s)\n",
                         getenv("TERM") ? getenv("TERM") : "");
            return -1;
        }
        set_term(screen_);
        cbreak();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        nodelay(stdscr, TRUE);
        SetUpColours();
        started_ = true;
        have_ = false;
        cursor_ = -1;
        Mouse(mouseWanted_);
        return 0;
    }

    void Stop() override
    {
        if (!started_) return;
        started_ = false;
        if (mouseOn_) mousemask(0, nullptr);
        mouseOn_ = false;
        curs_set(1);
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        CloseKeys();
        ReleaseStderr();
    }

    void Present(const PwScreen& screen) override
    {
        if (!started_) return;
        last_ = screen;
        have_ = true;
        Draw();
    }

    int InputFd() const override { return started_ ? fileno(keys_) : -1; }

    int ReadKey() override
    {
        if (!started_) return 0;
        for (;;) {
            wint_t wc = 0;
            int r = wget_wch(stdscr, &wc);
            if (r == ERR) return 0;
            if (r == KEY_CODE_YES) {
                if (wc == KEY_RESIZE) {
                    clearok(curscr, TRUE);
                    return kPwKeyResize;
                }
                if (wc == KEY_MOUSE) {
                    int k = MouseKey();
                    if (k) return k;
                    continue;
                }
                int k = FunctionKey(static_cast<int>(wc));
                if (k) return k;
                continue;
            }
            int k = CharKey(wc);
            if (k) return k;
        }
    }

    void Size(int* rows, int* cols) override
    {
        if (!started_) return;
        getmaxyx(stdscr, *rows, *cols);
    }

    void Mouse(bool on) override
    {
        mouseWanted_ = on;
        if (!started_) return;
        constexpr mmask_t kEvents =
            BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED | BUTTON4_PRESSED | BUTTON5_PRESSED;
        mouseOn_ = on && mousemask(kEvents, nullptr) != 0;
        if (!on) mousemask(0, nullptr);
    }

    void CrashRestore() override
    {
        if (!started_) return;
        endwin();
        if (savedErr_ >= 0) dup2(savedErr_, STDERR_FILENO);
    }

private:
    void CloseKeys()
    {
        if (keys_ && keys_ != stdin) std::fclose(keys_);
        keys_ = nullptr;
    }

    // Text written to standard error while the kit owns the terminal would
    // land in the middle of the screen. It goes to a file meanwhile and is
    // shown, its last part, once the terminal is given back.
    void HoldStderr()
    {
        if (!isatty(STDERR_FILENO)) return;
        held_ = std::tmpfile();
        if (!held_) return;
        std::fflush(stderr);
        savedErr_ = dup(STDERR_FILENO);
        if (savedErr_ < 0 || dup2(fileno(held_), STDERR_FILENO) < 0) {
            if (savedErr_ >= 0) close(savedErr_);
            savedErr_ = -1;
            std::fclose(held_);
            held_ = nullptr;
        }
    }

    void ReleaseStderr()
    {
        if (savedErr_ < 0) return;
        std::fflush(stderr);
        dup2(savedErr_, STDERR_FILENO);
        close(savedErr_);
        savedErr_ = -1;
        constexpr long kShown = 64L * 1024;
        std::fseek(held_, 0, SEEK_END);
        long size = std::ftell(held_);
        std::fseek(held_, size > kShown ? size - kShown : 0, SEEK_SET);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, held_)) > 0) {
            if (write(STDERR_FILENO, buf, n) < 0) break;
        }
        std::fclose(held_);
        held_ = nullptr;
    }

    // The curses attribute and colour pair of each of the kit's attributes,
    // worked out once: a colour pair each; without colours the highlight is
    // reverse video against normal text, an input field underlined, titles bold.
    void SetUpColours()
    {
        const bool colours = has_colors();
        colours_ = colours;
        bool bright = false;
        if (colours) {
            start_color();
            bright = COLORS >= 16;
        }
        for (int a = 0; a < kPwAttrs; ++a) {
            int fg = 0, bg = 0;
            PwAttrColours(static_cast<uint8_t>(a), &fg, &bg);
            if (!colours) {
                pair_[a] = 0;
                const int role = a < kPwShadow ? a % kPwRoles : -1;
                attr_[a] = role == PWR_BAR     ? A_REVERSE
                           : role == PWR_FIELD ? A_UNDERLINE
                           : role == PWR_TITLE ? A_BOLD
                                               : A_NORMAL;
                continue;
            }
            pair_[a] = static_cast<short>(a + 1);
            attr_[a] = (!bright && fg >= 8) ? A_BOLD : A_NORMAL;
            if (a + 1 < COLOR_PAIRS) {
                short cf = static_cast<short>(kCursesColour[fg & 7] + (bright && fg >= 8 ? 8 : 0));
                init_pair(pair_[a], cf, kCursesColour[bg & 7]);
            }
        }
    }

    // A mouse event as a kit key, 0 for one the kit does not use.
    static int MouseKey()
    {
        MEVENT ev{};
        if (getmouse(&ev) != OK) return 0;
        PwMouse kind = PwMouse::None;
        if (ev.bstate & BUTTON1_DOUBLE_CLICKED) {
            kind = PwMouse::DoubleClick;
        } else if (ev.bstate & BUTTON1_CLICKED) {
            kind = PwMouse::Click;
        } else if (ev.bstate & BUTTON4_PRESSED) {
            kind = PwMouse::WheelUp;
        } else if (ev.bstate & BUTTON5_PRESSED) {
            kind = PwMouse::WheelDown;
        }
        if (kind == PwMouse::None || ev.y < 0 || ev.x < 0) return 0;
        return PwMouseKey(kind, ev.y, ev.x);
    }

    // One cell in a locale without UTF-8: line drawing from the terminal's
    // alternate character set (curses gives ASCII where the terminal has
    // none), other characters as their nearest ASCII.
    bool Unicode() const override { return utf8_; }

    static chtype Narrow(uint8_t ch)
    {
        if (ch < 0x20) return ' ';
        if (ch < 0x7F) return ch;
        const int arms = PwCp437Arms(ch);
        switch (arms) {
            case kPwArmLeft | kPwArmRight:
                return ACS_HLINE;
            case kPwArmUp | kPwArmDown:
                return ACS_VLINE;
            case kPwArmDown | kPwArmRight:
                return ACS_ULCORNER;
            case kPwArmDown | kPwArmLeft:
                return ACS_URCORNER;
            case kPwArmUp | kPwArmRight:
                return ACS_LLCORNER;
            case kPwArmUp | kPwArmLeft:
                return ACS_LRCORNER;
            case kPwArmUp | kPwArmDown | kPwArmRight:
                return ACS_LTEE;
            case kPwArmUp | kPwArmDown | kPwArmLeft:
                return ACS_RTEE;
            case kPwArmLeft | kPwArmRight | kPwArmDown:
                return ACS_TTEE;
            case kPwArmLeft | kPwArmRight | kPwArmUp:
                return ACS_BTEE;
            case kPwArmUp | kPwArmDown | kPwArmLeft | kPwArmRight:
                return ACS_PLUS;
            default:
                break;
        }
        if (ch >= 0xB0 && ch <= 0xB2) return ACS_CKBOARD;
        if (ch >= 0xDB && ch <= 0xDF) return ACS_BLOCK;
        return static_cast<chtype>(PwCp437Ascii(ch));
    }

    void Draw()
    {
        if (!have_) return;
        int h = 0, w = 0;
        getmaxyx(stdscr, h, w);
        if (h < last_.rows || w < last_.cols) {
            // Too small for the screen: say so instead of drawing a part of
            // it; a question waiting for its answer stays readable.
            erase();
            char msg[128];
            std::snprintf(msg, sizeof msg, "The terminal is %dx%d; Kestrova needs at least %dx%d.",
                          w, h, kPwMinCols, kPwMinRows);
            mvaddnstr(0, 0, msg, w);
            if (h > 1) mvaddnstr(1, 0, "Make the window larger, or press Alt-X to end.", w);
            if (h > 3 && !last_.notice.empty()) mvaddnstr(3, 0, last_.notice.c_str(), w);
            ShowCursor(-1, 0);
            refresh();
            small_ = true;
            return;
        }
        if (small_) {
            erase();
            small_ = false;
        }
        for (int y = 0; y < last_.rows; ++y) {
            const PwCell* row = last_.Row(y);
            for (int x = 0; x < last_.cols; ++x) {
                const PwCell& c = row[x];
                const uint8_t a = (c.attr & 0x7F) < kPwAttrs ? (c.attr & 0x7F) : kPwShadow;
                // The frame of the window in front stands out where colours do not tell it.
                const attr_t extra = (c.attr & kPwFrontFrame) && !colours_ ? A_BOLD : A_NORMAL;
                if (utf8_) {
                    wchar_t wch[2] = {static_cast<wchar_t>(PwCp437ToUnicode(c.ch)), 0};
                    cchar_t cc;
                    setcchar(&cc, wch, attr_[a] | extra, pair_[a], nullptr);
                    mvadd_wch(y, x, &cc);
                } else {
                    mvaddch(y, x, Narrow(c.ch) | attr_[a] | extra | COLOR_PAIR(pair_[a]));
                }
            }
        }
        ShowCursor(last_.cursorRow, last_.cursorCol);
        refresh();
    }

    // The hardware cursor on the highlighted entry; where nothing is
    // highlighted it is hidden (or, on a terminal that cannot hide it, left
    // at the start of the key-help line).
    void ShowCursor(int row, int col)
    {
        const int want = row >= 0 ? 1 : 0;
        if (want != cursor_) {
            curs_set(want);
            cursor_ = want;
        }
        if (row >= 0) {
            move(row, col);
        } else {
            move(std::max(0, getmaxy(stdscr) - 1), 0);
        }
    }

    static int FunctionKey(int k)
    {
        if (k >= KEY_F(1) && k <= KEY_F(10)) return PWK_F1 + (k - KEY_F(1)) * 0x100;
        if (k >= KEY_F(25) && k <= KEY_F(34)) return PWK_CF1 + (k - KEY_F(25)) * 0x100;
        switch (k) {
            case KEY_UP:
                return PWK_UP;
            case KEY_DOWN:
                return PWK_DOWN;
            case KEY_LEFT:
                return PWK_LEFT;
            case KEY_RIGHT:
                return PWK_RIGHT;
            case KEY_HOME:
            case KEY_FIND:
                return PWK_HOME;
            case KEY_END:
            case KEY_SELECT:
                return PWK_END;
            case KEY_PPAGE:
                return PWK_PGUP;
            case KEY_NPAGE:
                return PWK_PGDN;
            case KEY_IC:
                return PWK_INS;
            case KEY_DC:
                return PWK_DEL;
            case KEY_BTAB:
                return PWK_STAB;
            case KEY_BACKSPACE:
                return PWK_BKSP;
            case KEY_ENTER:
                return PWK_ENTER;
            default:
                break;
        }
        // Keys with modifiers have names only (xterm and tmux give these).
        const char* name = keyname(k);
        if (name && std::strcmp(name, "kLFT5") == 0) return PWK_CLEFT;
        if (name && std::strcmp(name, "kRIT5") == 0) return PWK_CRIGHT;
        return 0;
    }

    static int CharKey(wint_t wc)
    {
        if (wc == '\r' || wc == '\n') return PWK_ENTER;
        if (wc == 127 || wc == 8) return PWK_BKSP;
        if (wc == 27) {
            // Esc followed at once by x is Alt-X (the terminal's meta prefix).
            wint_t next = 0;
            int r = wget_wch(stdscr, &next);
            if (r == OK && (next == 'x' || next == 'X')) return PWK_ALTX;
            if (r == OK) unget_wch(static_cast<wchar_t>(next));
            if (r == KEY_CODE_YES) ungetch(static_cast<int>(next));
            return PWK_ESC;
        }
        if (wc < 0x80) return static_cast<int>(wc);
        return PwUnicodeToCp437(static_cast<char32_t>(wc));
    }

    SCREEN* screen_ = nullptr;
    FILE* keys_ = nullptr;  // the terminal the keys come from
    FILE* held_ = nullptr;
    int savedErr_ = -1;
    bool started_ = false;
    attr_t attr_[kPwAttrs] = {};
    short pair_[kPwAttrs] = {};
    bool small_ = false;
    bool have_ = false;
    bool utf8_ = true;
    bool colours_ = true;
    bool mouseWanted_ = true;
    bool mouseOn_ = false;
    int cursor_ = -1;
    PwScreen last_{};
};

}  // namespace

PwBackend* PwCursesBackend()
{
    static CursesBackend backend;
    return &backend;
}
