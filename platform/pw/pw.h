// Text-mode window kit: framed overlapping windows, menus, lists, line input,
// message boxes and key input, drawn on ncursesw or on a headless screen.
#pragma once

#include <cstdarg>
#include <cstdint>

// A window handle. Windows are owned by the kit; a handle stays valid until
// pw_close. Row and column arguments of the output operations count from 0
// inside the inner area; row -1 is the top frame line and row == inner height
// the bottom one (likewise column -1 and column == inner width).
struct PwWindow;
using PW_WIN = PwWindow*;

// Key codes: an ordinary key gives its character code, an extended key its
// scan code times 256.
// clang-format off
enum : int {
    PWK_BKSP = 8, PWK_TAB = 9, PWK_ENTER = 13, PWK_ESC = 27,
    PWK_F1 = 0x3B00, PWK_F2 = 0x3C00, PWK_F3 = 0x3D00, PWK_F4 = 0x3E00, PWK_F5 = 0x3F00,
    PWK_F6 = 0x4000, PWK_F7 = 0x4100, PWK_F8 = 0x4200, PWK_F9 = 0x4300, PWK_F10 = 0x4400,
    PWK_HOME = 0x4700, PWK_UP = 0x4800, PWK_PGUP = 0x4900, PWK_LEFT = 0x4B00,
    PWK_RIGHT = 0x4D00, PWK_END = 0x4F00, PWK_DOWN = 0x5000, PWK_PGDN = 0x5100,
    PWK_INS = 0x5200, PWK_DEL = 0x5300, PWK_STAB = 0x0F00,
    PWK_CF1 = 0x5E00, PWK_CF3 = 0x6000, PWK_CF10 = 0x6700,
    PWK_CLEFT = 0x7300, PWK_CRIGHT = 0x7400,
    PWK_ALTX = 0x2D00,
};
// clang-format on

// pw_open flags.
enum : unsigned {
    // A status window: it never takes the focus or the key-help line, and its
    // top frame line is free for a column header written at row -1.
    PWF_STATUS = 0x20,
    // A window that is never shown: text is laid out in it as in any window
    // and read back with pw_rowtext.
    PWF_HIDDEN = 0x40,
    // A window opened while menus or lists run (a view shown from a menu)
    // opens under them, so that they stay in front and keep the keys in sight;
    // it comes to the front when they close.
    PWF_UNDERMENUS = 0x80,
};

// The layout that windows are opened in: 80 columns by 25 lines, line 0 the
// title line, line 24 the key-help line. On a larger terminal a window that
// reaches the layout's bottom or right edge grows to the terminal's (sharing
// the room with a window just above it or left of it), and one just above or
// left of such a window takes half of it; at 24 lines the title line is not
// shown and everything moves up one line. Only the kit uses these numbers.
constexpr int PW_ROWS = 25;
constexpr int PW_COLS = 80;

// Takes the kit's own options (--pw-headless, --pw-keys FILE, --pw-snap FILE,
// --pw-size COLSxROWS for the headless screen) out of argv, moving the rest
// down and ending argv with NULL. Returns the new argument count; -1 when an
// option lacks its value or has a bad one, or a key script is bad.
int pw_options(int argc, char** argv);
// Before pw_init: the headless screen with nobody at it. Without a key script
// no key ever comes (the run does not end for want of keys, nothing reads the
// terminal) and message boxes return at once instead of waiting.
void pw_noscreen(void);
// Non-zero after pw_noscreen.
int pw_unattended(void);

// Starts the kit. exitfn, when not NULL, is called on the orderly exit path
// (Alt-X confirmed, SIGINT/SIGTERM/SIGHUP, key script used up) before the kit
// ends the process with exit code 0. Returns 0 on success.
int pw_init(const char* progname, void (*exitfn)(void));
// Ends the kit and restores the terminal. Safe to call more than once.
void pw_quit(void);

// Predefined windows: 0 the title line, 1 the key-help line, 2 the background
// (its inner area is screen rows 1..23, columns 1..78, so row -1 and column -1
// reach the title line and the left screen edge).
PW_WIN pw_win(int which);
// Fills rows x cols cells starting at (row, col) of w with colour role colour.
void pw_block(PW_WIN w, int row, int col, int rows, int cols, int colour);
// Writes text centred on the title line.
void pw_header(const char* text);
// Sets the key-help texts shown while w has the focus; NULL gives the kit's
// default text for that side.
void pw_keyinfo(PW_WIN w, const char* left, const char* right);

// Brings w to the front until the next key is read; then it goes back under
// the window it lay under. A window brought up so never takes the focus (nor
// the key-help line).
void pw_front(PW_WIN w);
// A short text shown on the key-help line after the focus window's left text
// (a key of the caller's, or a mark such as "F3=Errors*"); NULL or "" removes it.
void pw_keyhint(const char* text);
// Makes key a global key: in every key wait fn is called instead of the key
// being returned (F1, F9 and Alt-X stay the kit's). fn NULL removes it.
void pw_hotkey(int key, void (*fn)(void));

