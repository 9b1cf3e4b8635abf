// Window kit keys: the key script language, the wait function, global keys,
// options and the ways the kit ends the program.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pw/pw_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

using PwKeys = PwTest;

TEST_F(PwKeys, ScriptKeyNamesGiveTheirCodes)
{
    // Keys without a character of their own come back as a scan code in the high byte over a zero
    // low byte, so Up is 0x4800. Ctrl with a letter gives the letter's place in the alphabet, C-R
    // being 18. The two bytes C2 B5 are one micro sign and give one key, 0xE6, its code page 437
    // value.
    Keys(
        "Esc Enter Tab S-Tab Bksp Up Down Left Right Home End PgUp PgDn Ins Del\n"
        "F2 F10 C-F1 C-F3 C-F10 C-Left C-Right C-A C-R C-Z\n"
        "\"a \\\"b\\\\\" # a comment to the end of the line\n"
        "\"\xC2\xB5\"");
    const std::vector<int> expect = {
        27,     13,     9,      0x0F00, 8,      0x4800, 0x5000, 0x4B00, 0x4D00, 0x4700, 0x4F00,
        0x4900, 0x5100, 0x5200, 0x5300, 0x3C00, 0x4400, 0x5E00, 0x6000, 0x6700, 0x7300, 0x7400,
        1,      18,     26,     'a',    ' ',    '"',    'b',    '\\',   0xE6,
    };
    for (int code : expect) EXPECT_EQ(pw_getkey(), code);
}

// A caller of pw_getkey sees the wheel as Up and Down (the data windows
// scroll by it) and no clicks; a resize is the kit's own business.
TEST_F(PwKeys, MouseEventsComeAsTheKeysTheyStandFor)
{
    // The clicks and the resize stand between real keys on purpose: if one of them came back as a
    // key, the next comparison would be off by one.
    Keys("wheel:up click:3,4 wheel:down dclick:5,6 resize:100x30 \"z\"");
    EXPECT_EQ(pw_getkey(), PWK_UP);
    EXPECT_EQ(pw_getkey(), PWK_DOWN);
    EXPECT_EQ(pw_getkey(), 'z');
}

