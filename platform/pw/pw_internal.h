// Window kit internals shared by its files: the cell grid, the backend
// interface, and the kit's own drawing and key-wait helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pw/pw.h"

// One screen cell: a code page 437 byte and a colour attribute.
struct PwCell {
    uint8_t ch = ' ';
    uint8_t attr = 0;
};

// The composed screen as the user sees it, rows x cols cells (80x25 or the
// terminal's size). Sized when the size changes, never per frame.
struct PwScreen {
    int rows = 0, cols = 0;
    std::vector<PwCell> cells;
    // Where the hardware cursor belongs (the highlighted entry or the edit
    // position of the window in front); -1 when nothing is highlighted.
    int cursorRow = -1, cursorCol = -1;
    // A question waiting for its answer: shown even where the terminal is
    // too small for the screen.
    std::string notice;
    void Resize(int r, int c)
    {
        if (r == rows && c == cols) return;
        rows = r;
        cols = c;
        cells.assign(static_cast<size_t>(r) * static_cast<size_t>(c), PwCell{});
    }
    PwCell* Row(int y) { return cells.data() + static_cast<size_t>(y) * static_cast<size_t>(cols); }
    const PwCell* Row(int y) const
    {
        return cells.data() + static_cast<size_t>(y) * static_cast<size_t>(cols);
    }
};

// The smallest terminal the kit draws on: the layout less its title line.
constexpr int kPwMinRows = PW_ROWS - 1;
constexpr int kPwMinCols = PW_COLS;
// The largest screen (mouse events carry 10 bits of row and column).
constexpr int kPwMaxRows = 1000;
constexpr int kPwMaxCols = 1000;

// Internal key codes, beyond every kit key code: the terminal changed its
// size, and mouse events (kind, screen row and column packed in the code).
constexpr int kPwKeyResize = 0x01000000;
constexpr int kPwKeyMouse = 0x02000000;
enum class PwMouse { None, Click, DoubleClick, WheelUp, WheelDown };
inline int PwMouseKey(PwMouse kind, int row, int col)
{
    return kPwKeyMouse | (static_cast<int>(kind) << 20) | ((row & 0x3FF) << 10) | (col & 0x3FF);
}
inline PwMouse PwMouseOf(int key, int* row, int* col)
{
    if ((key & 0x7F000000) != kPwKeyMouse) return PwMouse::None;
    *row = (key >> 10) & 0x3FF;
    *col = key & 0x3FF;
    return static_cast<PwMouse>((key >> 20) & 0xF);
}

// Colour attributes: set s (0..7) role r at s * kPwRoles + r; kPwShadow is the
// shadow under and beside a shaded window.
enum PwRole : uint8_t { PWR_TEXT = 0, PWR_FRAME, PWR_TITLE, PWR_BAR, PWR_FIELD, PWR_HOT, kPwRoles };
constexpr uint8_t kPwSets = 8;
constexpr uint8_t kPwShadow = kPwSets * kPwRoles;
constexpr uint8_t kPwAttrs = kPwShadow + 1;
// Set by composing on the frame cells of the window in front.
constexpr uint8_t kPwFrontFrame = 0x80;
inline uint8_t PwAttr(int set, PwRole role)
{
    if (set < 0 || set >= kPwSets) set = 1;
    return static_cast<uint8_t>(set * kPwRoles + role);
}
// Foreground and background colour (0..15, PC text colours) of an attribute.
void PwAttrColours(uint8_t attr, int* fg, int* bg);

// A place where the kit's screen is shown and its keys come from. One of
// them serves at a time; the rest of the kit never asks which.
class PwBackend {
public:
    virtual ~PwBackend() = default;
    // Takes over the output device. Returns 0 on success.
    virtual int Start() = 0;
    // Gives the device back as it was. Safe to call more than once.
    virtual void Stop() = 0;
    // Shows the composed screen.
    virtual void Present(const PwScreen& screen) = 0;
    // A descriptor that becomes readable when ReadKey may have input; -1 for none.
    virtual int InputFd() const = 0;
    // The next key as a kit key code (kPwKeyResize when the size changed, a
    // mouse key for a mouse event), 0 when none waits. Never blocks.
    virtual int ReadKey() = 0;
    // The size of the output device now.
    virtual void Size(int* rows, int* cols) = 0;
    // Mouse events wanted or not (a terminal may have no mouse at all).
    virtual void Mouse(bool) {}
    // True when code page 437's line and block characters are shown as
    // themselves, false when they are narrowed to the terminal's own set.
    virtual bool Unicode() const { return true; }
    // Puts the terminal back from a crash signal handler.
    virtual void CrashRestore() = 0;
};

