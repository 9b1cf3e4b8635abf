// Output files: which names are written in place, and "-" as standard output.
#include "platform/dos/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks how output names are classified and opened, using real files, a directory, a pipe and a
// symlink in a fresh temporary directory that is removed after each test. One test asks DosInPlace
// about names alone; the other opens "-" and /dev/null through DosOpenOutput and inspects the
// descriptors.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing XXXXXX in place, so the path must be a writable string;
        // dir_ takes it only after success.
        std::string base = (fs::temp_directory_path() / "kestrova_files_XXXXXX").string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        dir_ = base;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string At(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(OutputFile, OnlyWhatIsNoRegularFileIsWrittenInPlace)
{
    std::ofstream(At("file")) << "x";
    fs::create_directory(At("dir"));
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0640), 0);
    // The link's target is itself written in place, so expecting false for the link shows that the
    // answer concerns the name given, not what it resolves to.
    fs::create_symlink(At("pipe"), At("link"));
    const struct {
        std::string path;
        bool inPlace;
    } cases[] = {
        {"-", true},         {At("pipe"), true}, {"/dev/null", true}, {At("file"), false},
        {At("none"), false}, {At("dir"), false}, {At("link"), false}};  // a planted link is refused
                                                                        // where it is opened
    for (const auto& c : cases) EXPECT_EQ(DosInPlace(c.path.c_str()), c.inPlace) << c.path;
}

TEST_F(OutputFile, DashIsStandardOutputForOutputsOnly)
{
    const int fd = DosOpenOutput("-", O_CREAT | O_TRUNC, DOS_PRIVATE);
    ASSERT_GE(fd, 0);
    struct stat a {
    }, b{};
    // Device and inode together identify a file, so matching both proves fd reaches standard
    // output's file whatever its descriptor number.
    ASSERT_EQ(fstat(fd, &a), 0);
    ASSERT_EQ(fstat(STDOUT_FILENO, &b), 0);
    EXPECT_EQ(a.st_dev, b.st_dev);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close(fd);
    // A device keeps its mode when opened as an output.
    struct stat before {
    }, after{};
    ASSERT_EQ(stat("/dev/null", &before), 0);
    const int null = DosOpenOutput("/dev/null", O_CREAT | O_TRUNC, DOS_PRIVATE);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(DosIsRegular(null));
    close(null);
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

}  // namespace
