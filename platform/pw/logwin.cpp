// The log's Debug and Errors windows: the sink through which the kit shows the
// log's lines, F3 and the key-help line's count of unread warnings.
//
// A line of class Warning or worse brings the Errors window to the front
// until the next key, and counts as unread on the key-help line ("F3=Errors
// (2 new)") until F3 brings the window up. The log calls the sink on the main
// flow only, so the state here needs no lock.
#include <cstdio>
#include <cstring>

#include "log/err.h"
#include "platform/pw/pw_internal.h"

namespace {

PW_WIN DebugWin = nullptr;
PW_WIN ErrorWin = nullptr;

// Warning lines since the user last brought the Errors window up.
unsigned Unread = 0;

// The key that brings the Errors window up, as the key-help line names it.
constexpr int kErrorsKey = PWK_F3;
constexpr const char* kErrorsHint = "F3=Errors";

// The key-help line's mark while unread warnings wait.
void ShowHint()
{
    char hint[32];
    if (Unread == 0)
        std::snprintf(hint, sizeof hint, "%s", kErrorsHint);
    else
        std::snprintf(hint, sizeof hint, "%s (%u new)", kErrorsHint, Unread);
    pw_keyhint(hint);
}

// Writes line into win, which cuts what passes its width: a longer line goes
// on in the rows below, indented, broken after a blank where one is near.
void PutWrapped(PW_WIN win, const char* line)
{
    constexpr int kIndent = 2;
    int cols = 0;
    pw_inner(win, nullptr, &cols);
    const bool wraps = cols > 2 * kIndent;
    const char* p = line;
    bool first = true;
    for (;;) {
        const int room = first ? cols : cols - kIndent;
        const char* nl = std::strchr(p, '\n');
        int n = nl ? int(nl - p) : int(std::strlen(p));
        const bool more = wraps && n > room;
        if (more) {
            n = room;
            for (int k = room; k > room / 2; --k)
                if (p[k] == ' ') {
                    n = k;
                    break;
                }
        }
        pw_printf(win, "%*s%.*s\n", first ? 0 : kIndent, "", n, p);
        p += n;
        if (more) {
            while (*p == ' ') ++p;
            first = false;
            continue;
        }
        if (*p != '\n') return;
        // The text's own newline: what follows is a line of its own.
        ++p;
        first = true;
        if (*p == '\0') {
            pw_printf(win, "\n");
            return;
        }
    }
}

// A line for a window. One of class Warning or worse brings the Errors window
// to the front, whatever lies over it, until the next key.
void Line(ErrShow kind, const char* line)
{
    PW_WIN win = kind == ERR_SHOW_DEBUG ? DebugWin : ErrorWin;
    if (win == nullptr) return;
    PutWrapped(win, line);
    if (kind != ERR_SHOW_WARNING) return;
    ++Unread;
    pw_front(win);
    ShowHint();
}

// The kit's global key: the Errors window up until the next key; the lines
// waiting are read.
void ShowErrors()
{
    if (ErrorWin == nullptr) return;
    Unread = 0;
    pw_front(ErrorWin);
    ShowHint();
}

void Close()
{
    if (DebugWin != nullptr) pw_close(DebugWin);
    if (ErrorWin != nullptr) pw_close(ErrorWin);
    DebugWin = ErrorWin = nullptr;
    pw_hotkey(kErrorsKey, nullptr);
    pw_keyhint(nullptr);
}

int16_t Open()
{
    // Output only: they never take the keys (nor the key-help line) from the
    // top level or the application's windows.
    DebugWin = pw_open(2, 1, 10, 78, "Debug", PWF_STATUS, 5);
    if (DebugWin == nullptr) return -1;
    ErrorWin = pw_open(14, 1, 9, 78, "Errors", PWF_STATUS, 5);
    if (ErrorWin == nullptr) return -1;
    Unread = 0;
    pw_hotkey(kErrorsKey, ShowErrors);
    ShowHint();
    return 0;
}

void Box(const char* text)
{
    pw_warning("%s", text);
}

constexpr ErrSink kSink{Open, Close, Line, Box};

}  // namespace

void PwLogWinStart()
{
    ErrSetSink(&kSink);
}

void PwLogWinEnd()
{
    // The screen ends and takes every window with it.
    DebugWin = ErrorWin = nullptr;
    ErrSetSink(nullptr);
}
