// The terminal backend: the composed screen drawn with ncursesw at the
// terminal's top left (UTF-8, colour pairs), keys read from the terminal and
// mapped to kit key codes.
#include <langinfo.h>
#include <ncurses.h>
#include <unistd.h>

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
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
            std::fprintf(stderr,
                         "pw: standard input and output must be a terminal "
                         "(or use --pw-headless)\n");
            return -1;
        }
        UseUtf8();
        HoldStderr();
        set_escdelay(25);
        screen_ = newterm(nullptr, stdout, stdin);
        if (!screen_) {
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
        curs_set(0);
        SetUpColours();
        started_ = true;
        have_ = false;
        return 0;
    }

    void Stop() override
    {
        if (!started_) return;
        started_ = false;
        curs_set(1);
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        ReleaseStderr();
    }

    void Present(const PwScreen& screen) override
    {
        if (!started_) return;
        last_ = screen;
        have_ = true;
        Draw();
    }

    int InputFd() const override { return started_ ? STDIN_FILENO : -1; }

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
                    Draw();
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

    void CrashRestore() override
    {
        if (!started_) return;
        endwin();
        if (savedErr_ >= 0) dup2(savedErr_, STDERR_FILENO);
    }

private:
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
        constexpr long kShown = 64 * 1024;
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

    static void UseUtf8()
    {
        std::setlocale(LC_CTYPE, "");
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
            if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
        }
    }

    // The curses attribute and colour pair of each of the kit's attributes,
    // worked out once: a colour pair each, or without colours reverse video
    // for a coloured background.
    void SetUpColours()
    {
        const bool colours = has_colors();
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
                attr_[a] = bg == 0 ? A_NORMAL : A_REVERSE;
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

    void Draw()
    {
        if (!have_) return;
        int h = 0, w = 0;
        getmaxyx(stdscr, h, w);
        if (h < PW_ROWS || w < PW_COLS) {
            // Too small for the screen: say so instead of drawing a part of it.
            erase();
            char msg[128];
            std::snprintf(msg, sizeof msg, "The terminal is %dx%d; Kestrova needs at least %dx%d.",
                          w, h, PW_COLS, PW_ROWS);
            mvaddnstr(0, 0, msg, w);
            if (h > 1) mvaddnstr(1, 0, "Make the window larger, or press Alt-X to end.", w);
            refresh();
            small_ = true;
            return;
        }
        if (small_) {
            erase();
            small_ = false;
        }
        for (int y = 0; y < PW_ROWS; ++y) {
            for (int x = 0; x < PW_COLS; ++x) {
                const PwCell& c = last_.cell[y][x];
                wchar_t wch[2] = {static_cast<wchar_t>(PwCp437ToUnicode(c.ch)), 0};
                const uint8_t a = c.attr < kPwAttrs ? c.attr : kPwShadow;
                cchar_t cc;
                setcchar(&cc, wch, attr_[a], pair_[a], nullptr);
                mvadd_wch(y, x, &cc);
            }
        }
        refresh();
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
    FILE* held_ = nullptr;
    int savedErr_ = -1;
    bool started_ = false;
    attr_t attr_[kPwAttrs] = {};
    short pair_[kPwAttrs] = {};
    bool small_ = false;
    bool have_ = false;
    PwScreen last_{};
};

}  // namespace

PwBackend* PwCursesBackend()
{
    static CursesBackend backend;
    return &backend;
}
