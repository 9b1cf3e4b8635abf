// Window kit dialogs: menus, lists, line input, questions, message boxes and
// the file list, driven by fed keys through the headless screen.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pw/pw_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

using PwDialog = PwTest;

// ---- menus -------------------------------------------------------------------

std::vector<int> g_calls;
// Answers still to be given by ScriptedHandler, first one first. Each case loads its own list.
std::vector<int16_t> g_results;
// The null ends the list, so the menu needs no count. The array itself isn't const because
// RenamingHandler replaces an entry; a test that lets it do so must put the old pointer back.
const char* g_items[] = {"Alpha", "Beta", "Gamma", "Delta", nullptr};

// Notes the item before answering, so g_calls holds each choice in order. Answers come from the
// front of g_results; once they run out it returns -1, which closes the menu, so a case with too
// few answers ends instead of waiting for more keys.
int16_t ScriptedHandler(int16_t item)
{
    g_calls.push_back(item);
    if (g_results.empty()) return -1;
    int16_t r = g_results.front();
    g_results.erase(g_results.begin());
    return r;
}

// One run of the menu: the keys fed, the handler's answers in order, then the expected return
// value, the items the handler was called with and the current item left in pos.
struct MenuCase {
    const char* name;
    const char* keys;
    std::vector<int16_t> results;
    int expectReturn;
    std::vector<int> expectCalls;
    int expectPos;
};

TEST_F(PwDialog, MenuHandlerResultsDecideWhatFollows)
{
    // Example, the second case: Enter on item 0 calls the handler with 0, whose answer 2 makes
    // item 2 current; the next Enter calls it with 2, and -1 closes the menu. So the return is 13,
    // the calls are {0, 2} and pos ends at 2. With Esc the handler isn't called at all, yet pos
    // still keeps the last move.
    const MenuCase cases[] = {
        {"-1 closes with 13", "Down Enter", {-1}, 13, {1}, 1},
        {"an index becomes the current item", "Enter Enter", {2, -1}, 13, {0, 2}, 2},
        {"-2 keeps the menu open", "Down Enter Enter", {-2, -1}, 13, {1, 1}, 1},
        {"-3 keeps the menu open", "Down Enter Down Enter", {-3, -1}, 13, {1, 2}, 2},
        {"Esc closes with 27", "Down Down Esc", {}, 27, {}, 2},
        {"moves wrap around", "Up Enter", {-1}, 13, {3}, 3},
        {"Home and End", "End Home Down Enter", {-1}, 13, {1}, 1},
        {"a hot key of one item chooses it", "\"g\"", {-1}, 13, {2}, 2},
        // The items stand on screen rows 8..11 from column 12.
        {"a click moves to an item", "click:10,14 Enter", {-1}, 13, {2}, 2},
        {"a double click chooses", "dclick:9,13", {-1}, 13, {1}, 1},
        {"a click on the frame does nothing", "click:7,14 Enter", {-1}, 13, {0}, 0},
        {"a click outside closes with 27", "Down click:2,2", {}, 27, {}, 1},
        {"the wheel moves", "wheel:down Enter", {-1}, 13, {3}, 3},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        // A copy, because the handler empties g_results as it answers while the table stays const.
        g_results = c.results;
        int16_t pos = 0;
        Keys(c.keys);
        EXPECT_EQ(pw_menu(8, 12, 0, 0, "Capture", g_items, ScriptedHandler, &pos), c.expectReturn);
        EXPECT_EQ(g_calls, c.expectCalls);
        EXPECT_EQ(pos, c.expectPos);
        EXPECT_FALSE(ScreenHas("Capture"));  // closed again
    }
}

// Choosing item 0 renames item 1 and answers -3, which keeps the menu open with its texts changed.
// The buffer is static because g_items points to it after the handler has returned.
int16_t RenamingHandler(int16_t item)
{
    static char renamed[] = "Beta (changed)";
    g_items[1] = renamed;
    return item == 0 ? -3 : -1;
}

