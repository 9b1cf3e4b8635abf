// Window kit output: frames, the cursor, scrolling, frame lines and code page 437.
#include "tests/pw/pw_fixture.h"

namespace {

using PwScreen = PwTest;

TEST_F(PwScreen, WindowHasFrameTitleAndInnerOrigin)
{
    // Row 3, column 5 is the inner origin, not the frame's corner. With 2 rows of 10 columns the
    // frame takes rows 2 to 5 and columns 4 to 15, which is why lines are read as 12 cells from
    // column 4.
    PW_WIN w = pw_open(3, 5, 2, 10, "Box", 0, 1);
    ASSERT_NE(w, nullptr);
    pw_putsat(w, 0, 0, "abc");
    EXPECT_EQ(At(2, 4, 12), "╒══ Box ═══╕");
    EXPECT_EQ(At(3, 4, 12), "│abc       │");
    EXPECT_EQ(At(5, 4, 12), "╘══════════╛");
    pw_close(w);
    EXPECT_EQ(At(3, 4, 12), std::string(12, ' '));
}

TEST_F(PwScreen, OpenRefusesWindowsThatDoNotFit)
{
    // In turn: a frame above row 0, a bottom line on row 25 (21 + 4), a right line in column 80
    // (70 + 10), and no inner rows. The 21 by 78 window below is accepted with its frame on rows 1
    // to 23 and columns 0 to 79.
    EXPECT_EQ(pw_open(0, 5, 2, 10, "", 0, 1), nullptr);
    EXPECT_EQ(pw_open(21, 5, 4, 10, "", 0, 1), nullptr);
    EXPECT_EQ(pw_open(3, 70, 2, 10, "", 0, 1), nullptr);
    EXPECT_EQ(pw_open(3, 5, 0, 10, "", 0, 1), nullptr);
    PW_WIN w = pw_open(2, 1, 21, 78, "Frame", 0, 7);
    EXPECT_NE(w, nullptr);
    pw_close(w);
}

TEST_F(PwScreen, RowMinusOneAndRowHeightWriteIntoTheFrame)
{
    PW_WIN w = pw_open(2, 1, 3, 20, "Hidden title", PWF_STATUS, 1);
    // A header as wide as the window covers its title.
    pw_putsat(w, -1, 0,
              "\xCD\xCD"
              "Source\xD1\xCD"
              "Dest\xCD\xCD\xCD\xCD\xCD\xCD");
    pw_putsat(w, 3, 0, "bottom");
    pw_putsat(w, 3, 18, "ENDX");  // column 20 is the right corner: reached, not beyond
    EXPECT_EQ(At(1, 0, 22), "╒══Source╤═Dest══════╕");
    EXPECT_EQ(At(5, 0, 22), "╘bottom════════════END");
    // Inner column 18 is screen column 19, so END takes 19 to 21 and the X would have landed here,
    // outside the window.
    EXPECT_EQ(At(5, 22, 1), " ");
    pw_putcat(w, 1, -1, '<');
    EXPECT_EQ(At(3, 0, 1), "<");
    pw_close(w);
}

TEST_F(PwScreen, OutputFollowsTheCursorAndIsCutAtTheInnerEdge)
{
    PW_WIN w = pw_open(2, 1, 3, 10, "", 0, 1);
    pw_puts(w, "one");
    // The newline moves to the start of row 1, and what passes the tenth column there is dropped
    // instead of wrapping, so the right frame line stays whole.
    pw_puts(w, " two\nthree is too long for it");
    pw_printfat(w, 2, 4, "%d", 42);
    pw_putcat(w, 2, 0, 'x');
    pw_puts(w, "y");  // continues after the character just written
    EXPECT_EQ(At(2, 1, 10), "one two   ");
    EXPECT_EQ(At(3, 1, 10), "three is t");
    EXPECT_EQ(At(4, 1, 10), "xy  42    ");
    EXPECT_EQ(At(3, 11, 1), "│");
    pw_close(w);
}

TEST_F(PwScreen, PrintfScrollsUpAtTheBottom)
{
    PW_WIN w = pw_open(2, 1, 3, 20, "Log", 0, 5);
    // The newline after the third line already scrolls, so the row below the newest text is left
    // blank: after five lines, rows 0 and 1 hold 4 and 5.
    for (int i = 1; i <= 5; ++i) pw_printf(w, "%d: %d: %s\n", 5, i, "line");
    EXPECT_EQ(At(2, 1, 12), "5: 4: line  ");
    EXPECT_EQ(At(3, 1, 12), "5: 5: line  ");
    EXPECT_EQ(At(4, 1, 12), std::string(12, ' '));
    pw_printf(w, "last");
    EXPECT_EQ(At(4, 1, 4), "last");
    // Without a final newline the text stays on the bottom line.
    EXPECT_EQ(At(2, 1, 10), "5: 4: line");
    pw_close(w);
}

TEST_F(PwScreen, VscrollAndClsMoveAndClearTheInnerArea)
{
    PW_WIN w = pw_open(2, 1, 3, 6, "", 0, 7);
    pw_putsat(w, 0, 0, "aaaaaa");
    pw_putsat(w, 1, 0, "bbbbbb");
    pw_putsat(w, 2, 0, "cccccc");
    pw_vscroll(w, 0, 0, 0, 0, 1);
    EXPECT_EQ(At(2, 1, 6), "bbbbbb");
    EXPECT_EQ(At(3, 1, 6), "cccccc");
    EXPECT_EQ(At(4, 1, 6), "      ");
    pw_vscroll(w, 0, 0, 0, 0, -1);
    EXPECT_EQ(At(2, 1, 6), "      ");
    EXPECT_EQ(At(3, 1, 6), "bbbbbb");
    // Takes rows 0 and 1 of columns 2 and 3: the bb of row 1 moves up to row 0 and leaves a gap
    // behind, while the columns on either side stay put.
    pw_vscroll(w, 0, 2, 2, 2, 1);  // a part of the area only
    EXPECT_EQ(At(2, 1, 6), "  bb  ");
    EXPECT_EQ(At(3, 1, 6), "bb  bb");
    pw_cls(w);
    pw_puts(w, "top");
    EXPECT_EQ(At(2, 1, 6), "top   ");
    EXPECT_EQ(At(3, 1, 6), "      ");
    pw_close(w);
}

TEST_F(PwScreen, CodePage437BytesAreDrawnAsUnicode)
{
    PW_WIN w = pw_open(2, 1, 1, 10, "", 0, 1);
    pw_puts(w, "\xE6S \xF9\xFE\xC4\xB0\x81");
    EXPECT_EQ(At(2, 1, 8), "µS ∙■─░ü");
    pw_close(w);
}

TEST_F(PwScreen, HeaderBlockAndKeyHelpLine)
{
    pw_block(pw_win(2), -1, -1, 1, 80, 2);
    pw_header("The Kestrova \xFE Monitor");
    EXPECT_EQ(At(0, 29, 22), "The Kestrova ■ Monitor");
    EXPECT_NE(Line(24).find("F1=Help"), std::string::npos);
    PW_WIN w = pw_open(4, 4, 3, 30, "Info", 0, 7);
    pw_keyinfo(w, "F1= Help  F9=Keys  Esc=Exit", "Cursor keys=Browse");
    // The first text starts at column 1. The second is set to the right: its 18 characters from
    // column 61 end at column 78.
    EXPECT_EQ(At(24, 1, 27), "F1= Help  F9=Keys  Esc=Exit");
    EXPECT_EQ(At(24, 61, 18), "Cursor keys=Browse");
    // A status window never takes the key-help line.
    PW_WIN s = pw_open(10, 4, 3, 30, "Status", PWF_STATUS, 1);
    EXPECT_EQ(At(24, 61, 18), "Cursor keys=Browse");
    pw_close(s);
    pw_keyinfo(w, nullptr, nullptr);
    EXPECT_EQ(At(24, 61, 18), std::string(18, ' '));
    pw_close(w);
}

TEST_F(PwScreen, LaterWindowsCoverEarlierOnes)
{
    PW_WIN a = pw_open(2, 1, 3, 10, "", 0, 1);
    pw_putsat(a, 0, 0, "underneath");
    PW_WIN b = pw_open(2, 5, 3, 10, "", 0, 1);
    pw_putsat(b, 0, 0, "on top");
    EXPECT_EQ(At(2, 1, 15), "und│on top    │");
    pw_close(b);
    EXPECT_EQ(At(2, 1, 10), "underneath");
    pw_close(a);
}

TEST_F(PwScreen, WaitBoxNestsAndGoes)
{
    pw_waiton();
    pw_waiton();
    EXPECT_TRUE(ScreenHas("Please wait"));
    // The calls are counted, so the first off of two leaves the box up.
    pw_waitoff();
    EXPECT_TRUE(ScreenHas("Please wait"));
    pw_waitoff();
    EXPECT_FALSE(ScreenHas("Please wait"));
    pw_waitoff();  // one too many does no harm
}

}  // namespace
