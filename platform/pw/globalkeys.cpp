// The window kit's own keys, answered in every key wait: F1 help, F9 the keys
// of the current window, Alt-X the exit question.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pw/pw_internal.h"

namespace {

bool g_inGlobal = false;

// The caller's global keys.
struct HotKey {
    int key;
    void (*fn)(void);
};
std::vector<HotKey> g_hotkeys;

// Kit boxes for the global keys.
void HelpBox(const char* title, const char* const* lines)
{
    int n = 0, width = static_cast<int>(std::strlen(title)) + 4;
    for (; lines[n]; ++n) width = std::max(width, static_cast<int>(std::strlen(lines[n])) + 2);
    PW_WIN w = PwOpenCentred(n, width, title, 2);
    pw_shade(w);
    pw_keyinfo(w, "Any key=Close", "");
    for (int i = 0; i < n; ++i) pw_putsat(w, i, 1, lines[i]);
    PwWaitKey();
    pw_close(w);
}

void ShowHelp()
{
    static const char* const kLines[] = {
        "Move in menus and lists with the cursor keys,",
        "PgUp, PgDn, Home and End; Enter chooses, Esc",
        "goes back. In input fields the first key typed",
        "replaces the old text; Esc restores it.",
        "",
        "F1 this help, F9 the keys of the current window,",
        "Alt-X ends the program.",
        nullptr,
    };
    HelpBox("Help", kLines);
}

void ShowKeyHelp()
{
    const char* left = nullptr;
    const char* right = nullptr;
    PwFocusKeyinfo(&left, &right);
    std::string l = left, r = right;
    const char* lines[] = {l.c_str(), r.c_str(), "", "F1 Help   F9 Keys   Alt-X Exit", nullptr};
    HelpBox("Keys", lines);
}

}  // namespace

void pw_hotkey(int key, void (*fn)(void))
{
    std::erase_if(g_hotkeys, [key](const HotKey& h) { return h.key == key; });
    if (fn && key != PWK_F1 && key != PWK_F9 && key != PWK_ALTX) g_hotkeys.push_back({key, fn});
}

bool PwGlobalKey(int k)
{
    if (g_inGlobal) return false;
    for (const HotKey& h : g_hotkeys) {
        if (h.key != k) continue;
        g_inGlobal = true;
        h.fn();
        g_inGlobal = false;
        return true;
    }
    if (k != PWK_F1 && k != PWK_F9 && k != PWK_ALTX) return false;
    g_inGlobal = true;
    if (k == PWK_F1) {
        ShowHelp();
    } else if (k == PWK_F9) {
        ShowKeyHelp();
    } else if (pw_question("Exit the program? (Y/N)", "YN", 3) == 'Y') {
        PwOrderlyExit(0);
    }
    g_inGlobal = false;
    return true;
}

void PwGlobalKeysEnd()
{
    g_inGlobal = false;
    g_hotkeys.clear();
}