bool g_menuShown = false;
// Runs as the wait function, since the menu can only be looked at while pw_menu is still waiting
// for a key. The item area starts at row 8, column 12, so the frame's corner is at row 7, column
// 11.
int16_t LookAtMenu()
{
    // The menu as drawn while it waits: as many rows as items, as wide as the
    // longest item or its title.
    if (!g_menuShown) {
        // Set before the checks, so that they run on the first turn only and a failure isn't
        // reported again on each later turn.
        g_menuShown = true;
        EXPECT_EQ(PwTest::At(7, 11, 10), "╒═ Menu ═╕");
        EXPECT_EQ(PwTest::At(8, 11, 10), "│ Alpha  │");
        EXPECT_EQ(PwTest::At(11, 11, 10), "│ Delta  │");
        EXPECT_EQ(PwTest::At(12, 11, 10), "╘════════╛");
    }
    return 0;
}

TEST_F(PwDialog, MenuSizedFromItems)
{
    pwl_kbwait(LookAtMenu);
    g_menuShown = false;
    int16_t pos = 0;
    // The wait step gives the wait function its turns before Esc closes the menu.
    Keys("wait:20 Esc");
    EXPECT_EQ(pw_menu(8, 12, 0, 0, "Menu", g_items, ScriptedHandler, &pos), 27);
    // Without this the test would also pass if the wait function had never run and nothing had
    // been compared.
    EXPECT_TRUE(g_menuShown);
    pwl_kbwait(nullptr);
}

bool g_sawRename = false;
int16_t WatchRename()
{
    // Set once and never cleared here, because the menu has left the screen by the time pw_menu
    // returns and the test can check.
    if (PwTest::ScreenHas("Beta (changed)")) g_sawRename = true;
    return 0;
}

TEST_F(PwDialog, MenuShowsChangedItemsAfterMinusThree)
{
    const char* saved = g_items[1];
    pwl_kbwait(WatchRename);
    g_sawRename = false;
    int16_t pos = 0;
    Keys("Enter wait:20 Esc");
    // The width is given as 30 instead of 0: a menu measured from its first texts would be sized
    // for five letters, while "Beta (changed)" needs 14.
    EXPECT_EQ(pw_menu(8, 12, 0, 30, "Menu", g_items, RenamingHandler, &pos), 27);
    EXPECT_TRUE(g_sawRename);
    // Other tests share g_items and expect "Beta" in this place.
    g_items[1] = saved;
    pwl_kbwait(nullptr);
}

// A window opened from a menu entry lies over the menu, unless it is opened
// under the running menus; once they close it is the window in front.
unsigned g_openFlags = 0;
PW_WIN g_opened = nullptr;
bool g_menuInFront = false;
// Opens a window that covers the menu's whole area and leaves it open; the test closes it through
// g_opened. The answer -2 keeps the menu running, so the two overlap while the wait function
// looks.
int16_t OpenFromMenu(int16_t)
{
    g_opened = pw_open(1, 1, 23, 78, "View", g_openFlags, 1);
    pw_putsat(g_opened, 20, 1, "view text");
    return -2;
}
int16_t WatchMenu()
{
    // Looks only once the window exists, as the menu is visible before that in either case. Each
    // turn overwrites the result, so what counts is the last screen before the menu closed.
    if (g_opened != nullptr) g_menuInFront = PwTest::ScreenHas("Alpha");
    return 0;
}

TEST_F(PwDialog, WindowOpenedFromAMenuUnderMenusKeepsThemInFront)
{
    // With flags 0 the window hides "Alpha" while the menu still runs; with PWF_UNDERMENUS the
    // menu stays visible. After Esc both cases must end alike, with the menu gone and the window's
    // text on screen.
    for (const unsigned flags : {0u, unsigned{PWF_UNDERMENUS}}) {
        SCOPED_TRACE(flags);
        g_openFlags = flags;
        g_opened = nullptr;
        g_menuInFront = false;
        pwl_kbwait(WatchMenu);
        int16_t pos = 0;
        Keys("Enter wait:20 Esc");
        EXPECT_EQ(pw_menu(8, 12, 0, 0, "Menu", g_items, OpenFromMenu, &pos), 27);
        pwl_kbwait(nullptr);
        EXPECT_EQ(g_menuInFront, flags != 0);
        EXPECT_FALSE(ScreenHas("Alpha"));
        EXPECT_TRUE(ScreenHas("view text"));
        pw_close(g_opened);
    }
}

