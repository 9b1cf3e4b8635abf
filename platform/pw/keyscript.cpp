// Key scripts: keys, pauses, screen checks and snapshots read from a file (or
// fed by a test), played back as if typed.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pw/cp437.h"
#include "platform/pw/pw_internal.h"

namespace {

// Turns script text into a queue of items and plays it back to the key wait. PwScriptAppend parses
// the whole text before it touches the queue, so a bad script changes nothing. PwScriptNext runs
// snapshots and pauses itself and reports a key or resize without removing it; the caller then
// calls PwScriptConsume to move past it. The queue, the index of its next item and the start time
// of the current pause are shared by these calls until PwScriptClear resets them.
enum class Kind { Key, Wait, Until, Snap, Resize };

// ms is the length of a Wait or the time limit of an Until; rows and cols serve Resize, text
// serves Until.
struct Item {
    Kind kind = Kind::Key;
    int key = 0;
    int ms = 0;
    int rows = 0, cols = 0;
    std::string text;
};

// "ROW,COL" of a mouse token.
bool Cell(const std::string& s, int* row, int* col)
{
    char extra = 0;
    // The extra %c catches anything after the second number: "3,5" gives 2 matches and passes,
    // "3,5x" gives 3 and fails. Cells count from 0.
    return std::sscanf(s.c_str(), "%d,%d%c", row, col, &extra) == 2 && *row >= 0 && *col >= 0 &&
           *row < kPwMaxRows && *col < kPwMaxCols;
}

std::vector<Item> g_items;
// Items before this index have been run; they stay in g_items until the next append.
size_t g_next = 0;
// Stays true after the last item has run, which lets the key wait tell a used-up script from none
// at all.
bool g_active = false;
long long g_itemStart = -1;  // when the current wait: or until: was reached

struct Name {
    const char* name;
    int code;
};

constexpr Name kNames[] = {
    {"Esc", PWK_ESC},        {"Enter", PWK_ENTER}, {"Tab", PWK_TAB},   {"S-Tab", PWK_STAB},
    {"Bksp", PWK_BKSP},      {"Up", PWK_UP},       {"Down", PWK_DOWN}, {"Left", PWK_LEFT},
    {"Right", PWK_RIGHT},    {"Home", PWK_HOME},   {"End", PWK_END},   {"PgUp", PWK_PGUP},
    {"PgDn", PWK_PGDN},      {"Ins", PWK_INS},     {"Del", PWK_DEL},   {"C-Left", PWK_CLEFT},
    {"C-Right", PWK_CRIGHT}, {"A-X", PWK_ALTX},
};

// The key code of a key name, 0 when there is none.
int KeyCode(const std::string& t)
{
    for (const Name& n : kNames) {
        if (strcasecmp(t.c_str(), n.name) == 0) return n.code;
    }
    int f = 0;
    char extra = 0;
    // Function key codes lie 0x100 apart, so F3 is PWK_F1 + 0x200. The %c refuses trailing
    // characters, as in "F3x".
    if (std::sscanf(t.c_str(), "F%d%c", &f, &extra) == 1 && f >= 1 && f <= 10) {
        return PWK_F1 + (f - 1) * 0x100;
    }
    if (std::sscanf(t.c_str(), "C-F%d%c", &f, &extra) == 1 && f >= 1 && f <= 10) {
        return PWK_CF1 + (f - 1) * 0x100;
    }
    if (t.size() == 3 && (t[0] == 'C' || t[0] == 'c') && t[1] == '-' &&
        std::isalpha(static_cast<unsigned char>(t[2]))) {
        // Ctrl with a letter gives 1 to 26, so C-A is 1 and C-Z is 26, in either case.
        return std::toupper(static_cast<unsigned char>(t[2])) - 'A' + 1;
    }
    return 0;
}

// Reads a quoted text starting at s[i] == '"'; i ends after the closing quote.
bool Quoted(const std::string& s, size_t* i, std::string* out)
{
    out->clear();
    for (size_t k = *i + 1; k < s.size(); ++k) {
        if (s[k] == '\\' && k + 1 < s.size() && (s[k + 1] == '"' || s[k + 1] == '\\')) {
            out->push_back(s[++k]);
        } else if (s[k] == '"') {
            *i = k + 1;
            return true;
        } else {
            out->push_back(s[k]);
        }
    }
    return false;
}

// Decodes UTF-8 text into key codes: ASCII as itself, other characters as
// their code page 437 byte. False when a character has no such byte, or is
// not well-formed UTF-8 (an overlong form could give key code 0, which reads
// as "no key yet" and would hold the script up for ever).
bool TextKeys(const std::string& text, std::vector<int>* keys)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t u = c;
        int len = 1;
        if (c >= 0xF0) {
            u = c & 0x07;
            len = 4;
        } else if (c >= 0xE0) {
            u = c & 0x0F;
            len = 3;
        } else if (c >= 0xC0) {
            u = c & 0x1F;
            len = 2;
        } else if (c >= 0x80)
            return false;
        // A character cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (i + len > text.size()) return false;
        for (int k = 1; k < len; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: C3 A9 starts with 3 and becomes 0xE9.
            u = (u << 6) | (next & 0x3F);
        }
        static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table is indexed by length: C0 80 decodes to 0 in two bytes, below 0x80, and is
        // refused.
        if (u < kShortest[len] || u == 0) return false;
        i += static_cast<size_t>(len);
        if (u < 0x80) {
            keys->push_back(static_cast<int>(u));
            continue;
        }
        uint8_t b = PwUnicodeToCp437(u);
        if (!b) return false;
        keys->push_back(b);
    }
    return true;
}