TEST_F(PwKeys, BadScriptsAreRefused)
{
    // Each entry must be refused by itself. The three bytes E2 82 AC are well-formed UTF-8 for the
    // euro sign, but code page 437 has no such character. The overlong E0 80 B5 would decode to
    // 0x35, a plain '5', if its length were not checked.
    for (const char* bad :
         {"Foo", "wait:", "wait:x", "until:\"never", "until:\"x\":y", "F11", "\"unclosed",
          "until:\"\"", "\"\xE2\x82\xAC\"",
          // Not well-formed UTF-8: overlong forms (one gave key 0, which
          // held the script up for ever), a lone lead byte, a bad follower.
          "\"\xC0\xC0\"", "\"\xC0\x80\"", "\"\xE0\x80\xB5\"", "\"\xC2\"", "\"\xC2x\"",
          // Mouse and size tokens without a sane cell or size.
          "click:", "click:1", "click:-1,2", "dclick:1,2,3", "wheel:left", "resize:79x24",
          "resize:80x23", "resize:80", "resize:2000x30"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(pwl_feedkeys(bad), -1);
    }
    Keys("Enter");  // nothing of the bad ones was taken
    EXPECT_EQ(pw_getkey(), 13);
}

int g_waitCalls = 0;
// A wait function takes no argument, so it reports through a global that the test resets first. It
// returns 0, and pw_getkey still delivers the script's key afterwards.
int16_t CountCalls()
{
    ++g_waitCalls;
    return 0;
}

TEST_F(PwKeys, WaitFunctionRunsWhileAKeyIsAwaited)
{
    g_waitCalls = 0;
    // pwl_kbwait hands back the function installed before: none here, CountCalls at the end of the
    // test, where passing null also takes it out again.
    EXPECT_EQ(pwl_kbwait(CountCalls), nullptr);
    Keys("wait:30 Enter");
    EXPECT_EQ(pw_getkey(), 13);
    EXPECT_GT(g_waitCalls, 1);
    // Busy callers (not idle) get the function called without sleeping.
    pwl_idle(0);
    g_waitCalls = 0;
    Keys("wait:20 Esc");
    EXPECT_EQ(pw_getkey(), 27);
    // Over 100 calls within a 20 ms wait means less than 0.2 ms between them on average, which a
    // sleep of even 1 ms per round would rule out. The idle case above asks only for more than one
    // call.
    EXPECT_GT(g_waitCalls, 100);
    pwl_idle(1);
    EXPECT_EQ(pwl_kbwait(nullptr), CountCalls);
}

TEST_F(PwKeys, KbhitSeesScriptKeysWithoutTakingThem)
{
    Keys("wait:30 \"k\"");
    EXPECT_EQ(pwl_kbhit(), 0);
    // 40 ms outlasts the script's 30 ms wait, so the key is due by the next call.
    usleep(40000);
    EXPECT_EQ(pwl_kbhit(), 1);
    // Asking twice shows that the first call left the key in place; pw_getkey then still gets it.
    EXPECT_EQ(pwl_kbhit(), 1);
    EXPECT_EQ(pw_getkey(), 'k');
}

TEST_F(PwKeys, WakeDescriptorIsDrained)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pwl_wakeup_fd(fds[0]);
    // The byte is in the pipe before the wait begins, so pw_getkey finds the descriptor readable
    // and has to read it empty while it waits for Enter.
    ASSERT_EQ(write(fds[1], "w", 1), 1);
    Keys("wait:20 Enter");
    EXPECT_EQ(pw_getkey(), 13);
    // Drained: nothing is left to read.
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    // The kit must let go of the descriptor before it is closed, or it would go on watching a
    // number the system may give to another file.
    pwl_wakeup_fd(-1);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(PwKeys, F1AndF9ShowHelpAndAreNotReturned)
{
    // Esc closes the help and Enter the key list. If either box let its closing key through, the
    // first pw_getkey would return 27 or 13 instead of 'z'.
    Keys("F1 Esc F9 Enter \"z\"");
    EXPECT_EQ(pw_getkey(), 'z');
}

// F9 lists each key of the window in front once, whatever its key-help line
// repeats; F1 shows the window's own help.
struct KeyBox {
    // The key-help texts handed to pw_keyinfo; null for both leaves the kit's default keys.
    const char* left;
    const char* right;
    std::vector<std::string> lines;  // the box's lines, in order
};
std::string g_box;
// Runs as the wait function because the box is gone again by the time pw_getkey returns. Screens
// without the closing hint are skipped, so g_box keeps the last box seen. It is cleared before
// each copy, since two copies in a row would break the check that a key is listed once.
int16_t CopyBox()
{
    if (!PwTest::ScreenHas("Any key=Close")) return 0;
    g_box.clear();
    for (int r = 0; r < PW_ROWS - 1; ++r) g_box += PwTest::Line(r) + "\n";
    return 0;
}

TEST_F(PwKeys, F9ListsEachKeyOnceAndF1TheWindowsOwnHelp)
{
    // The kit adds whichever of F1, F9 and Alt-X the texts leave out, and does not repeat those
    // they name: the third case gains only F9, at the end. An entry may hold spaces on either side
    // of its "=", as "Cursor keys=Browse" does. The second column starts two spaces after the
    // longest key, here 11 + 2 = 13 characters in.
    const KeyBox cases[] = {
        {nullptr, nullptr, {"F1     Help", "F9     Keys", "Alt-X  Exit"}},
        {"F1= Help  F9=Keys  Esc=Exit",
         "Cursor keys=Browse",
         {"F1           Help", "F9           Keys", "Esc          Exit", "Cursor keys  Browse",
          "Alt-X        Exit"}},
        {"Esc=Menu F2=Info Tab=Next application F1=Help Alt-X=Exit",
         "",
         {"Esc    Menu", "F2     Info", "Tab    Next application", "F1     Help", "Alt-X  Exit",
          "F9     Keys"}},
    };
    pwl_kbwait(CopyBox);
    for (const KeyBox& c : cases) {
        SCOPED_TRACE(c.left ? c.left : "the kit's default");
        PW_WIN w = pw_open(5, 5, 3, 30, "W", 0, 1);
        pw_keyinfo(w, c.left, c.right);
        g_box.clear();
        // The wait of 20 ms holds the box open long enough for CopyBox to run; Enter then closes
        // it and only 'z' reaches the caller.
        Keys("F9 wait:20 Enter \"z\"");
        EXPECT_EQ(pw_getkey(), 'z');
        size_t at = 0;
        for (const std::string& l : c.lines) {
            // The frame character in front ties the match to the start of a box line, and the
            // space behind it keeps a longer text from matching. The search for a repeat below
            // uses the first word only, so "F1" is caught even with another description.
            const size_t found = g_box.find("│ " + l + " ");
            EXPECT_NE(found, std::string::npos) << l << "\n" << g_box;
            EXPECT_GE(found, at) << l << " out of order";
            at = found;
            // Once only.
            EXPECT_EQ(g_box.find("│ " + l.substr(0, l.find(' ')) + " ", found + 1),
                      std::string::npos)
                << l;
        }
        pw_helptext(w, "The W window: it does W.");
        Keys("F1 wait:20 Enter \"z\"");
        EXPECT_EQ(pw_getkey(), 'z');
        EXPECT_NE(g_box.find("The W window: it does W."), std::string::npos) << g_box;
        // Closed before the next round, so that the next case's window is the one in front.
        pw_close(w);
    }
    pwl_kbwait(nullptr);
}

bool g_helpSeen = false;
// Only ever sets the flag, so it stays true after the help has closed and the test can look at it
// at the end.
int16_t LookForHelp()
{
    if (PwTest::ScreenHas("Help")) g_helpSeen = true;
    return 0;
}

TEST_F(PwKeys, AltXAskedAndDeclinedGoesOn)
{
    g_helpSeen = false;
    pwl_kbwait(LookForHelp);
    Keys("F1 wait:10 Esc A-X \"n\" C-F3");
    EXPECT_EQ(pw_getkey(), 0x6000);  // Ctrl-F3 is passed on
    EXPECT_TRUE(g_helpSeen);
    pwl_kbwait(nullptr);
}

// ---- the ways out ----------------------------------------------------------------

void SayExit()
{
    // Written to stderr because that is the stream EXPECT_EXIT matches its pattern against.
    std::fprintf(stderr, "exit function ran\n");
}

// Not built on PwTest, because most tests here start the kit inside the child process of
// EXPECT_EXIT. The parent then calls pw_quit without having started it, so pw_quit has to bear
// that.
class PwExit : public ::testing::Test {
protected:
    void TearDown() override { pw_quit(); }
};

TEST_F(PwExit, AltXConfirmedRunsTheExitFunction)
{
    // The child must end inside pw_getkey: a statement that runs to its end counts as a failure of
    // EXPECT_EXIT.
    EXPECT_EXIT(
        {
            PwTest::Start(SayExit);
            pwl_feedkeys("A-X \"y\"");
            pw_getkey();
        },
        ::testing::ExitedWithCode(0), "exit function ran");
}

TEST_F(PwExit, UsedUpScriptActsAsConfirmedAltX)
{
    EXPECT_EXIT(
        {
            PwTest::Start(SayExit);
            pwl_feedkeys("Enter");
            pw_getkey();
            pw_getkey();
        },
        ::testing::ExitedWithCode(0), "exit function ran");
    // A program that only polls must end too. If pwl_kbhit just returned 0 with no script left,
    // the child would reach the end of the block and fail.
    EXPECT_EXIT(
        {
            PwTest::Start(SayExit);
            pwl_kbhit() ? pw_getkey() : 0;
        },
        ::testing::ExitedWithCode(0), "exit function ran");
}

TEST_F(PwExit, UntilThatNeverMatchesEndsWithCode3)
{
    // Code 3 sets a script that lost its way apart from the orderly end, which gives 0.
    EXPECT_EXIT(
        {
            PwTest::Start(SayExit);
            pwl_feedkeys("until:\"Capture Status\":50 Enter");
            pw_getkey();
        },
        ::testing::ExitedWithCode(3), "Capture Status.*not on the screen");
}

TEST_F(PwExit, UntilThatMatchesGoesOn)
{
    // Runs in the test process itself, since nothing should exit here. The window is opened before
    // any key is read, so the text is already there to be found.
    PwTest::Start(SayExit);
    PW_WIN w = pw_open(2, 44, 10, 35, "Capture Status", PWF_STATUS, 5);
    ASSERT_EQ(pwl_feedkeys("until:\"Capture Status\":1000 Enter"), 0);
    EXPECT_EQ(pw_getkey(), 13);
    pw_close(w);
}

TEST_F(PwExit, EveryQuitSignalTakesTheOrderlyPath)
{
    // The 5000 ms wait keeps Enter from arriving first. A signal left to its default action would
    // kill the child, and ExitedWithCode does not accept that even with the message printed.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        EXPECT_EXIT(
            {
                PwTest::Start(SayExit);
                pwl_feedkeys("wait:5000 Enter");
                kill(getpid(), sig);
                pw_getkey();
            },
            ::testing::ExitedWithCode(0), "exit function ran")
            << strsignal(sig);
    }
}