// A menu entry whose first letter's code equals its index is a hot key like
// any other (only a list callback's answer equal to the index means "none").
TEST_F(PwDialog, MenuHotKeyWhoseCodeEqualsTheIndex)
{
    // The menu takes plain pointers, so the strings in names must stay alive and unmoved for as
    // long as items is used.
    static std::vector<std::string> names;
    static std::vector<const char*> items;
    names.clear();
    items.clear();
    // The code of 'P' is 80, so 90 entries are enough to have an index 80. That entry is
    // "Protocol"; the others are "x0", "x1" and so on, so no other entry starts with P.
    for (int i = 0; i < 90; ++i) {
        std::string name = i == 'P' ? "Protocol" : "x";
        if (i != 'P') name += std::to_string(i);
        names.push_back(name);
    }
    // A loop of its own, after names is complete: while names grows, its strings can move, and the
    // text of a short string moves with it, which would leave earlier pointers dangling.
    for (const auto& n : names) items.push_back(n.c_str());
    items.push_back(nullptr);
    g_calls.clear();
    g_results = {-1};
    int16_t pos = 0;
    Keys("\"p\"");
    EXPECT_EQ(pw_menu(1, 1, 10, 12, "Long", items.data(), ScriptedHandler, &pos), 13);
    EXPECT_EQ(g_calls, std::vector<int>{'P'});
}

// ---- lists -----------------------------------------------------------------------

struct Op {
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of recorded calls.
    int op;
    int index;
    bool operator==(const Op&) const = default;
};
std::vector<Op> g_ops;
// Number of entries, changed by Ins and Del in ListCallback, so each test that depends on it sets
// it first. It must not exceed the six names in kEntries, which is used without a range check.
int g_entries = 5;
const char* const kEntries[] = {"PktCapt", "FileView", "Quit", "Extra one", "Extra two", "Six"};

int16_t ListCallback(PW_WIN w, int16_t op, int16_t index)
{
    // Drawing, hot key and count queries are left out of the record: how often they come depends
    // on how the list redraws and searches, not on the keys the test feeds.
    if (op != PWS_DRAW && op != PWS_HOTKEY && op != PWS_COUNT) g_ops.push_back({op, index});
    switch (op) {
        case PWS_DRAW:
            pw_puts(w, kEntries[index]);
            return index;
        case PWS_ENTER:
            // Only "Quit" answers -1, which closes the list with 13; any other entry returns its
            // own index and the list stays open.
            return kEntries[index][0] == 'Q' ? -1 : index;
        case PWS_INS:
            ++g_entries;
            // The answer is the entry to make current, here the new last one.
            return static_cast<int16_t>(g_entries - 1);
        case PWS_DEL:
            --g_entries;
            return 0;
        case PWS_COUNT:
            return static_cast<int16_t>(g_entries);
        case PWS_HOTKEY:
            return kEntries[index][0];
        case PWS_OPEN:
            pw_shade(w);
            return index;
        default:
            return index;
    }
}

