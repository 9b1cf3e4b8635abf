// The list engine of the kit's menus, lists and file list: entries drawn one
// per row, a current entry, paging, the mouse, hot keys.
#pragma once

#include <cstdint>

#include "platform/pw/pw_internal.h"

namespace pw_dialog {

constexpr const char* kListKeys = "Enter=Select  Esc=Back";
constexpr const char* kListHelp =
    "A list. Up, Down, PgUp, PgDn, Home and End (or a\n"
    "click and the mouse wheel) move to an entry, Enter\n"
    "(or a double click) chooses it. Esc (or a click\n"
    "outside the list) goes back.";
constexpr int kListColours = 1;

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

// Runs a list in w until Enter gives PWM_CLOSE (13) or Esc (27); cur is the
// entry it starts on.
int RunList(PW_WIN w, ListSource& src, int cur);

}  // namespace pw_dialog
