// Window kit layout on screens of other sizes than the 80x25 layout: windows
// reaching the layout's bottom or right edge grow (sharing the room with their
// neighbours), boxes stay centred, lists page by their real height, and a
// resize lays the screen out again.
#include <string>
#include <vector>

#include "tests/pw/pw_fixture.h"

namespace {

struct Size {
    int cols, rows;
};

int Rows(PW_WIN w)
{
    int rows = 0;
    pw_inner(w, &rows, nullptr);
    return rows;
}

int Cols(PW_WIN w)
{
    int cols = 0;
    pw_inner(w, nullptr, &cols);
    return cols;
}

class PwLayout : public ::testing::TestWithParam<Size> {
protected:
    void SetUp() override { Start(GetParam()); }
    void TearDown() override { pw_quit(); }

public:
    static void Start(Size s)
    {
        std::string size = std::to_string(s.cols) + "x" + std::to_string(s.rows);
        char a0[] = "pw_test";
        char a1[] = "--pw-headless";
        char a2[] = "--pw-size";
        char* argv[] = {a0, a1, a2, size.data(), nullptr};
        ASSERT_EQ(pw_options(4, argv), 1);
        ASSERT_EQ(pw_init("pw_test", KitKeysRanOut), 0);
    }
    // Screen line row as shown, UTF-8 (a wide screen takes 3 bytes a cell).
    static std::string Line(int row)
    {
        char buf[4096];
        pwl_screen_text(row, buf, sizeof buf);
        return buf;
    }
    // The screen character at (row, col), UTF-8.
    static std::string At(int row, int col)
    {
        const std::string line = Line(row);
        int column = -1;
        for (size_t i = 0; i < line.size(); ++i) {
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && ++column == col) {
                size_t n = 1;
                while (i + n < line.size() &&
                       (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80)
                    ++n;
                return line.substr(i, n);
            }
        }
        return "";
    }
    static bool ScreenHas(const std::string& text)
    {
        int rows = 0;
        pwl_screen_size(&rows, nullptr);
        for (int r = 0; r < rows; ++r) {
            if (Line(r).find(text) != std::string::npos) return true;
        }
        return false;
    }
    static void Keys(const char* script) { ASSERT_EQ(pwl_feedkeys(script), 0); }
};

// The capture's layout: two status windows side by side over a window that
// reaches the bottom and the right edge, and a dialog in the middle.
TEST_P(PwLayout, WindowsAtTheLayoutsEdgesUseTheScreen)
{
    const Size s = GetParam();
    int rows = 0, cols = 0;
    pwl_screen_size(&rows, &cols);
    ASSERT_EQ(rows, s.rows);
    ASSERT_EQ(cols, s.cols);
    // At 24 rows the title line gives its row: everything moves up one.
    const int up = s.rows == 24 ? 1 : 0;
    const int extraR = s.rows > 25 ? s.rows - 25 : 0, extraC = s.cols - 80;

    pw_header("Title line");
    PW_WIN left = pw_open(2, 1, 10, 41, "Left", PWF_STATUS, 1);
    PW_WIN right = pw_open(2, 44, 10, 35, "Right", PWF_STATUS, 5);
    PW_WIN bottom = pw_open(14, 1, 9, 78, "Bottom", PWF_STATUS, 1);
    PW_WIN dialog = pw_open(10, 12, 1, 52, "Dialog", 0, 5);
    pw_shade(dialog);
    ASSERT_TRUE(left && right && bottom && dialog);

    EXPECT_EQ(ScreenHas("Title line"), up == 0);
    // The upper windows share the extra rows with the bottom one, and the two
    // upper ones share the extra columns.
    EXPECT_EQ(Rows(left), 10 + extraR / 2);
    EXPECT_EQ(Cols(left), 41 + extraC / 2);
    EXPECT_EQ(Rows(right), 10 + extraR / 2);
    EXPECT_EQ(Cols(right), 35 + extraC - extraC / 2);
    EXPECT_EQ(Rows(bottom), 9 + extraR - extraR / 2);
    EXPECT_EQ(Cols(bottom), 78 + extraC);
    EXPECT_EQ(Rows(dialog), 1);
    EXPECT_EQ(Cols(dialog), 52);

    // Corners on the screen: the bottom window ends just above the key-help
    // line, at the right edge; the right window's left edge moved.
    const int lastRow = s.rows - 2;
    EXPECT_EQ(At(lastRow, 0), "╘");
    EXPECT_EQ(At(lastRow, s.cols - 1), "╛");
    EXPECT_EQ(At(1 - up, 43 + extraC / 2), "╒");
    EXPECT_EQ(At(1 - up, s.cols - 1), "╕");
    EXPECT_EQ(At(12 + extraR / 2 - up, 0), "╘");
    EXPECT_EQ(At(13 + extraR / 2 - up, 0), "╒");
    // The dialog stays where its owner put it.
    EXPECT_EQ(At(9 - up, 11), "╒");
    EXPECT_NE(Line(s.rows - 1).find("F1=Help"), std::string::npos);
}

// A kit box is centred on the screen, and the key-help line is the last one.
int g_boxTop, g_boxLeft;
bool g_boxSeen;
int16_t LookAtBox()
{
    g_boxSeen = g_boxSeen || (PwLayout::At(g_boxTop, g_boxLeft) == "╒" &&
                              PwLayout::Line(g_boxTop + 1).find("0123456789") != std::string::npos);
    return 0;
}

TEST_P(PwLayout, BoxesStayCentred)
{
    const Size s = GetParam();
    // One row of 12 inner columns, centred on the grid of at least 25 rows.
    const int grid = s.rows < 25 ? 25 : s.rows;
    g_boxTop = (grid - 3) / 2 - (s.rows == 24 ? 1 : 0);
    g_boxLeft = (s.cols - 14) / 2;
    g_boxSeen = false;
    pwl_kbwait(LookAtBox);
    Keys("wait:20 Enter");
    pw_warning("0123456789");
    pwl_kbwait(nullptr);
    EXPECT_TRUE(g_boxSeen);
}

// The text rows of the box whose top frame line holds " Error ", as they
// stand between its frame lines, and whether its top corners were both seen;
// read at every turn of the wait, so they are what the box last showed.
std::vector<std::string> g_boxText;
bool g_boxWhole;
int16_t ReadErrorBox()
{
    int rows = 0;
    pwl_screen_size(&rows, nullptr);
    int top = 0;
    while (top < rows && PwLayout::Line(top).find(" Error ") == std::string::npos) ++top;
    if (top == rows) return 0;
    g_boxText.clear();
    const std::string frame = PwLayout::Line(top);
    g_boxWhole = frame.find("╒") != std::string::npos && frame.find("╕") != std::string::npos;
    for (int r = top + 1; r < rows && PwLayout::Line(r).find("╘") == std::string::npos; ++r) {
        const std::string l = PwLayout::Line(r);
        const size_t left = l.find("│"), right = l.rfind("│");
        if (left == std::string::npos || right == left) break;
        std::string t = l.substr(left + 3, right - left - 3);
        t.erase(t.find_last_not_of(' ') + 1);
        g_boxText.push_back(t.empty() ? t : t.substr(1));  // the blank inside the frame
    }
    return 0;
}

// A message box breaks a line too long for the screen between words, and a
// path longer than a line after one of its '/'; it is as wide as its text
// needs, up to the screen's width less a margin, also after the screen
// changed its size under it.
TEST(PwMessageBox, LongLinesBreakBetweenWords)
{
    const std::string shortPath = "/tmp/kestrova/nonexistent/capture.dmp";
    const std::string longPath =
        "/tmp/kestrova/captures/of/the/night/shift/in/the/second/building/on/the/left/hand/"
        "side/capture.dmp";
    const std::string cantWrite = "Can't write dump file ";
    const std::string noSuch = ": No such file or directory";
    const std::string x100(100, 'x');
    struct Case {
        Size size;
        std::string text;
        std::vector<std::string> lines;
        const char* resize = "";  // the screen's size while the box is open
    } cases[] = {
        {{80, 24},
         cantWrite + shortPath + noSuch,
         {cantWrite + shortPath + ": No such", "file or directory"}},
        {{132, 40}, cantWrite + shortPath + noSuch, {cantWrite + shortPath + noSuch}},
        {{80, 25},
         cantWrite + longPath + noSuch,
         {"Can't write dump file /tmp/kestrova/captures/of/the/night/shift/in/the/",
          "second/building/on/the/left/hand/side/capture.dmp: No such file or", "directory"}},
        // The first line ends exactly at the limit of 124 characters.
        {{132, 40},
         cantWrite + longPath + noSuch,
         {cantWrite + longPath + ": No", "such file or directory"}},
        // A word longer than a line and without a '/' is cut.
        {{80, 25}, "Bad name " + x100, {"Bad name", x100.substr(0, 72), x100.substr(72)}},
        // Lines that fit stay as they are, blanks and empty lines too.
        {{80, 25}, "one\n\n  two  three", {"one", "", "  two  three"}},
        // Opened on a wide screen that then narrows or widens.
        {{132, 40},
         cantWrite + shortPath + noSuch,
         {cantWrite + shortPath + ": No such", "file or directory"},
         "resize:80x24"},
        {{80, 25},
         cantWrite + longPath + noSuch,
         {cantWrite + longPath + ": No", "such file or directory"},
         "resize:132x40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.cols) + "x" + std::to_string(c.size.rows) + " " +
                     c.resize + ": " + c.text);
        PwLayout::Start(c.size);
        g_boxText.clear();
        g_boxWhole = false;
        pwl_kbwait(ReadErrorBox);
        PwLayout::Keys((std::string("wait:20 ") + c.resize + " wait:20 Enter").c_str());
        pw_error("%s", c.text.c_str());
        pwl_kbwait(nullptr);
        pw_quit();
        EXPECT_TRUE(g_boxWhole);
        EXPECT_EQ(g_boxText, c.lines);
    }
}

int16_t Numbers(PW_WIN w, int16_t op, int16_t index)
{
    if (op == PWS_DRAW) pw_printf(w, "%05d frame", index + 1);
    if (op == PWS_COUNT) return 1000;
    if (op == PWS_OPEN) pw_printfat(w, Rows(w), 1, "[%d rows]", Rows(w));
    return index;
}

// A list reaching the layout's bottom shows as many entries as the screen
// has rows for, and pages by that many.
TEST_P(PwLayout, ListsPageByTheirRealHeight)
{
    const Size s = GetParam();
    const int shown = 21 + (s.rows > 25 ? s.rows - 25 : 0);
    // Five digits with a leading zero: 10000 + n with its 1 made a 0.
    std::string last = std::to_string(10000 + shown), first2 = std::to_string(10000 + shown + 1);
    last[0] = first2[0] = '0';
    Keys(("until:\"" + last + " frame\" PgDn until:\"" + first2 + " frame\" Esc").c_str());
    int16_t cur = 0;
    EXPECT_EQ(pw_select(2, 1, 21, 78, "Frame", Numbers, &cur), 27);
    EXPECT_EQ(cur, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PwLayout, ::testing::Values(Size{80, 24}, Size{80, 25}, Size{120, 40}, Size{200, 60}),
    [](const auto& info) {
        return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
    });

using PwResize = PwTest;

// A resize while a list is open: the window follows the screen, the list
// pages by its new height and its callback writes its frame again.
TEST_F(PwResize, AResizeLaysTheScreenOutAgain)
{
    Keys(
        "until:\"[21 rows]\" resize:120x40 until:\"[36 rows]\" until:\"00036 frame\" PgDn "
        "until:\"00037 frame\" resize:80x24 until:\"[21 rows]\" Esc");
    int16_t cur = 0;
    EXPECT_EQ(pw_select(2, 1, 21, 78, "Frame", Numbers, &cur), 27);
    EXPECT_EQ(cur, 36);
    int rows = 0, cols = 0;
    pwl_screen_size(&rows, &cols);
    EXPECT_EQ(rows, 24);
    EXPECT_EQ(cols, 80);
}

}  // namespace