// Mouse events from the terminal (on by default): a click moves to an entry
// of a menu or list, a double click chooses it, the wheel scrolls, a click
// outside a menu closes it. 0 turns them off, leaving the mouse to the
// terminal (its own selection of text); mouse events of a key script are
// then dropped too. May be called before pw_init.
void pwl_mouse(int on);

// The "Please wait" box. Calls nest: each pw_waiton needs its pw_waitoff.
void pw_waiton(void);
void pw_waitoff(void);

// Opens a framed window whose inner area starts at screen (row, col) and has
// rows x cols cells. colour is a colour set 1..7. Returns NULL when it does
// not fit the screen.
PW_WIN pw_open(int row, int col, int rows, int cols, const char* title, unsigned flags, int colour);
void pw_close(PW_WIN w);
// Non-zero when the screen shows code page 437's line and block characters as
// themselves (a UTF-8 terminal, the headless screen); 0 where they are drawn
// from the terminal's own line set or ASCII, which has no half blocks.
int pw_unicode(void);
// Non-zero on the headless screen (--pw-headless): nobody looks at it, so a
// box that only waits for a reader need not be shown.
int pw_headless(void);
// The size of w's inner area now (either pointer may be NULL); 0 for a bad
// window. It changes when the screen's size changes.
void pw_inner(PW_WIN w, int* rows, int* cols);
// Copies inner row row of w as written (code page 437 bytes, trailing blanks
// kept) into buf, NUL-terminated and cut to size. Returns the row's length,
// -1 for a bad window, row or buffer.
int pw_rowtext(PW_WIN w, int row, char* buf, int size);
// Called after w changed size (on a resize of the terminal): the inner text
// stayed at its place, the frame was drawn anew; the hook redraws the rest.
using PwRepaint = void (*)(PW_WIN w, void* owner);
void pw_onresize(PW_WIN w, PwRepaint fn, void* owner);
// The text F1 shows while w is the window in front: what it is and what its
// keys do ("\n" between lines). NULL or "" gives the kit's general help.
void pw_helptext(PW_WIN w, const char* text);
// Gives w a shadow on its right and bottom edges.
void pw_shade(PW_WIN w);
// Clears the inner area and puts the cursor at (0, 0).
void pw_cls(PW_WIN w);
// Scrolls the rectangle (row, col, rows, cols) of w by n lines: n > 0 moves the
// contents up, n < 0 down. rows or cols of 0 mean "to the edge of the inner area".
void pw_vscroll(PW_WIN w, int row, int col, int rows, int cols, int n);