bool Number(const std::string& s, int* out)
{
    // Nine digits at most keep the value, up to 999999999, within an int. A sign is refused too.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    *out = std::atoi(s.c_str());
    return true;
}

}  // namespace

// Adds a script behind the items still to run. Returns 0, or -1 with source, line and reason in
// *err, which must not be null.
int PwScriptAppend(const char* text, const char* source, std::string* err)
{
    std::string s = text ? text : "";
    std::vector<Item> items;
    size_t i = 0;
    int line = 1;
    auto fail = [&](const std::string& what) {
        char head[64];
        std::snprintf(head, sizeof head, ":%d: ", line);
        *err = std::string(source ? source : "key script") + head + what;
        return -1;
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        // One token: up to white space, quoted parts taken whole.
        size_t start = i;
        std::string tok;
        std::string quoted;
        bool hasQuote = false;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) {
            if (s[i] == '"') {
                if (hasQuote)
                    return fail("more than one quoted text in '" + s.substr(start, i - start) +
                                "'");
                if (!Quoted(s, &i, &quoted)) return fail("quoted text not closed");
                hasQuote = true;
                // One quote mark stands for the whole quoted part, so until:"Ready":500 leaves
                // until:":500 in tok and Ready in quoted.
                tok += '"';
            } else {
                tok += s[i++];
            }
        }
        Item it;
        int ms = 0;
        if (tok == "\"") {
            std::vector<int> keys;
            if (!TextKeys(quoted, &keys))
                return fail("a character of \"" + quoted + "\" can't be typed");
            // Each character becomes an item of its own, since a key wait takes one key at a time.
            // An empty quoted text adds none.
            for (int k : keys) {
                Item key;
                key.key = k;
                items.push_back(key);
            }
            continue;
        }
        int row = 0, col = 0;
        char extra = 0;
        if (tok == "snap") {
            it.kind = Kind::Snap;
        } else if (tok.rfind("click:", 0) == 0 || tok.rfind("dclick:", 0) == 0) {
            const bool twice = tok[0] == 'd';
            if (!Cell(tok.substr(twice ? 7 : 6), &row, &col))
                return fail("bad cell in '" + tok + "' (ROW,COL)");
            it.key = PwMouseKey(twice ? PwMouse::DoubleClick : PwMouse::Click, row, col);
        } else if (tok == "wheel:up" || tok == "wheel:down") {
            it.key = PwMouseKey(tok == "wheel:up" ? PwMouse::WheelUp : PwMouse::WheelDown, 0, 0);
        } else if (tok.rfind("resize:", 0) == 0) {
            // Columns come first here, unlike in the mouse tokens: resize:100x40 means 100 columns
            // and 40 rows.
            if (std::sscanf(tok.c_str() + 7, "%dx%d%c", &col, &row, &extra) != 2 ||
                col < kPwMinCols || row < kPwMinRows || col > kPwMaxCols || row > kPwMaxRows)
                return fail("bad size in '" + tok + "' (COLSxROWS, at least 80x24)");
            it.kind = Kind::Resize;
            it.rows = row;
            it.cols = col;
        } else if (tok.rfind("wait:", 0) == 0) {
            if (!Number(tok.substr(5), &ms)) return fail("bad wait time in '" + tok + "'");
            it.kind = Kind::Wait;
            it.ms = ms;
        } else if (tok.rfind("until:\"", 0) == 0 && hasQuote) {
            it.kind = Kind::Until;
            it.text = quoted;
            // Ten seconds unless a time follows the text; with ":500" as the rest, the limit is
            // 500 ms.
            it.ms = 10000;
            std::string rest = tok.substr(7);
            if (!rest.empty()) {
                if (rest[0] != ':' || !Number(rest.substr(1), &ms)) {
                    return fail("bad time in until:\"" + quoted + "\"" + rest);
                }
                it.ms = ms;
            }
            if (quoted.empty()) return fail("until: needs a text");
        } else if (!hasQuote && (it.key = KeyCode(tok)) != 0) {
            it.kind = Kind::Key;
        } else {
            return fail("unknown key name '" + tok + "'");
        }
        items.push_back(it);
    }
    // Items already run are dropped, so that keys fed over and over (tests,
    // fuzzing) do not pile up.
    g_items.erase(g_items.begin(), g_items.begin() + static_cast<long>(g_next));
    // The first item still to run is now at the front. g_itemStart is left alone, so a pause
    // already begun keeps its elapsed time.
    g_next = 0;
    g_items.insert(g_items.end(), items.begin(), items.end());
    g_active = true;
    return 0;
}