PwBackend* PwHeadlessBackend();
// The headless screen takes the size rows x cols (the key script's resize:).
void PwHeadlessResize(int rows, int cols);
PwBackend* PwCursesBackend();

// ---- screen.cpp: windows, drawing, composing ----------------------------

void PwScreenInit();
void PwScreenEnd();
// Composes every window into screen (also the key-help line of the focus).
void PwCompose(PwScreen* screen);
// A counter that grows with every change to what the screen shows.
unsigned long PwDrawGeneration();
// Hides or shows a window without closing it.
void PwSetVisible(PW_WIN w, bool visible);
// Marks w as running a menu or list (PWF_UNDERMENUS windows open under it).
void PwSetRunning(PW_WIN w, bool running);
// The text of the composed screen line row, UTF-8, one character a cell.
std::string PwScreenLine(const PwScreen& screen, int row);
// Asks the backend for its size and lays the screen out again when it
// changed: windows reaching the layout's bottom or right edge follow the
// screen's, centred boxes stay centred, repaint hooks redraw what changed.
void PwLayoutToBackend();
// Opens a kit window; unlike pw_open the position is moved so that the
// window fits the screen. Never NULL for sane sizes.
PW_WIN PwOpenFitted(int row, int col, int rows, int cols, const char* title, unsigned flags,
                    int colour);
// Opens a kit box centred on the screen (and kept centred on a resize).
PW_WIN PwOpenCentred(int rows, int cols, const char* title, int colour);
// Gives a kit box opened with PwOpenCentred a new inner size (clamped to the
// screen), still centred; its owner writes the content again.
void PwResizeCentred(PW_WIN w, int rows, int cols);
int PwRows(PW_WIN w);
int PwCols(PW_WIN w);
// The window in front that takes keys (the background when none).
PW_WIN PwFocus();
// Puts the hardware cursor's place in w at inner (row, col); row -1: none.
void PwSetMark(PW_WIN w, int row, int col);
// The inner cell of w at screen (row, col): true when it lies in the inner
// area; *inWindow (may be NULL) tells whether it lies in w at all (frame too).
bool PwHit(PW_WIN w, int row, int col, int* innerRow, int* innerCol, bool* inWindow);
// The text shown as the screen's notice (see PwScreen); NULL for none.
void PwSetNotice(const char* text);
// Help text of w, "" for none.
const char* PwHelpOf(PW_WIN w);
// Help text of the window in front: its own, else NULL.
const char* PwFocusHelp();
// The caller's text on the key-help line (pw_keyhint), "" for none.
const char* PwKeyHint();
// Sets the attribute used by the output operations of w (a PwRole of its set).
void PwSetRole(PW_WIN w, PwRole role);
void PwSetCursor(PW_WIN w, int row, int col);
// Fills inner row row of w with blanks of role.
void PwFillRow(PW_WIN w, int row, PwRole role);
// Sets one cell's attribute (the character stays).
void PwSetCellRole(PW_WIN w, int row, int col, PwRole role);
// Text of inner row row of w (bytes as written, trailing blanks kept).
std::string PwRowText(PW_WIN w, int row);
// The next key has been read: windows brought to the front with pw_front go
// back under the windows they lay under.
void PwDropLifted();
// Key-help texts of the focus window (NULL side: the kit's default).
void PwFocusKeyinfo(const char** left, const char** right);

// ---- options.cpp: the kit's command-line options -------------------------