TEST_F(PwDialog, ListCallsBackWithEveryOperation)
{
    g_ops.clear();
    g_entries = 5;
    int16_t cur = 1;
    Keys("Enter Ins Del Down Enter \"q\"");
    EXPECT_EQ(pw_select(7, 64, 9, 12, "Apps", ListCallback, &cur), 13);
    // Trace: Enter on 1 keeps the list open. Ins raises the count from 5 to 6 and moves to entry
    // 5. Del there brings it back to 5 and answers 0, so Down leads to 1, where Enter is noted
    // again. The key q then finds "Quit" at index 2 and enters it, which closes the list.
    const std::vector<Op> expect = {
        {PWS_OPEN, 1}, {PWS_ENTER, 1}, {PWS_INS, 1}, {PWS_DEL, 5}, {PWS_ENTER, 1}, {PWS_ENTER, 2},
    };
    EXPECT_EQ(g_ops, expect);
    EXPECT_EQ(cur, 2);  // the Quit entry, reached by its hot key
}

TEST_F(PwDialog, EscInAListReturns27AndKeepsTheCurrentEntry)
{
    g_ops.clear();
    g_entries = 5;
    int16_t cur = 0;
    Keys("Down Down Esc");
    EXPECT_EQ(pw_select(7, 64, 9, 12, "Apps", ListCallback, &cur), 27);
    EXPECT_EQ(cur, 2);
    EXPECT_FALSE(ScreenHas("Apps"));
}

bool g_listShown = false;
// Five entries fill rows 14 to 18, so the lower frame is on row 19. The widest text, "Extra one",
// has 9 characters; a blank on each side and the frame make 13 columns.
int16_t LookAtList()
{
    if (!g_listShown) {
        g_listShown = true;
        // Rows from the number of entries, width from the widest one.
        EXPECT_EQ(PwTest::At(13, 17, 13), "╒══ Edit ═══╕");
        EXPECT_EQ(PwTest::At(14, 17, 13), "│ PktCapt   │");
        EXPECT_EQ(PwTest::At(17, 17, 13), "│ Extra one │");
        EXPECT_EQ(PwTest::At(19, 17, 13), "╘═══════════╛");
    }
    return 0;
}

TEST_F(PwDialog, ListSizedFromEntries)
{
    // The expected rows depend on the count, which an earlier test may have changed.
    g_entries = 5;
    g_listShown = false;
    pwl_kbwait(LookAtList);
    Keys("wait:10 Esc");
    EXPECT_EQ(pw_select(14, 18, 0, 0, "Edit", ListCallback, nullptr), 27);
    EXPECT_TRUE(g_listShown);
    pwl_kbwait(nullptr);
}

int16_t LongList(PW_WIN w, int16_t op, int16_t index)
{
    if (op == PWS_DRAW) pw_printf(w, "%05d frame", index + 1);
    if (op == PWS_COUNT) return 1000;
    return index;  // no hot keys: the index comes back
}

TEST_F(PwDialog, LongListPagesAndScrolls)
{
    int16_t cur = 0;
    Keys("PgDn PgDn Down \"a1\" Esc");
    EXPECT_EQ(pw_select(2, 1, 21, 78, "Frame", LongList, &cur), 27);
    // Two pages of 21 rows and one line down: 21 + 21 + 1 = 43. The typed "a1" moves nothing,
    // because LongList offers no hot keys.
    EXPECT_EQ(cur, 43);
    Keys("End wait:1 Esc");
    cur = 0;
    EXPECT_EQ(pw_select(2, 1, 21, 78, "Frame", LongList, &cur), 27);
    EXPECT_EQ(cur, 999);
}

// ---- line input ------------------------------------------------------------------

struct InputCase {
    const char* name;
    const char* old;
    const char* keys;
    const char* allowed;
    int maxlen;
    int mode;
    int expectReturn;
    const char* expectText;
};

