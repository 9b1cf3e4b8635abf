// The file choice dialog on the headless kit: the mask editor, the file list,
// and every way back out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/pw/pw_fixture.h"

namespace fs = std::filesystem;

namespace {

class FileTest : public PwTest {
protected:
    void SetUp() override
    {
        PwTest::SetUp();
        // A short folder name, so that full names fit the caller's 80 bytes.
        std::string tmpl = (fs::temp_directory_path() / "getfXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        for (const char* name : {"a.dmp", "B.DMP", "c.dmp", "notes.txt", "x.fil"})
            std::ofstream(dir_ / name) << "x";
        fs::create_directories(dir_ / "sub.dmp");  // not a file: never listed
        oldCwd_ = fs::current_path();
        fs::current_path(dir_);
        dirText_ = fs::current_path().string();
    }
    void TearDown() override
    {
        fs::current_path(oldCwd_);
        fs::remove_all(dir_);
        PwTest::TearDown();
    }

    int Choose(const char* keys, int pathSize = 80)
    {
        Keys(keys);
        return pw_getfile("Dumpfile", "*.DMP", path_, &index_, pathSize);
    }

    fs::path dir_;
    fs::path oldCwd_;
    std::string dirText_;
    char path_[80] = "pktcapt.dmp";
    int16_t index_ = 0;
};

TEST_F(FileTest, EscInTheMaskEditorCancelsAtOnce)
{
    EXPECT_EQ(Choose("until:\"Dumpfile\":2000 Esc"), 27);
    EXPECT_STREQ(path_, "pktcapt.dmp");
    EXPECT_FALSE(ScreenHas("Dumpfile"));  // the window is closed again
}

TEST_F(FileTest, TheMaskStartsWithTheCurrentDirectoryAndTheListKeepsItsPlace)
{
    // Enter takes the mask, Enter in the list the first name (sorted without
    // regard to case, matched likewise).
    EXPECT_EQ(Choose("until:\"/*.DMP\":2000 Enter until:\"B.DMP\":2000 Enter"), 13);
    EXPECT_EQ(path_, dirText_ + "/a.dmp");
    EXPECT_EQ(index_, 0);

    EXPECT_EQ(Choose("Enter Down Enter"), 13);
    EXPECT_EQ(path_, dirText_ + "/B.DMP");
    EXPECT_EQ(index_, 1);

    // The list opens again where the user left it.
    EXPECT_EQ(Choose("Enter Enter"), 13);
    EXPECT_EQ(path_, dirText_ + "/B.DMP");
}

TEST_F(FileTest, EscInTheListGoesBackToTheMaskEditor)
{
    // Back in the editor the first key replaces the mask; a mask typed in
    // lower case keeps its case and still matches.
    const std::string keys = "Enter Esc \"" + dirText_ + "/*.FIL\" Enter Enter";
    EXPECT_EQ(Choose(keys.c_str()), 13);
    EXPECT_EQ(path_, dirText_ + "/x.fil");

    EXPECT_EQ(Choose("Enter Esc Esc"), 27);
    EXPECT_EQ(path_, dirText_ + "/x.fil");
}

TEST_F(FileTest, NoMatchingFileShowsTheKitsMessageAndReturnsToTheEditor)
{
    fs::current_path("/");
    // At the root no second "/" is put between directory and mask.
    EXPECT_EQ(Choose("Enter until:\"No files found matching the mask '/*.DMP'\":2000 Enter Esc"),
              27);
    EXPECT_STREQ(path_, "pktcapt.dmp");
}

TEST_F(FileTest, ANameTooLongForTheCallersBufferIsNeverWritten)
{
    // Under the current directory the name is given relative to it.
    EXPECT_EQ(Choose("Enter Enter", 6), 13);
    EXPECT_STREQ(path_, "a.dmp");

    // Too long either way: a warning, and back to the editor.
    std::snprintf(path_, sizeof path_, "kept");
    const std::string keys = "Enter Down Down Enter until:\"File name too long\":2000 Enter Esc";
    EXPECT_EQ(Choose(keys.c_str(), 5), 27);
    EXPECT_STREQ(path_, "kept");
}

}  // namespace
