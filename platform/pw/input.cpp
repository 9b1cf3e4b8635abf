// Line input: a field that edits a text in place, restored by Esc.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/pw/pw_internal.h"

namespace {

// Runs the edit loop for one text field: each turn draws the field, waits for a key and changes a
// working copy of the text. The caller's buffer is written on Enter alone, so Esc only has to
// redraw the old text. A scroll offset keeps the cursor in view when the text is wider than the
// field.
constexpr const char* kInputHelp =
    "An input field. The first key typed replaces the old\n"
    "text; Left, Right, Home, End, Ctrl-Left and Ctrl-Right\n"
    "move, Bksp and Del delete, Ins switches between insert\n"
    "and overwrite. Enter takes the text, Esc restores it.";

}  // namespace

// The buffer behind text must hold maxlen + 1 bytes; pw_getfile passes 260 with an array of 261. A
// null window or text gives PWK_ESC at once.
int pw_input(PW_WIN w, int prow, int pcol, const char* prompt, int frow, int fcol, int width,
             char* text, int maxlen, const char* allowed, int mode)
{
    if (!w || !text || maxlen < 0) return PWK_ESC;
    // text is written only on Enter; until then it keeps the old text, which
    // is what Esc leaves there.
    const std::string old = text;
    // Cutting the copy to maxlen keeps the write on Enter within the buffer even when the old text
    // was longer.
    std::string buf = old.substr(0, static_cast<size_t>(maxlen));
    if (prompt && *prompt) pw_putsat(w, prow, pcol, prompt);
    width = std::min(width, PwCols(w) - fcol);
    if (width < 1) width = 1;
    size_t pos = buf.size();
    size_t off = 0;
    // In these modes the first accepted printable key clears the text; a cursor or editing key
    // before it ends that state.
    bool replace = mode == 3 || mode == 7;
    bool insert = true;
    auto draw = [&](bool editing) {
        if (pos < off) off = pos;
        // With width 50 and pos 60, off becomes 11, which puts the cursor on the field's last
        // cell, 49.
        if (pos >= off + static_cast<size_t>(width)) off = pos - static_cast<size_t>(width) + 1;
        PwSetRole(w, PWR_FIELD);
        std::string shown = buf.size() > off ? buf.substr(off, static_cast<size_t>(width)) : "";
        // Blanks fill the field, so a shortened text leaves no old characters on the screen.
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
            // Runs on both returns from the loop, so the field's help does not stay with the
            // window.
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
        if (PwPrintable(k)) {
            // Tested before the replace step, so a refused key does not wipe the old text.
            if (allowed && !std::strchr(allowed, k)) continue;
            if (replace) {
                buf.clear();
                pos = 0;
                replace = false;
            }
            // At the end of the text there is nothing to overwrite, so the key is added there
            // under the same length limit.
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
            // Blanks first, then the word: in "ab cd" pos goes from 5 to 3, then to 0.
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
