// The window kit's own keys, answered in every key wait: F1 help, F9 the keys
// of the current window, Alt-X the exit question.
#include <strings.h>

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

// Kit boxes for the global keys: the lines of text (split at "\n").
void HelpBox(const char* title, const std::vector<std::string>& lines)
{
    int width = static_cast<int>(std::strlen(title)) + 4;
    for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()) + 2);
    const int n = std::max(1, static_cast<int>(lines.size()));
    PW_WIN w = PwOpenCentred(n, width, title, 2);
    pw_shade(w);
    pw_keyinfo(w, "Any key=Close", "");
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        pw_putsat(w, i, 1, lines[static_cast<size_t>(i)].c_str());
    PwWaitKey();
    pw_close(w);
}

std::vector<std::string> Lines(const char* text)
{
    std::vector<std::string> out;
    std::string t = text;
    for (size_t start = 0;;) {
        const size_t nl = t.find('\n', start);
        out.push_back(t.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

constexpr const char* kGeneralHelp =
    "Move in menus and lists with the cursor keys,\n"
    "PgUp, PgDn, Home and End, or with the mouse;\n"
    "Enter or a double click chooses, Esc goes back.\n"
    "In input fields the first key typed replaces\n"
    "the old text; Esc restores it.";

// Help for the window in front: its own text, then the kit's keys.
void ShowHelp()
{
    const char* own = PwFocusHelp();
    std::vector<std::string> lines = Lines(own ? own : kGeneralHelp);
    lines.push_back("");
    lines.push_back("F1 this help, F9 the keys of this window,");
    lines.push_back("Alt-X ends the program.");
    HelpBox("Help", lines);
}

// The entries of a key-help text: "Key=What" pieces. Two blanks part
// entries; within a run of single blanks a word with "=" starts a new entry
// once the one before has its "=", other words belong to their neighbour
// ("Cursor keys=Browse", "Tab=Next application", "F1= Help").
void KeyEntries(const std::string& text, std::vector<std::pair<std::string, std::string>>* out)
{
    std::string entry;
    auto flush = [&] {
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0) {
            std::string key = entry.substr(0, eq), what = entry.substr(eq + 1);
            while (!what.empty() && what.front() == ' ') what.erase(0, 1);
            bool known = false;
            for (const auto& e : *out)
                known = known || strcasecmp(e.first.c_str(), key.c_str()) == 0;
            if (!known) out->emplace_back(key, what);
        }
        entry.clear();
    };
    for (size_t i = 0; i <= text.size();) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        const std::string word = text.substr(i, j - i);
        if (!word.empty()) {
            if (word.find('=') != std::string::npos && entry.find('=') != std::string::npos)
                flush();
            entry += (entry.empty() ? "" : " ") + word;
        }
        if (j + 1 < text.size() && text[j + 1] == ' ') flush();
        i = j + 1;
    }
    flush();
}

// Each key that acts in the window in front, once: its key-help line, the
// caller's hint and the kit's own keys.
void ShowKeyHelp()
{
    const char* left = nullptr;
    const char* right = nullptr;
    PwFocusKeyinfo(&left, &right);
    std::vector<std::pair<std::string, std::string>> keys;
    KeyEntries(left, &keys);
    KeyEntries(right, &keys);
    KeyEntries(PwKeyHint(), &keys);
    KeyEntries("F1=Help F9=Keys Alt-X=Exit", &keys);
    size_t width = 0;
    for (const auto& k : keys) width = std::max(width, k.first.size());
    std::vector<std::string> lines;
    lines.reserve(keys.size());
    for (const auto& k : keys)
        lines.push_back(k.first + std::string(width + 2 - k.first.size(), ' ') + k.second);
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