TEST_F(PwDialog, InputEditsTheText)
{
    const InputCase cases[] = {
        {"mode 7: first key replaces", "pktcapt.dmp", "\"Trace.Dmp\" Enter", nullptr, 79, 7, 13,
         "Trace.Dmp"},
        {"mode 3: first key replaces", "00:11:22:33:44:55", "\"ff\" Enter", nullptr, 17, 3, 13,
         "ff"},
        {"moving first keeps the old text", "100", "End \"0\" Enter", nullptr, 9, 7, 13, "1000"},
        {"other modes append", "abc", "\"d\" Enter", nullptr, 9, 0, 13, "abcd"},
        {"only allowed characters", "5", "\"1x2-3\" Enter", "0123456789", 9, 7, 13, "123"},
        {"at most maxlen characters", "", "\"123456789012\" Enter", "0123456789", 9, 7, 13,
         "123456789"},
        {"Esc restores the old text", "1514", "\"99\" Esc", "0123456789", 9, 7, 27, "1514"},
        {"Esc keeps a text longer than maxlen", "123456", "\"9\" Esc", "0123456789", 3, 7, 27,
         "123456"},
        {"Esc after editing keys", "abc", "Bksp Bksp Esc", nullptr, 9, 3, 27, "abc"},
        {"Bksp, Home, Del", "abcd", "Bksp Home Del Enter", nullptr, 9, 3, 13, "bc"},
        {"Left and insert", "ac", "Left \"b\" Enter", nullptr, 9, 3, 13, "abc"},
        {"Ins switches to overwrite", "abc", "Home Ins \"X\" Enter", nullptr, 9, 0, 13, "Xbc"},
        {"code page 437 characters", "", "\"µs\" Enter", nullptr, 9, 7, 13, "\xE6s"},
    };
    PW_WIN w = pw_open(10, 12, 1, 52, "Field", 0, 5);
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        char text[100];
        // A fresh copy for each case, as pw_input edits the text in place. The buffer of 100 has
        // room for the largest maxlen in the table, 79, and its terminator.
        std::strcpy(text, c.old);
        Keys(c.keys);
        EXPECT_EQ(pw_input(w, 0, 1, "", 0, 1, 50, text, c.maxlen, c.allowed, c.mode),
                  c.expectReturn);
        EXPECT_STREQ(text, c.expectText);
        // The window starts at column 12 and the field at its column 1, hence screen column 13.
        // The text is held in code page 437 but the screen is compared as UTF-8, so the byte E6 is
        // expected as "µ"; strlen still counts it as one column.
        EXPECT_EQ(At(10, 13, static_cast<int>(std::strlen(c.expectText))),
                  c.expectText[0] == '\xE6' ? "µs" : c.expectText);
    }
    pw_close(w);
}

TEST_F(PwDialog, InputScrollsALongTextInANarrowField)
{
    PW_WIN w = pw_open(10, 12, 1, 20, "Field", 0, 5);
    char text[300] = "";
    Keys("\"abcdefghijklmnopqrstuvwxyz\" Enter");
    EXPECT_EQ(pw_input(w, 0, 0, "Mask:", 0, 6, 10, text, 260, nullptr, 7), 13);
    EXPECT_STREQ(text, "abcdefghijklmnopqrstuvwxyz");
    // Five characters of "Mask:", a blank, then the field at column 6 with its 10 visible
    // characters: 16 columns in all.
    EXPECT_EQ(At(10, 12, 16), "Mask: abcdefghij");  // shown from the start once done
    pw_close(w);
}

// ---- questions and message boxes ----------------------------------------------------

TEST_F(PwDialog, QuestionTakesOneOfItsAnswers)
{
    struct {
        const char* keys;
        int expect;
    } cases[] = {{"\"7\"", '7'}, {"\"x\" \"3\"", '3'}, {"Enter", '0'}, {"Esc", 27}};
    // A key that isn't among the answers, like x, is passed over and the question waits on. Enter
    // gives '0' here, and Esc gives 27 although it isn't in the list of answers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Keys(c.keys);
        EXPECT_EQ(pw_question("Enter filter number", "0123456789", 5), c.expect);
    }
    Keys("\"n\"");
    EXPECT_EQ(pw_question("Exit?", "YN", 3), 'N');  // compared without regard to case
}

bool g_boxSeen = false;
int16_t LookForWarning()
{
    // Title and text must be on screen in the same turn, so neither can be matched by something
    // left from before.
    if (PwTest::ScreenHas("Warning") && PwTest::ScreenHas("Filter number out of range"))
        g_boxSeen = true;
    return 0;
}