// A write past the file-size limit must fail with EFBIG (which the writers
// handle) rather than kill the program.
TEST_F(PwExit, FileSizeSignalIsIgnored)
{
    // By default SIGXFSZ kills the process, so exit code 0 shows it was ignored. The script then
    // runs out after 20 ms and the kit ends as usual.
    EXPECT_EXIT(
        {
            PwTest::Start(SayExit);
            kill(getpid(), SIGXFSZ);
            pwl_feedkeys("wait:20");
            pw_getkey();
        },
        ::testing::ExitedWithCode(0), "exit function ran");
}

// ---- options and snapshots ------------------------------------------------------------

std::string Slurp(const std::string& path)
{
    // A file that can't be opened gives an empty string.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PwOptions, KitOptionsAreTakenOutOfArgv)
{
    const ScratchDir dir("pw_keys");
    std::string keys = dir / "pw_opts.keys";
    // The unnamed stream closes at the end of the statement, so the script is on disk before
    // pw_options reads it.
    std::ofstream(keys) << "Enter\n";
    std::vector<std::string> args = {"prog",      "-f",
                                     "x.ini",     "--pw-keys",
                                     keys,        "--pw-headless",
                                     "--pw-snap", dir / "pw_opts.snap",
                                     "last"};
    // These pointers lead into the strings of args, which must therefore stay alive and unchanged
    // while argv is in use.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Nine arguments go in; two options with a value and one without take out five, which leaves
    // four and the closing null.
    ASSERT_EQ(pw_options(static_cast<int>(args.size()), argv.data()), 4);
    EXPECT_STREQ(argv[0], "prog");
    EXPECT_STREQ(argv[1], "-f");
    EXPECT_STREQ(argv[2], "x.ini");
    EXPECT_STREQ(argv[3], "last");
    EXPECT_EQ(argv[4], nullptr);
}

// Ignores the result of pw_options on purpose, to show that pw_init fails after a refused script.
// Exit code 7 stands for that failure.
void InitWithScript(std::string script)
{
    char a0[] = "prog";
    char a1[] = "--pw-keys";
    char* argv[] = {a0, a1, script.data(), nullptr};
    pw_options(3, argv);
    std::exit(pw_init("prog", nullptr) != 0 ? 7 : 0);
}

// Meant for the child of EXPECT_EXIT: the scripts used here hold at most one key, so one of the
// two reads runs out of script and ends the program.
void SnapRun(std::string keys, std::string snap)
{
    std::vector<std::string> args = {"prog", "--pw-headless", "--pw-keys", keys, "--pw-snap", snap};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pw_options(static_cast<int>(args.size()), argv.data());
    pw_init("prog", nullptr);
    // 0xFE is the filled square of code page 437 and must turn up in the snapshot as its UTF-8
    // form.
    pw_header("Title \xFE line");
    pw_getkey();
    pw_getkey();
}

// A link planted at the snapshot file's name is not followed: no snapshot
// is written and the file it points to stays as it was.
TEST(PwOptions, SnapshotsAreNotWrittenThroughALink)
{
    const ScratchDir dir("pw_keys");
    const std::string victim = dir / "pw_victim.txt";
    const std::string snap = dir / "pw_link.snap";
    const std::string keys = dir / "pw_link.keys";
    std::ofstream(victim) << "keep me\n";
    // symlink fails if the name is already taken.
    std::remove(snap.c_str());
    ASSERT_EQ(symlink(victim.c_str(), snap.c_str()), 0);
    std::ofstream(keys) << "snap\n";
    // The refusal is only a message: the run still goes on to its normal end with code 0.
    EXPECT_EXIT(SnapRun(keys, snap), ::testing::ExitedWithCode(0),
                "can't write snapshot file .*pw_link.snap: is a symbolic link, not followed");
    EXPECT_EQ(Slurp(victim), "keep me\n");
    std::remove(snap.c_str());
}

TEST(PwOptions, MissingValuesAndBadScriptsAreRefused)
{
    const ScratchDir dir("pw_keys");
    std::string bad = dir / "pw_bad.keys";
    std::ofstream(bad) << "Enter\nNoSuchKey\n";
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"prog", "--pw-keys"},
                                               {"prog", "--pw-snap"},
                                               {"prog", "--pw-keys", bad},
                                               {"prog", "--pw-keys", "/nonexistent/keys"}}) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pw_options(static_cast<int>(args.size()), argv.data()), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("pw:"), std::string::npos) << err;
    }
    EXPECT_EXIT(InitWithScript(bad), ::testing::ExitedWithCode(7),
                ":2: unknown key name 'NoSuchKey'");
}

TEST(PwOptions, SnapshotsAreWholeScreensInUtf8)
{
    const ScratchDir dir("pw_keys");
    std::string snap = dir / "pw_snap.txt";
    std::string keys = dir / "pw_snap.keys";
    std::ofstream(keys) << "snap \"x\" snap\n";
    EXPECT_EXIT(SnapRun(keys, snap), ::testing::ExitedWithCode(0), "");
    std::istringstream in(Slurp(snap));
    std::string line;
    int snaps = 0, lines = 0;
    while (std::getline(in, line)) {
        if (line.rfind("--- snap ", 0) == 0) {
            // Counting up inside the comparison also checks that the snapshots are numbered from 1
            // without a gap.
            EXPECT_EQ(line, "--- snap " + std::to_string(++snaps) + " ---");
            continue;
        }
        ++lines;
        size_t chars = 0;
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes: the square in the
        // title is three bytes but one column.
        for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
        EXPECT_EQ(chars, 80u) << line;
    }
    EXPECT_EQ(snaps, 3);  // two from the script, one when the kit ends
    EXPECT_EQ(lines, 3 * 25);
    EXPECT_NE(Slurp(snap).find("Title ■ line"), std::string::npos);
}

}  // namespace