void PwScriptClear()
{
    g_items.clear();
    g_next = 0;
    g_active = false;
    g_itemStart = -1;
}

bool PwScriptActive()
{
    return g_active;
}

// True when an item other than until: is next, so a wait, snapshot or resize counts as well as a
// key.
bool PwScriptTypesNext()
{
    return g_active && g_next < g_items.size() && g_items[g_next].kind != Kind::Until;
}

// Returns the code of a waiting key or resize, 0 while a pause runs, with the time to sleep in
// *sleep_ms, or -1 when the items have run out. *sleep_ms is set only along with 0.
int PwScriptNext(int* sleep_ms)
{
    while (g_next < g_items.size()) {
        const Item& it = g_items[g_next];
        switch (it.kind) {
            case Kind::Key:
                return it.key;
            case Kind::Snap:
                ++g_next;
                PwSnapTake();
                continue;
            case Kind::Resize:
                // Not advanced here: the size changes when PwScriptConsume takes the item.
                return kPwKeyResize;
            case Kind::Wait:
            case Kind::Until: {
                long long now = PaceNowUs() / 1000;
                // The clock starts when the item is first reached; later calls measure from the
                // same moment.
                if (g_itemStart < 0) g_itemStart = now;
                long long spent = now - g_itemStart;
                // Looked at before the time limit, so a text that is there when the time runs out
                // still counts.
                if (it.kind == Kind::Until && PwScreenHas(it.text)) {
                    ++g_next;
                    g_itemStart = -1;
                    continue;
                }
                if (spent >= it.ms) {
                    if (it.kind == Kind::Until) {
                        // Printed before the exit, because pw_quit clears the queue that it refers
                        // to. PwOrderlyExit does not return, so only a finished wait goes on
                        // below.
                        std::fprintf(stderr,
                                     "pw: key script: \"%s\" not on the screen after %d ms\n",
                                     it.text.c_str(), it.ms);
                        PwOrderlyExit(3);
                    }
                    ++g_next;
                    g_itemStart = -1;
                    continue;
                }
                long long left = it.ms - spent;
                // The screen can change before the limit, so it is looked at again within 10 ms; a
                // plain wait reports all the time it has left.
                if (it.kind == Kind::Until && left > 10) left = 10;
                *sleep_ms = static_cast<int>(left);
                return 0;
            }
        }
    }
    return -1;
}

// Call this after PwScriptNext has returned a key or resize; an item of another kind in front is
// not skipped.
void PwScriptConsume()
{
    if (g_next < g_items.size()) {
        const Item& it = g_items[g_next];
        // The headless screen changes its size as a terminal would.
        if (it.kind == Kind::Resize) PwHeadlessResize(it.rows, it.cols);
        if (it.kind == Kind::Key || it.kind == Kind::Resize) ++g_next;
    }
    // The next wait or until: then starts its own time.
    g_itemStart = -1;
}