TEST_F(PwDialog, MessageBoxWaitsForOneKey)
{
    pwl_kbwait(LookForWarning);
    // Two keys are fed on purpose: the box should take "a" and leave "b" for the pw_getkey below.
    Keys("wait:10 \"a\" \"b\"");
    pw_warning("Filter number out of range");
    EXPECT_TRUE(g_boxSeen);
    EXPECT_FALSE(ScreenHas("Warning"));
    EXPECT_EQ(pw_getkey(), 'b');  // the box took exactly one key
    Keys("Esc");
    pw_error("Can't open data file '%s'", "x.dmp");
    EXPECT_FALSE(ScreenHas("Error"));
    pwl_kbwait(nullptr);
}

// ---- the file list ---------------------------------------------------------------------

class PwFileSelect : public PwTest {
protected:
    void SetUp() override
    {
        PwTest::SetUp();
        ASSERT_FALSE(scratch_.path().empty());
        dir_ = scratch_.path();
        for (const char* n : {"b.dmp", "A.DMP", "c.txt", "d.Dmp"})
            std::ofstream(dir_ + "/" + n) << "x";
        mkdir((dir_ + "/sub.dmp").c_str(), 0700);
    }
    // Under /tmp whatever TMPDIR says: the file list's window shows the path.
    const ScratchDir scratch_{"pw_files", "/tmp"};
    std::string dir_;
};

TEST_F(PwFileSelect, ChoosesFromSortedNamesMatchedWithoutCase)
{
    char path[PW_PATH_MAX] = "unchanged";
    int16_t index = 0;
    std::string mask = dir_ + "/*.DMP";
    // The mask matches A.DMP, b.dmp and d.Dmp in that order, so one Down from index 0 chooses
    // b.dmp. index is read as the starting entry and written back as the chosen one.
    Keys("Down Enter");
    EXPECT_EQ(pw_fileselect(14, 58, 7, 128, &index, mask.c_str(), path), 0);
    EXPECT_EQ(std::string(path), dir_ + "/b.dmp");
    EXPECT_EQ(index, 1);
    // The list opens again where it was left; End reaches the last of the names.
    Keys("End Enter");
    EXPECT_EQ(pw_fileselect(14, 58, 7, 128, &index, mask.c_str(), path), 0);
    EXPECT_EQ(std::string(path), dir_ + "/d.Dmp");
    EXPECT_EQ(index, 2);
}

// A numbered series of files lists in the order of its numbers.
TEST_F(PwFileSelect, ASeriesOfFilesListsInOrderOfItsNumbers)
{
    for (const char* n : {"cap-100000.dmp", "cap-99999.dmp", "cap-00002.dmp", "cap-10.dmp"})
        std::ofstream(dir_ + "/" + n) << "x";
    char path[PW_PATH_MAX] = "";
    const std::string mask = dir_ + "/cap-*.dmp";
    // Compared as plain text, cap-100000 would come before cap-99999; by number, 99999 comes
    // first.
    const char* const order[] = {"cap-00002.dmp", "cap-10.dmp", "cap-99999.dmp", "cap-100000.dmp"};
    // Only the chosen path is given back, so the list is opened once for each position, with k
    // times Down before Enter, to learn the whole order.
    for (int k = 0; k < 4; k++) {
        int16_t index = 0;
        std::string keys;
        for (int d = 0; d < k; d++) keys += "Down ";
        Keys((keys + "Enter").c_str());
        EXPECT_EQ(pw_fileselect(14, 58, 7, 128, &index, mask.c_str(), path), 0);
        EXPECT_EQ(std::string(path), dir_ + "/" + order[k]);
    }
}

