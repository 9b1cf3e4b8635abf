// The log without the window kit: what a registered sink is handed, on which
// thread, and when it is opened and closed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FUTIL/futil.h"
#include "log/err.h"

namespace {

// What the recording sink saw, in order: "open", "close", "D|M|W line", "box text".
std::vector<std::string> Seen;
std::thread::id SinkThread;  // the thread of the last call
int16_t OpenResult = 0;

void Note(std::string what)
{
    Seen.push_back(std::move(what));
    SinkThread = std::this_thread::get_id();
}

const ErrSink kRecorder{
    [] {
        Note("open");
        return OpenResult;
    },
    [] { Note("close"); },
    [](ErrShow kind, const char* line) {
        const char* mark = kind == ERR_SHOW_DEBUG ? "D " : kind == ERR_SHOW_MESSAGE ? "M " : "W ";
        Note(mark + std::string(line));
    },
    [](const char* text) { Note("box " + std::string(text)); },
};

class ErrSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::snprintf(saved_, sizeof saved_, "%s", ConfigFile);
        // No configuration: every level is logged, no log file is written.
        std::snprintf(ConfigFile, sizeof ConfigFile, "/nonexistent/KESTROVA.INI");
        Seen.clear();
        OpenResult = 0;
        ErrSetSink(&kRecorder);
    }
    void TearDown() override
    {
        ErrEnd();
        ErrSetSink(nullptr);
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", saved_);
    }
    char saved_[255] = "";
};

TEST_F(ErrSinkTest, LinesReachTheSinkWithTheirKindBetweenOpenAndClose)
{
    ErrError(5, ERR_WARNING, "before ErrIni");  // no place to show it yet
    ASSERT_EQ(ErrIni(), 0);
    ErrDebug(5, 4, "DpBufInit");
    ErrError(6, ERR_MESSAGE, "note");
    ErrError(9, ERR_CRITICAL, "Can't write dump file %s", "x.dmp");
    ErrEnd();
    ErrError(5, ERR_WARNING, "after ErrEnd");
    const std::vector<std::string> expected = {"open", "D 5: 4: DpBufInit", "M 6: Message: note",
                                               "W 9: Critical: Can't write dump file x.dmp",
                                               "close"};
    EXPECT_EQ(Seen, expected);
}

TEST_F(ErrSinkTest, ASinkThatCannotOpenFailsErrIniAndIsClosed)
{
    OpenResult = -1;
    EXPECT_EQ(ErrIni(), -1);
    ErrEnd();
    const std::vector<std::string> expected = {"open", "close"};
    EXPECT_EQ(Seen, expected);
}

TEST_F(ErrSinkTest, ReplacingTheSinkWhileOpenMovesTheLines)
{
    ASSERT_EQ(ErrIni(), 0);
    ErrSetSink(nullptr);
    ErrError(5, ERR_WARNING, "to the files only");
    ErrSetSink(&kRecorder);
    ErrError(5, ERR_WARNING, "shown again");
    const std::vector<std::string> expected = {"open", "close", "open",
                                               "W 5: Warning: shown again"};
    EXPECT_EQ(Seen, expected);
}

TEST_F(ErrSinkTest, OtherThreadsLinesReachTheSinkOnTheMainFlow)
{
    ASSERT_EQ(ErrIni(), 0);
    Seen.clear();
    std::thread([] { ErrError(9, ERR_WARNING, "from the writer"); }).join();
    EXPECT_TRUE(Seen.empty());
    ErrShowWaiting();
    const std::vector<std::string> expected = {"W 9: Warning: from the writer"};
    EXPECT_EQ(Seen, expected);
    EXPECT_EQ(SinkThread, std::this_thread::get_id());
}

// Boxes need no ErrIni; while a file is read the first ERR_BOXES are shown and
// the rest summed up in one.
TEST_F(ErrSinkTest, WarningBoxesOfAFileAreHeldAfterTheFirstFew)
{
    ErrBoxesBegin();
    for (int i = 0; i < ERR_BOXES + 2; ++i) ErrWarnBox(5, "bad line %d", i);
    ErrBoxesEnd("DP.INI");
    std::vector<std::string> expected;
    for (int i = 0; i < ERR_BOXES; ++i) expected.push_back("box bad line " + std::to_string(i));
    expected.push_back("box 2 more warnings about DP.INI are in the Errors window and the log");
    EXPECT_EQ(Seen, expected);
}

}  // namespace
