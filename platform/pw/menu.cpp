// Menus: a fixed list of items whose Enter the caller's handler answers.
#include <algorithm>
#include <cstring>

#include "platform/pw/listrun.h"

using namespace pw_dialog;

namespace {

constexpr const char* kMenuHelp =
    "A menu. Up and Down (or a click) move to an entry,\n"
    "Enter (or a double click) chooses it, and so does\n"
    "the first letter of an entry. Esc (or a click\n"
    "outside the menu) goes back.";
constexpr int kMenuColours = 4;

// Adapts the caller's item array to the list runner. It keeps the items and pos pointers without
// copying, so both must outlive the RunList call in pw_menu.
class MenuSource final : public ListSource {
public:
    MenuSource(const char* const* items, PwMenuHandler handler, int16_t* pos)
        : ListSource(pos), items_(items), handler_(handler)
    {
    }
    int Count(PW_WIN) override
    {
        // Walks to the terminating NULL on each call; a null array counts as 0 items.
        int n = 0;
        while (items_ && items_[n]) ++n;
        return n;
    }
    void Draw(PW_WIN w, int i) override { pw_puts(w, items_[i]); }
    int Enter(PW_WIN, int i) override
    {
        // Without a handler, Enter on an item simply closes the menu.
        if (!handler_) return PWM_CLOSE;
        return handler_(static_cast<int16_t>(i));
    }
    int Hot(PW_WIN, int i) override
    {
        // Leading blanks are skipped, so "  Quit" answers to Q; a blank item yields 0.
        const char* s = items_[i];
        while (*s == ' ') ++s;
        // The cast keeps bytes 0x80..0xFF positive.
        return static_cast<unsigned char>(*s);
    }

private:
    const char* const* items_;
    PwMenuHandler handler_;
};

}  // namespace

int pw_menu(int row, int col, int rows, int cols, const char* title, const char* const* items,
            PwMenuHandler handler, int16_t* pos)
{
    MenuSource src(items, handler, pos);
    // Count ignores its window argument, so it can run before the window is open.
    int n = src.Count(nullptr);
    if (rows <= 0) rows = std::max(n, 1);
    if (cols <= 0) {
        int longest = 0;
        for (int i = 0; i < n; ++i)
            longest = std::max(longest, static_cast<int>(std::strlen(items[i])));
        // With a longest item of 10 and a title of 12 characters, this gives max(12, 16) = 16
        // columns.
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