TEST_F(PwFileSelect, AtMostMaxnamesNames)
{
    char path[PW_PATH_MAX] = "";
    int16_t index = 0;
    std::string mask = dir_ + "/*.dmp";
    Keys("End Enter");
    // With a limit of 2 the list holds A.DMP and b.dmp, so End stops at b.dmp and not at d.Dmp.
    EXPECT_EQ(pw_fileselect(14, 58, 7, 2, &index, mask.c_str(), path), 0);
    EXPECT_EQ(std::string(path), dir_ + "/b.dmp");
}

bool g_noFilesSeen = false;
// Passed in a global because a wait function takes no arguments.
std::string g_noFilesText;
int16_t LookForNoFiles()
{
    if (PwTest::ScreenHas(g_noFilesText)) g_noFilesSeen = true;
    return 0;
}

TEST_F(PwFileSelect, EscAndNoMatchLeaveThePathAlone)
{
    char path[PW_PATH_MAX] = "unchanged";
    int16_t index = 0;
    std::string mask = dir_ + "/*.DMP";
    Keys("Down Esc");
    EXPECT_NE(pw_fileselect(14, 58, 7, 128, &index, mask.c_str(), path), 0);
    EXPECT_STREQ(path, "unchanged");

    std::string none = dir_ + "/*.FIL";
    g_noFilesText = "No files found matching the mask '" + none + "'";
    g_noFilesSeen = false;
    pwl_kbwait(LookForNoFiles);
    // This Enter answers the message about the missing files; there is no list to choose from.
    Keys("wait:10 Enter");
    EXPECT_NE(pw_fileselect(14, 58, 7, 128, &index, none.c_str(), path), 0);
    EXPECT_TRUE(g_noFilesSeen);
    EXPECT_STREQ(path, "unchanged");
    pwl_kbwait(nullptr);
}

}  // namespace

namespace {

int g_turns = 0;
int16_t CountTurns()
{
    ++g_turns;
    return 0;
}

int16_t TwoEntries(PW_WIN w, int16_t op, int16_t index)
{
    if (op == PWS_DRAW) pw_puts(w, index ? "two" : "one");
    return op == PWS_COUNT ? 2 : index;
}

// Every dialog keeps the caller's work going while it waits for its key.
TEST_F(PwDialog, EveryDialogRunsTheWaitFunction)
{
    pwl_kbwait(CountTurns);
    // The lambdas capture nothing, so they convert to plain function pointers and one loop can run
    // each dialog.
    struct Dialog {
        const char* name;
        void (*run)();
    };
    const Dialog dialogs[] = {
        {"menu", [] { pw_menu(8, 12, 0, 0, "M", g_items, nullptr, nullptr); }},
        {"list", [] { pw_select(8, 12, 0, 0, "L", TwoEntries, nullptr); }},
        {"input",
         [] {
             char text[10] = "x";
             PW_WIN w = pw_open(10, 12, 1, 20, "I", 0, 5);
             pw_input(w, 0, 0, "", 0, 1, 18, text, 9, nullptr, 7);
             pw_close(w);
         }},
        {"question", [] { pw_question("Sure?", "YN", 5); }},
        {"warning", [] { pw_warning("w"); }},
        {"error", [] { pw_error("e"); }},
        {"file list",
         [] {
             char path[PW_PATH_MAX];
             int16_t index = 0;
             pw_fileselect(14, 58, 7, 128, &index, "/*", path);
         }},
        {"key", [] { pw_getkey(); }},
    };
    for (const Dialog& d : dialogs) {
        SCOPED_TRACE(d.name);
        // Counted anew for each dialog, so the turns of one can't hide that another has none.
        g_turns = 0;
        // Esc ends each of these dialogs, and the wait before it leaves time for turns to be
        // counted.
        Keys("wait:20 Esc");
        d.run();
        EXPECT_GT(g_turns, 0);
    }
    pwl_kbwait(nullptr);
}

}  // namespace

// ---- lists of any length -------------------------------------------------------

