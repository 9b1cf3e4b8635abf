// Error and debug log: configuration, levels, the windows, and log files
// appended across runs.
#include "log/err.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FUTIL/futil.h"
#include "platform/pw/pw.h"
#include "tests/support/config_dir.h"

namespace {

std::string ScreenLine(int row)
{
    char buf[512];
    pwl_screen_text(row, buf, sizeof buf);
    return buf;
}

// A row of the Debug or Errors window as it stands on the screen: the text
// between the side frames, 78 columns.
std::string WindowRow(const std::string& text)
{
    return "\u2502" + text + std::string(78 - text.size(), ' ') + "\u2502";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every line of a file, empty ones included.
std::vector<std::string> AllLines(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// True when line is prefix followed by a time in the ctime form.
bool StampedLine(const std::string& line, const std::string& prefix)
{
    if (line.rfind(prefix, 0) != 0) return false;
    std::tm tm{};
    const char* end = strptime(line.c_str() + prefix.size(), "%a %b %d %H:%M:%S %Y", &tm);
    return end != nullptr && *end == '\0' && line.size() == prefix.size() + 24;
}

// Lines of a log file after its heading lines and the empty lines.
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

class ErrTest : public ConfigDirTest {
protected:
    static void SetUpTestSuite()
    {
        StartKit("err_test");
        ErrSetProgram("The Kestrova", "Nov 11 1991");  // for the heading of new log files
    }
    void SetUp() override { MakeDir("err_test"); }
    void TearDown() override
    {
        ErrEnd();
        RemoveDir();
    }
    void WriteConfig(const std::string& text) { std::ofstream(ConfigFile) << text; }
    // An ERRORS section naming both log files in the test's folder.
    std::string Errors(const std::string& more = "DebugLevel = 6\n") const
    {
        return "[ERRORS]\nErrorFile = " + Path("err.log") + "\nDebugFile=" + Path("dbg.log") +
               "\n" + more;
    }
};

TEST_F(ErrTest, WindowsStandBetweenHeaderAndKeyHelp)
{
    ASSERT_EQ(ErrIni(), 0);
    ErrDebug(5, 4, "DpBufInit");
    ErrError(5, 1, "Cannot find section %s", "DISPATCHER");
    EXPECT_NE(ScreenLine(1).find(" Debug "), std::string::npos);
    EXPECT_EQ(ScreenLine(2), WindowRow("5: 4: DpBufInit"));
    EXPECT_EQ(ScreenLine(3), WindowRow(""));
    EXPECT_EQ(ScreenLine(12).rfind("\u2558", 0), 0u);  // bottom frame of Debug
    EXPECT_NE(ScreenLine(13).find(" Errors "), std::string::npos);
    EXPECT_EQ(ScreenLine(14), WindowRow("5: Warning: Cannot find section DISPATCHER"));
    EXPECT_EQ(ScreenLine(23).rfind("\u2558", 0), 0u);  // bottom frame of Errors
}

TEST_F(ErrTest, DebugLevelFromConfiguration)
{
    struct {
        const char* what;
        bool write;
        std::string config;
        int16_t level;
    } cases[] = {
        {"no configuration file", false, "", 32767},
        {"no ERRORS section", true, "[BUFFER]\nDebugLevel = 3\n", 32767},
        {"level 3", true, "[Errors]\n  DebugLevel = 3 ; trace\n", 3},
        {"key missing", true, "[ERRORS]\nErrorFile=\n", 0},
        {"not a number", true, "[ERRORS]\nDebugLevel = high\n", 0},
        {"signed, trailing text", true, "[ERRORS]\nDebugLevel = -2x\n", -2},
        {"too large for 16 bits", true, "[ERRORS]\nDebugLevel = 100000\n", 32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(ConfigFile);
        if (c.write) WriteConfig(c.config);
        EXPECT_EQ(ErrIni(), 0);
        EXPECT_EQ(DebugLevel, c.level);
        ErrEnd();
    }
}

TEST_F(ErrTest, LevelsAboveDebugLevelAreDropped)
{
    WriteConfig(Errors("DebugLevel = 3\n"));
    ASSERT_EQ(ErrIni(), 0);
    for (int16_t level = 1; level <= 6; ++level) ErrDebug(9, level, "level %d", level);
    ErrError(9, 0, "m");
    ErrError(9, 1, "w");
    ErrError(9, 2, "c");
    ErrError(9, 3, "f");
    ErrError(9, 7, "x");
    ErrEnd();
    std::vector<std::string> dbg = Lines(Path("dbg.log"));
    ASSERT_EQ(dbg.size(), 5u);
    EXPECT_EQ(dbg[2], "9: 1: level 1");
    EXPECT_EQ(dbg[3], "9: 2: level 2");
    EXPECT_EQ(dbg[4], "9: 3: level 3");
    std::vector<std::string> err = Lines(Path("err.log"));
    ASSERT_EQ(err.size(), 7u);
    EXPECT_EQ(err[2], "9: Message: m");
    EXPECT_EQ(err[3], "9: Warning: w");
    EXPECT_EQ(err[4], "9: Critical: c");
    EXPECT_EQ(err[5], "9: FATAL: f");
    EXPECT_EQ(err[6], "9: Unknown: x");
}

TEST_F(ErrTest, WithoutSectionEveryLevelIsLoggedOnScreen)
{
    ASSERT_EQ(ErrIni(), 0);
    ErrDebug(5, 6, "registration details");
    EXPECT_EQ(ScreenLine(2), WindowRow("5: 6: registration details"));
}

TEST_F(ErrTest, FilesAreAppendedAcrossRuns)
{
    WriteConfig(Errors());
    ASSERT_EQ(ErrIni(), 0);
    ErrDebug(5, 3, "first run");
    ErrEnd();
    ASSERT_EQ(ErrIni(), 0);
    ErrDebug(5, 3, "second run\n");
    ErrEnd();
    std::vector<std::string> dbg = AllLines(Path("dbg.log"));
    ASSERT_EQ(dbg.size(), 8u);
    EXPECT_EQ(dbg[0], "This version of The Kestrova was created on Nov 11 1991");
    EXPECT_TRUE(StampedLine(dbg[1], "Logging started on ")) << dbg[1];
    EXPECT_EQ(dbg[2], "");
    EXPECT_EQ(dbg[3], "5: 3: first run");
    EXPECT_TRUE(StampedLine(dbg[4], "Logging resumed on ")) << dbg[4];
    EXPECT_EQ(dbg[5], "");
    EXPECT_EQ(dbg[6], "5: 3: second run");
    EXPECT_EQ(dbg[7], "");  // the message's own newline
    std::vector<std::string> err = AllLines(Path("err.log"));
    ASSERT_EQ(err.size(), 5u);
    EXPECT_EQ(err[0], "This version of The Kestrova was created on Nov 11 1991");
    EXPECT_TRUE(StampedLine(err[1], "Logging started on ")) << err[1];
    EXPECT_TRUE(StampedLine(err[3], "Logging resumed on ")) << err[3];
}

// A symbolic link planted at a log file's name is not followed (the logs are
// opened while the program may still run as root): the file it points to
// stays as it was, and the screen says why there is no log. The names of the
// process's own descriptors, which only the system makes, are followed.
TEST_F(ErrTest, LogFilesFollowNoPlantedLinkButStandardError)
{
    const std::string victim = Path("victim");
    std::ofstream(victim) << "keep me\n";
    ASSERT_EQ(symlink(victim.c_str(), Path("err.log").c_str()), 0);
    WriteConfig("[ERRORS]\nErrorFile = " + Path("err.log") +
                "\nDebugFile = /dev/stderr\nDebugLevel = 1\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(ErrIni(), 0);
    ErrDebug(5, 1, "to standard error");
    const std::string said =
        "5: Warning: Can't open log file " + Path("err.log") + ": is a symbolic link, not followed";
    bool shown = false;
    for (int row = 14; row < 23; row++)
        shown |= ScreenLine(row).find(said.substr(0, 70)) != std::string::npos;
    EXPECT_TRUE(shown) << said;
    ErrEnd();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("5: 1: to standard error"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(victim), "keep me\n");
    for (const char* own : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"}) {
        testing::internal::CaptureStderr();
        FILE* f = ErrOpen(own);
        EXPECT_NE(f, nullptr) << own;
        if (f) std::fclose(f);
        testing::internal::GetCapturedStderr();
    }
    // Not a descriptor's name: a link like any other.
    ASSERT_EQ(symlink("/dev/stderr", Path("stderr").c_str()), 0);
    EXPECT_EQ(ErrOpen(Path("stderr").c_str()), nullptr);
    EXPECT_EQ(errno, ELOOP);
}

// A line longer than the window goes on in the rows below it, indented and
// broken after a blank, so nothing of it is cut off the screen.
TEST_F(ErrTest, ALongLineGoesOnInTheRowsBelow)
{
    ASSERT_EQ(ErrIni(), 0);
    std::string words;
    for (int i = 0; words.size() < 150; i++) words += "word" + std::to_string(i) + " ";
    words += std::string(90, 'x');
    ErrError(5, 1, "%s", words.c_str());
    std::string shown;
    for (int row = 14; row < 19; row++) {
        std::string r = ScreenLine(row);
        ASSERT_EQ(r.rfind("\u2502", 0), 0u) << r;
        r = r.substr(3, r.size() - 6);  // between the frames
        while (!r.empty() && r.back() == ' ') r.pop_back();
        if (row > 14 && !r.empty()) {
            EXPECT_EQ(r.substr(0, 2), "  ") << row;
            r = r.substr(2);
        }
        if (!r.empty()) shown += (shown.empty() || shown.back() == 'x' ? "" : " ") + r;
    }
    EXPECT_EQ(shown, "5: Warning: " + words);
}

TEST_F(ErrTest, LinesAreOnDiskAtOnce)
{
    WriteConfig(Errors());
    ASSERT_EQ(ErrIni(), 0);
    ErrError(6, 2, "before a crash");
    std::vector<std::string> err = Lines(Path("err.log"));
    ASSERT_EQ(err.size(), 3u);
    EXPECT_EQ(err[2], "6: Critical: before a crash");
}

TEST_F(ErrTest, EmptyOrUnopenableFileNames)
{
    WriteConfig("[ERRORS]\nErrorFile\nDebugFile = " + dir_ + "\n");
    ASSERT_EQ(ErrIni(), 0);
    ErrError(5, 1, "still on screen");
    // A log that cannot be written is said, not lost in silence.
    const std::string said = "5: Warning: Can't open log file " + dir_ + ": Is a directory";
    EXPECT_EQ(ScreenLine(14), WindowRow(said.substr(0, 78)));
    EXPECT_EQ(ScreenLine(15), WindowRow("5: Warning: still on screen"));
    EXPECT_EQ(ErrOpen(""), nullptr);
    EXPECT_EQ(ErrOpen(nullptr), nullptr);
    EXPECT_EQ(ErrOpen((dir_ + "/no/such/dir/x.log").c_str()), nullptr);
    ErrEnd();
    // No log file came into being: the folder holds the configuration only.
    auto entries = std::distance(std::filesystem::directory_iterator(dir_),
                                 std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
}

TEST_F(ErrTest, LongMessageIsCutTo255)
{
    WriteConfig(Errors());
    ASSERT_EQ(ErrIni(), 0);
    std::string text(300, 'a');
    text[0] = 'S';
    ErrError(5, 2, "%s", text.c_str());
    ErrDebug(5, 2, "%s", text.c_str());
    ErrEnd();
    std::vector<std::string> err = Lines(Path("err.log"));
    std::vector<std::string> dbg = Lines(Path("dbg.log"));
    ASSERT_EQ(err.size(), 3u);
    ASSERT_EQ(dbg.size(), 3u);
    EXPECT_EQ(err[2], "5: Critical: " + text.substr(0, 255));
    EXPECT_EQ(dbg[2], "5: 2: " + text.substr(0, 255));
}

// The start-up report keeps a critical line whole: the cause after a long
// path still shows in its box.
TEST_F(ErrTest, CriticalLinesForTheStartUpReportAreKeptWhole)
{
    WriteConfig(Errors());
    ASSERT_EQ(ErrIni(), 0);
    const std::string path = "/" + std::string(290, 'p');
    ErrError(5, 2, "Can't open %s: %s", path.c_str(), "No such file or directory");
    char text[1024];
    EXPECT_EQ(ErrCriticalLines(text, sizeof text), 1);
    EXPECT_EQ(std::string(text), "5: Critical: Can't open " + path + ": No such file or directory");
    ErrEnd();
    std::vector<std::string> err = Lines(Path("err.log"));
    ASSERT_EQ(err.size(), 3u);
    EXPECT_EQ(err[2].size(), std::string("5: Critical: ").size() + 255);  // the log line is cut
}

TEST_F(ErrTest, OtherThreadsWriteTheFileOnly)
{
    WriteConfig(Errors());
    ASSERT_EQ(ErrIni(), 0);
    ErrDebug(5, 1, "main");
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                ErrDebug(5, 2, "thread %d line %d", t, i);
                ErrError(5, 1, "thread %d error %d", t, i);
            }
        });
    }
    for (int i = 0; i < kLines; ++i) ErrDebug(5, 1, "main %d", i);
    for (auto& th : threads) th.join();
    ErrEnd();
    std::vector<std::string> dbg = Lines(Path("dbg.log"));
    EXPECT_EQ(dbg.size(), 2u + 1 + kLines + kThreads * kLines);
    std::vector<std::string> err = Lines(Path("err.log"));
    EXPECT_EQ(err.size(), 2u + kThreads * kLines);
    // Every line whole: the shared text buffer was never written by two at once.
    for (size_t i = 2; i < dbg.size(); ++i) {
        int t = 0, n = 0, used = 0;
        const char* l = dbg[i].c_str();
        bool whole =
            dbg[i] == "5: 1: main" ||
            (std::sscanf(l, "5: 1: main %d%n", &n, &used) == 1 && l[used] == '\0') ||
            (std::sscanf(l, "5: 2: thread %d line %d%n", &t, &n, &used) == 2 && l[used] == '\0');
        ASSERT_TRUE(whole) << dbg[i];
    }
    // Nothing of the other threads reached the Debug window.
    for (int row = 2; row < 12; ++row) EXPECT_EQ(ScreenLine(row).find("thread"), std::string::npos);
}

// Lines of other threads wait for the main flow; a warning brings the
// Errors window up over what covers it until the next key, and the key-help
// line counts it until F3 shows the window.
TEST_F(ErrTest, OtherThreadsLinesReachTheScreenThroughTheMainFlow)
{
    WriteConfig(Errors());
    ASSERT_EQ(ErrIni(), 0);
    PW_WIN cover = pw_open(14, 1, 9, 78, "Cover", 0, 1);
    ASSERT_NE(cover, nullptr);
    EXPECT_NE(ScreenLine(24).find("F3=Errors"), std::string::npos);
    EXPECT_EQ(ScreenLine(24).find("new"), std::string::npos);

    std::thread([] {
        ErrDebug(5, 1, "debug from a thread");
        ErrError(9, ERR_CRITICAL, "from the writer");
    }).join();
    EXPECT_EQ(ScreenLine(2), WindowRow(""));  // not drawn off the main flow
    ErrShowWaiting();
    EXPECT_EQ(ScreenLine(2), WindowRow("5: 1: debug from a thread"));
    EXPECT_EQ(ScreenLine(14), WindowRow("9: Critical: from the writer"));
    EXPECT_NE(ScreenLine(24).find("F3=Errors (1 new)"), std::string::npos);

    // The next key puts it back under the cover; the lines stay unread.
    ASSERT_EQ(pwl_feedkeys("\"x\""), 0);
    EXPECT_EQ(pw_getkey(), 'x');
    EXPECT_EQ(ScreenLine(14), WindowRow(""));
    EXPECT_NE(ScreenLine(24).find("F3=Errors (1 new)"), std::string::npos);

    // F3 brings it up and the mark goes; the key after puts it back.
    static std::string shown, hint;
    pwl_kbwait([]() -> int16_t {
        shown = ScreenLine(14);
        hint = ScreenLine(24);
        return 1;
    });
    ASSERT_EQ(pwl_feedkeys("F3 wait:50 \"y\""), 0);
    EXPECT_EQ(pw_getkey(), 0);
    pwl_kbwait(nullptr);
    EXPECT_EQ(shown, WindowRow("9: Critical: from the writer"));
    EXPECT_NE(hint.find("F3=Errors "), std::string::npos);
    EXPECT_EQ(hint.find("new"), std::string::npos);
    EXPECT_EQ(pw_getkey(), 'y');
    EXPECT_EQ(ScreenLine(14), WindowRow(""));

    // A main flow that falls behind loses the oldest lines and says so once.
    std::thread([] {
        for (int i = 0; i < 40; ++i) ErrError(9, ERR_WARNING, "burst %d", i);
    }).join();
    ErrShowWaiting();
    EXPECT_EQ(ScreenLine(20), WindowRow("9: Warning: burst 39"));
    EXPECT_EQ(ScreenLine(21),
              WindowRow("0: Warning: 8 lines from other threads not shown (see the log file)"));
    EXPECT_NE(ScreenLine(24).find("F3=Errors (33 new)"), std::string::npos);
    EXPECT_EQ(Lines(Path("err.log")).size(), 2u + 1 + 40);  // the file has every line
    pw_close(cover);
}

}  // namespace