struct PwOptions {
    bool headless = false;
    bool unattended = false;  // pw_noscreen: headless, no keys ever, no box waits
    bool error = false;       // a kit option was wrong; pw_init fails
    bool hasKeys = false;     // a key script was given
    std::string keys;         // its text
    std::string keysName;     // its file name
    std::string snap;         // the snapshot file, empty for none
    int rows = PW_ROWS;       // the headless screen's size
    int cols = PW_COLS;
};
const PwOptions& PwOpts();

// ---- lifecycle.cpp: start and end ------------------------------------------

// The backend in use; NULL before pw_init and after pw_quit.
PwBackend* PwActiveBackend();
bool PwRunning();
// True from the start of the orderly end.
bool PwExiting();
// False once pwl_mouse(0) turned the mouse off.
bool PwMouseOn();
// The orderly end: exit function, pw_quit, process exit with code.
[[noreturn]] void PwOrderlyExit(int code);

// ---- signals.cpp -----------------------------------------------------------

// Hooks the quit signals, and with crash the crash signals too.
void PwHookSignals(bool crash);
void PwUnhookSignals();
// The read end of the pipe a quit signal writes to; -1 when not hooked.
int PwSignalFd();
// Ends the program in order when a quit signal came.
void PwCheckSignal();

// ---- pacing.cpp: clock, screen refresh, sleep ------------------------------

// The kit's pacing clock in microseconds: read afresh on every 16th call and
// after each sleep, cached in between.
long long PaceNowUs();
// Composes and shows the screen now.
void PwPresent();
// Shows the screen when it changed and the refresh interval has passed.
void PwPresentIfDue();
// Shows the composed screen now if anything changed since the last time.
void PwPresentNow();
// Sleeps in poll() on the terminal, the wake-up descriptor and the signal
// pipe for at most ms milliseconds (less when the screen is due).
void PwSleep(int ms);
// True when the caller said it is idle (see pwl_idle).
bool PwIdle();
// A key goes to the caller: the screen is shown again as soon as it changes.
void PwKeySeen();
void PwPacingStart();
void PwPacingEnd();

// ---- keywait.cpp -----------------------------------------------------------

// Waits for a key as pw_getkey does, the wait function running meanwhile.
// With mouse, mouse events come as they are (PwMouseOf reads them).
int PwWaitKey(bool mouse = false);
// Forgets the wait function and a pending key (at pw_quit).
void PwKeyWaitEnd();

// ---- globalkeys.cpp --------------------------------------------------------

// Handles the kit's own keys (F1, F9, Alt-X); true when k was one of them.
bool PwGlobalKey(int k);
void PwGlobalKeysEnd();

// ---- the dialogs -----------------------------------------------------------

// A key that types a character (code page 437), for lists, fields and questions.
inline bool PwPrintable(int k)
{
    return k >= 0x20 && k <= 0xFF && k != 0x7F;
}
// Forgets the "Please wait" box (its window is gone with the others).
void PwWaitBoxEnd();

// ---- logwin.cpp ------------------------------------------------------------

// Registers the log's Debug and Errors windows as its sink (at pw_init), and
// takes them back (at pw_quit).
void PwLogWinStart();
void PwLogWinEnd();

// ---- keyscript.cpp -------------------------------------------------------

// Parses a key script text and appends it to the pending script. Returns 0,
// or -1 with a message in err.
int PwScriptAppend(const char* text, const char* source, std::string* err);
void PwScriptClear();
// True once a script (file or fed text) was given.
bool PwScriptActive();
// True when a script has items left and the next one does not wait for a
// text on the screen (until:): what the script would type next.
bool PwScriptTypesNext();
// What the script says now: a key code (> 0), 0 to keep waiting (then
// *sleep_ms is the longest useful sleep), -1 when it is used up.
// Runs snapshots and until: checks on the way; an until: that timed out
// ends the program with exit code 3.
int PwScriptNext(int* sleep_ms);
// Takes the key returned by PwScriptNext.
void PwScriptConsume();

// ---- snapshots (screen.cpp) ------------------------------------------------

void PwSnapOpen(const char* path);
void PwSnapClose();
// Appends one snapshot of the current screen, when a snapshot file is open.
void PwSnapTake();
// True when text is on the composed screen (UTF-8 compare, line by line).
bool PwScreenHas(const std::string& text);