namespace {

// 32 bits, because the counts and indexes used here go well beyond 32767, the limit of the int16_t
// lists above.
int32_t LongCount = 0;
int32_t KeysSeen = 0;
// Adds five entries in one turn and returns 1; at 100005 it stops growing and returns 0. Starting
// from 100000 it therefore grows just once.
int16_t Grow()
{
    if (LongCount >= 100005) return 0;
    LongCount += 5;
    return 1;
}

int32_t Endless(PW_WIN w, int16_t op, int32_t index, int key)
{
    switch (op) {
        case PWS_COUNT:
            return LongCount;
        case PWS_DRAW:
            pw_printf(w, "entry %d", int(index));
            return index;
        case PWS_KEY:
            // Any other key is handed back to the list, so q changes nothing in the test and Esc
            // still closes it.
            if (key != 'j') return PWL_NOTMINE;
            KeysSeen++;
            return 70000;  // the owner's key jumps
        default:
            return index;
    }
}

}  // namespace

TEST_F(PwDialog, ListOfAnyLengthTakesOwnerKeysAndFollowsNewEntries)
{
    LongCount = 100000;
    KeysSeen = 0;
    int32_t cur = 0;
    Keys("End wait:1 \"j\" \"q\" wait:1 Esc");
    EXPECT_EQ(pw_list(2, 1, 21, 78, "Frame", Endless, &cur), 27);
    EXPECT_EQ(cur, 70000);
    EXPECT_EQ(KeysSeen, 1);
    // Entries that come while the list waits: on the last entry, it follows them.
    PwWaitFn old = pwl_kbwait(Grow);
    // End goes to entry 99999. When Grow then raises the count to 100005, the current entry moves
    // along to the new last one, 100004.
    Keys("End wait:300 Esc");
    EXPECT_EQ(pw_list(2, 1, 21, 78, "Frame", Endless, &cur), 27);
    // Puts back the wait function that was installed before, as returned by pwl_kbwait.
    pwl_kbwait(old);
    EXPECT_EQ(LongCount, 100005);
    EXPECT_EQ(cur, 100004);
}

TEST_F(PwFileSelect, SeveralPatternsSeparatedBySemicolons)
{
    char path[PW_PATH_MAX] = "";
    int16_t index = 0;
    std::ofstream(dir_ + "/e.pcap") << "x";
    // The second pattern names no folder and is looked up in that of the first. The matches form
    // one sorted list, c.txt before e.pcap, whatever the order of the patterns, so one Down
    // reaches e.pcap.
    const std::string mask = dir_ + "/*.PCAP;*.txt";
    Keys("Down Enter");
    EXPECT_EQ(pw_fileselect(14, 58, 7, 128, &index, mask.c_str(), path), 0);
    EXPECT_EQ(std::string(path), dir_ + "/e.pcap");
}

// Nobody at the screen: without keys the kit neither waits in a box nor ends
// the run for want of keys (KitKeysRanOut would end the test), and a key
// wait goes on until its wait function has an event.
namespace {

int16_t TurnsLeft = 0;
int16_t CountDown()
{
    return --TurnsLeft == 0 ? 1 : 0;
}

}  // namespace

TEST(PwNoScreen, BoxesDoNotWaitAndKeysNeverRunOut)
{
    char a0[] = "pw_test";
    char* argv[] = {a0, nullptr};
    ASSERT_EQ(pw_options(1, argv), 1);
    pw_noscreen();
    ASSERT_EQ(pw_init("pw_test", KitKeysRanOut), 0);
    EXPECT_TRUE(pw_headless());
    EXPECT_TRUE(pw_unattended());
    pw_error("Can't write dump file %s", "x.dmp");
    pw_warning("no key needed");
    EXPECT_EQ(pwl_kbhit(), 0);
    TurnsLeft = 5;
    PwWaitFn old = pwl_kbwait(CountDown);
    EXPECT_EQ(pw_getkey(), 0);
    pwl_kbwait(old);
    EXPECT_EQ(TurnsLeft, 0);
    pw_quit();
    // The next command line states the kit's options anew.
    ASSERT_EQ(pw_options(1, argv), 1);
    EXPECT_FALSE(pw_unattended());
}