// Output at the window cursor: "\n" moves to the start of the next line and
// text scrolls up when the cursor leaves the bottom line. Bytes 0x80..0xFF are
// code page 437.
void pw_puts(PW_WIN w, const char* text);
void pw_putsat(PW_WIN w, int row, int col, const char* text);
// Writes one character at (row, col); the cursor is left just after it.
void pw_putcat(PW_WIN w, int row, int col, int ch);
int pw_printf(PW_WIN w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int pw_printfat(PW_WIN w, int row, int col, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Waits for a key (running the wait function meanwhile) and returns its code.
// Global keys (F1, F9, Alt-X) are handled by the kit and never returned.
int pw_getkey(void);
// Non-zero when a key waits. Does not block.
int pwl_kbhit(void);
// Sets the wait function, called over and over while the kit waits for a key;
// NULL removes it. A non-zero result counts as an input event and makes
// pwl_kbhit report true. Returns the previous function.
using PwWaitFn = int16_t (*)(void);
PwWaitFn pwl_kbwait(PwWaitFn fn);
// The next key if one is there now (the kit's global keys handled as in a key
// wait), else 0 after the screen is brought up to date; never waits, never
// runs the wait function and never ends the run when a key script is used up.
// For a caller that works between key looks: a long job, a slice at a time.
// A key script's next keys wait for the caller to be done, unless the script
// waits for a text on the screen (until:), which is looked for meanwhile.
int pwl_pollkey(void);
// Gives the keys back, in this order, before every key still to come.
void pwl_givekeys(const int* keys, int n);
// The wait function set now (see pwl_kbwait), NULL for none.
PwWaitFn pwl_waitfn(void);
// Whether the last turn said it found no work (see pwl_idle).
int pwl_isidle(void);

// A descriptor the kit polls alongside the terminal while it waits for a key.
// The receive path makes it readable when the frame queue goes from empty to
// non-empty; the kit drains it when readable. -1 removes it.
void pwl_wakeup_fd(int fd);
// Another descriptor whose input ends the idle sleep (on 1) or no longer does
// (on 0): a capture handle, a listening socket. Its owner reads it; the kit
// never does. At most 16; -1 when there is no room, else 0.
int pwl_watch_fd(int fd, int on);
// The caller says whether its last turn found no work. While idle, pwl_kbhit
// and the key wait may sleep in poll() up to 10 ms (terminal input, the wake
// descriptor and key script timing end the sleep early); while not idle they
// never sleep.
void pwl_idle(int idle);

// A menu of the NULL-terminated items. rows or cols of 0: as many rows as
// items, as wide as the longest item. On Enter the handler gets the item index
// and its result decides: -1 closes the menu (returning 13), -2 redraws the
// item, -3 redraws the whole menu, any other value becomes the current item.
// Esc closes the menu and returns 27. *pos (may be NULL) is the current item,
// read at opening and updated on every move.
using PwMenuHandler = int16_t (*)(int16_t item);
// What a menu handler (or a list callback on Enter) answers besides an item.
enum : int16_t { PWM_CLOSE = -1, PWM_REDRAW = -2, PWM_REDRAWALL = -3 };
int pw_menu(int row, int col, int rows, int cols, const char* title, const char* const* items,
            PwMenuHandler handler, int16_t* pos);

// A list whose entries the callback supplies, with operation codes:
//   1 draw entry index (the window cursor stands at the entry's row),
//   2 Enter on the entry (result as for a menu handler), 3 Ins, 4 Del (each
//   returning the new current entry), 5 give the number of entries, 6 give the
//   entry's hot-key character, 7 the list has opened (and again after its
//   window changed size: the callback writes what belongs on the frame).
// rows or cols of 0: sized from the entries. Returns 13 when closed by a -1
// result, 27 on Esc. *cur (may be NULL) is the current entry.
using PwSelectCallback = int16_t (*)(PW_WIN w, int16_t op, int16_t index);
// clang-format off
enum : int16_t {
    PWS_DRAW = 1, PWS_ENTER = 2, PWS_INS = 3, PWS_DEL = 4, PWS_COUNT = 5, PWS_HOTKEY = 6,
    PWS_OPEN = 7,
};
// clang-format on
int pw_select(int row, int col, int rows, int cols, const char* title, PwSelectCallback callback,
              int16_t* cur);

// A list of any length, for lists that are long or grow while they are shown:
// pw_select's list with 32-bit entry numbers and without hot keys. The
// callback gets pw_select's operations (key 0) and also
//   8 a key the list does not move by itself (Enter and Esc excepted), in key:
//     answered as Enter is, or with PWL_NOTMINE when the key means nothing.
// rows and cols must be given. While the list waits for a key, a non-zero
// result of the wait function (an input event without a key) makes the list
// ask for the number of entries again; a list that stood on its last entry
// then moves to the new last one, so that it follows entries as they come.
using PwListCallback = int32_t (*)(PW_WIN w, int16_t op, int32_t index, int key);
enum : int16_t { PWS_KEY = 8 };
constexpr int32_t PWL_NOTMINE = -4;
int pw_list(int row, int col, int rows, int cols, const char* title, PwListCallback callback,
            int32_t* cur);

// Line input in w: prompt at (prow, pcol), field of width cells at (frow, fcol)
// editing text (at most maxlen characters, text has room for maxlen + 1).
// allowed lists the characters accepted (NULL: any printable character).
// Modes: 3 the first printable key replaces the old text; 7 the same, for file
// names (case is kept). Esc restores the old text. Returns 13 or 27.
int pw_input(PW_WIN w, int prow, int pcol, const char* prompt, int frow, int fcol, int width,
             char* text, int maxlen, const char* allowed, int mode);

// Shows question in a box and accepts one key out of answers (compared
// without regard to case). Enter gives answers[0]. Returns the answer
// character as it stands in answers, or 27 on Esc.
int pw_question(const char* question, const char* answers, int colour);
// Message boxes titled "Warning" and "Error"; each waits for one key.
void pw_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void pw_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Room that pw_fileselect needs in path: at most PW_PATH_MAX - 1 characters
// and the terminating NUL are written.
constexpr int PW_PATH_MAX = 261;

// A list of at most maxnames file names matching the mask (a path whose last
// part may hold * and ?, matched without regard to case, and may be several
// patterns separated by ';'), sorted, at screen
// (row, col), rows high. *index is the list position, read and updated.
// Returns 0 when a file was chosen and writes the mask's directory plus the
// name into path; non-zero on Esc (27), no matching file (1, after the kit's
// message "No files found matching the mask '...'") or a name too long for
// path (2).
int pw_fileselect(int row, int col, int rows, int maxnames, int16_t* index, const char* mask,
                  char* path);

// The file choice dialog: the user edits a mask that starts as the current
// directory plus mask (such as "*.DMP"), then picks a name from the file
// list. title names the window, path is the caller's buffer of pathSize
// bytes for the full name (or, when that does not fit, the name relative to
// the current directory), index the caller's list position kept between
// calls. Returns 13 when a file was chosen (its name is in path), 27 when
// cancelled (path unchanged).
int pw_getfile(const char* title, const char* mask, char* path, int16_t* index, int pathSize = 80);

// ---- Hooks for tests and the end-to-end harness ----------------------------

// Appends keys in the key script language (as --pw-keys reads them) to the
// keys still to come. Returns 0, or -1 with a message on stderr.
int pwl_feedkeys(const char* script);
// The screen's size now: rows lines of cols characters.
void pwl_screen_size(int* rows, int* cols);
// Copies screen line row (0..rows-1) as the user sees it, UTF-8, a character a cell,
// into buf (NUL-terminated, cut to size). Returns the length in bytes of the
// whole line, -1 for a bad row or buffer.
int pwl_screen_text(int row, char* buf, int size);
