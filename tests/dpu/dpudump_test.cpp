// Dump files: byte images, append, index scan of damaged files, seek and
// read round trips, and write errors.
#include "NPD/DPU/dpudump.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "NPD/DP/dpbuf.h"
#include "log/err.h"
#include "platform/dos/files.h"
#include "tests/dpu/dpu_kit.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Gives the tests a dump path in the test's folder and a running error log, so a test can compare
// both the file's bytes and the lines that were logged. Tests often leave the dump open for
// reading; TearDown closes it.
class DumpTest : public dpu_test::KitTest {
protected:
    void SetUp() override
    {
        // dir_ is inherited, so the base set-up runs before the log and the dump path are built on
        // it.
        KitTest::SetUp();
        StartLog();
        path_ = (dir_ / "test.dmp").string();
    }
    void TearDown() override
    {
        // Closes a dump that the test left open after Scan, so the next test starts without one.
        // The log is ended before the configuration path is put back, and the base clean-up comes
        // last.
        DpuDumpEnd();
        ErrEnd();
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", savedConfig_);
        KitTest::TearDown();
    }

    // Starts the error log with its error file in the test's folder.
    void StartLog()
    {
        // ConfigFile is a global buffer, so its path is kept before it is overwritten; TearDown
        // copies it back. The new configuration file has to be on disk before ErrIni is called.
        std::snprintf(savedConfig_, sizeof savedConfig_, "%s", ConfigFile);
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", (dir_ / "KESTROVA.INI").c_str());
        std::ofstream(ConfigFile) << "[ERRORS]\nErrorFile = " << ErrorLog() << "\n";
        // A failing ASSERT returns from StartLog alone; SetUp still goes on to set path_.
        ASSERT_EQ(ErrIni(), 0);
    }
    std::string ErrorLog() const { return (dir_ / "err.log").string(); }
    // Lines of the error log that come from module 9.
    std::vector<std::string> ErrorLines() const
    {
        std::vector<std::string> out;
        std::ifstream in(ErrorLog());
        // rfind with position 0 compares just the start of the line, so a line beginning "19: "
        // does not count as module 9. If there is no log file, the loop ends at once and the list
        // is empty.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("9: ", 0) == 0) out.push_back(line);
        return out;
    }
    // Sized like ConfigFile, so saving the path cannot cut it.
    char savedConfig_[sizeof ConfigFile] = "";

    // Returns the whole file as bytes; a file that cannot be opened gives an empty vector, which
    // the size checks in the tests then catch.
    Bytes Read() const
    {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Empties the existing file and refills it in place. The stream closes on return, so the bytes
    // are in the file before the next dump call.
    void Write(const Bytes& b) const
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    // Frame k of a test series: its length and a byte pattern that names it.
    static Bytes FrameData(int k, size_t len)
    {
        // Byte i is k * 31 + i modulo 256. Frame 2 starts at 62 and wraps to 0 at its byte 194.
        // Neighbouring frames start 31 apart, so a swapped frame or a read that is off by some
        // bytes fails the comparison.
        Bytes d;
        d.reserve(len);
        for (size_t i = 0; i < len; i++) d.push_back(static_cast<uint8_t>(k * 31 + i));
        return d;
    }
    static int16_t WriteFrame(int k, Bytes& data)
    {
        // The fields follow from k, so the reading tests can work them out again without keeping
        // them: frame 3 has Device 3, Time 3007 and DPBUF_LARGE. The data must outlive the call,
        // since the buffer just points to it.
        _DPBUF buf{};
        buf.Device = static_cast<int16_t>(k % 4);
        buf.Time = 1000u * static_cast<uint32_t>(k) + 7;
        buf.Flags = k % 2 ? DPBUF_LARGE : 0;
        buf.Length = static_cast<uint16_t>(data.size());
        buf.pData = data.data();
        buf.pNext = &buf;  // the links must not reach the file
        return DpuDumpWriteFrame(&buf);
    }
    // A dump file with frames of the given lengths.
    void MakeFile(const std::vector<size_t>& lengths, int16_t mode = DPU_WRITE, int first = 0)
    {
        // The file is closed again at the end, so Read sees complete contents. With first = 2 an
        // appended series goes on as frames 2, 3, 4 and keeps the numbering of the file's earlier
        // frames.
        ASSERT_EQ(DpuDumpInit(path_.c_str(), mode), 0);
        for (size_t k = 0; k < lengths.size(); k++) {
            Bytes d = FrameData(first + static_cast<int>(k), lengths[k]);
            ASSERT_EQ(WriteFrame(first + static_cast<int>(k), d), 0);
        }
        ASSERT_EQ(DpuDumpEnd(), 0);
    }
    // Opens the file, collects the offsets of its frames and leaves it open, so that DpuDumpSeek
    // and DpuDumpReadFrame can follow directly. A test that changes the file or scans it again
    // ends the dump first.
    std::vector<uint32_t> Scan(uint16_t max = 100, char* date = nullptr)
    {
        std::vector<uint32_t> offsets(max);
        char dummy[DPU_DATELEN];
        EXPECT_EQ(DpuDumpInit(path_.c_str(), DPU_READ), 0);
        uint16_t n = DpuDumpCount(offsets.data(), max, date != nullptr ? date : dummy);
        // Shrinks the vector to the count returned, so size() is the number of frames found.
        offsets.resize(n);
        return offsets;
    }

    std::string path_;
};

// A record is a type byte, a 16-bit little-endian length that includes these three bytes, and a
// body. The first has 3 + 15 = 18 bytes. The array stops after the head of the fourth record, at
// 18 + 9 + 15 + 3 = 45 bytes, because the body is the date of the run.
const uint8_t kHeaderStart[] = {
    0xFE, 18,  0, 'F',  'R', 'A', 'M', 'E', ' ', 'd', 'u', 'm', 'p',  'f', 'i',
    'l',  'e', 0, 0xFD, 9,   0,   'v', '1', '.', '0', '0', 0,   0xFC, 15,  0,
    0,    0,   6, 0,    12,  0,   14,  0,   6,   0,   2,   0,   0xFB, 21,  0,
};

TEST_F(DumpTest, NewFileHoldsExactlyTheFourHeaderRecords)
{
    MakeFile({});
    Bytes b = Read();
    // 63 is 18 + 9 + 15 + 21, the four header records. An ASSERT, because the checks below index
    // up to byte 62.
    ASSERT_EQ(b.size(), 63u);
    EXPECT_TRUE(std::equal(std::begin(kHeaderStart), std::end(kHeaderStart), b.begin()));
    // The date record starts at 42 and its text after the head, at 45. The text is 17 characters
    // long, with its terminator at byte 62.
    std::string date(b.begin() + 45, b.begin() + 62);
    const std::string shape = "99/99/99 99:99:99";  // 9: a digit
    for (size_t i = 0; i < shape.size(); i++) {
        // The date is that of the moment the file was made, so only its shape can be compared.
        bool ok = shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(date[i])) != 0
                                  : date[i] == shape[i];
        EXPECT_TRUE(ok) << date;
    }
    EXPECT_EQ(b[62], 0);
}

TEST_F(DumpTest, FrameRecordIsTheBufferImageAndTheFrame)
{
    ASSERT_EQ(DpuDumpInit(path_.c_str(), DPU_WRITE), 0);
    uint8_t frame[] = {'A', 'B', 'C', 'D', 'E'};
    _DPBUF buf{};
    buf.Device = 2;
    // Four different bytes, so a wrong byte order in the file would show.
    buf.Time = 0x12345678;
    buf.Flags = 0xC0;
    buf.Length = 5;
    buf.pData = frame;
    buf.pNext = &buf;
    EXPECT_EQ(DpuDumpWriteFrame(&buf), 0);
    EXPECT_EQ(DpuDumpEnd(), 0);
    Bytes b = Read();
    // Length 26 is the 3-byte head, the 18-byte buffer image and 5 frame bytes. The fields lie in
    // the image in little-endian order; the eight zeros stand where the pointers would be,
    // although pData and pNext are both set, so no memory address reaches the file.
    const Bytes want = {0xF8, 26, 0, 2, 0, 0x78, 0x56, 0x34, 0x12, 0xC0, 0,   5,   0,
                        0,    0,  0, 0, 0, 0,    0,    0,    'A',  'B',  'C', 'D', 'E'};
    ASSERT_EQ(b.size(), 63u + want.size());
    EXPECT_EQ(Bytes(b.begin() + 63, b.end()), want);
}

TEST_F(DumpTest, SeekAndReadReturnEachFrameAsWritten)
{
    // Covers an empty frame, a single byte and a 1514-byte frame, with different lengths so that a
    // wrong offset gives a wrong length.
    const std::vector<size_t> lengths = {60, 0, 1, 1514, 61, 200};
    MakeFile(lengths);
    std::vector<uint32_t> offsets = Scan();
    ASSERT_EQ(offsets.size(), lengths.size());
    Bytes file = Read();
    // Read in an order other than the file's, as the viewer does.
    for (size_t k : {3u, 0u, 5u, 1u, 4u, 2u}) {
        SCOPED_TRACE(k);
        ASSERT_EQ(DpuDumpSeek(offsets[k]), 0);
        _DPBUF rec{};
        uint8_t data[DPU_FRAMEMAX];
        EXPECT_EQ(DpuDumpReadFrame(&rec, data), lengths[k]);
        // The length stored in the file covers 3 + 18 = 21 bytes besides the frame. Frame 3 has
        // 1514 + 21 = 1535, stored as FF 05, and must be read back with Length 1514.
        uint16_t recordLength =
            static_cast<uint16_t>(file[offsets[k] + 1] | file[offsets[k] + 2] << 8);
        EXPECT_EQ(rec.Length, recordLength - 21);
        EXPECT_EQ(rec.Device, static_cast<int16_t>(k % 4));
        EXPECT_EQ(rec.Time, 1000u * k + 7);
        EXPECT_EQ(rec.Flags, k % 2 ? DPBUF_LARGE : 0);
        // The pointer is zero in the file; after a read it must point to the caller's buffer.
        EXPECT_EQ(rec.pData, data);
        EXPECT_EQ(Bytes(data, data + rec.Length), FrameData(static_cast<int>(k), lengths[k]));
    }
}

TEST_F(DumpTest, AppendingAddsFramesWithoutASecondHeader)
{
    MakeFile({60, 70});
    MakeFile({80, 90, 100}, DPU_APPEND, 2);
    Bytes b = Read();
    // One header, 400 frame bytes and 21 bytes around each of the five frames: 63 + 400 + 105 =
    // 568. A second header would add another 63.
    EXPECT_EQ(b.size(), 63u + 60 + 70 + 80 + 90 + 100 + 5 * 21);
    std::vector<uint32_t> offsets = Scan();
    ASSERT_EQ(offsets.size(), 5u);
    for (size_t k = 0; k < 5; k++) {
        ASSERT_EQ(DpuDumpSeek(offsets[k]), 0);
        _DPBUF rec{};
        uint8_t data[DPU_FRAMEMAX];
        EXPECT_EQ(DpuDumpReadFrame(&rec, data), 60 + 10 * k);
        EXPECT_EQ(Bytes(data, data + rec.Length), FrameData(static_cast<int>(k), 60 + 10 * k));
    }
}

TEST_F(DumpTest, AppendingToANewFileWritesTheHeader)
{
    MakeFile({60}, DPU_APPEND);
    // A 60-byte frame makes an 81-byte record, so append mode has written the header itself when
    // the file was not there.
    EXPECT_EQ(Read().size(), 63u + 81);
    EXPECT_EQ(Scan().size(), 1u);
}

TEST_F(DumpTest, WritingEmptiesAnExistingFile)
{
    MakeFile({60, 60, 60});
    MakeFile({70});
    // 91 is the one 70-byte frame with its 21 bytes; nothing of the three earlier frames is left.
    EXPECT_EQ(Read().size(), 63u + 91);
}

TEST_F(DumpTest, ACutShortLastRecordIsNotCounted)
{
    MakeFile({60, 61, 62});
    const Bytes whole = Read();
    // The last record has 62 + 21 = 83 bytes, so it starts at 309 - 83 = 226. The cuts leave its
    // type byte, half its length, its bare head, 7 of the 18 image bytes, or all but its final
    // byte.
    const size_t lastStart = whole.size() - 83;
    // Cut inside the type byte, the length, the buffer image and the frame.
    for (size_t cut :
         {lastStart + 1, lastStart + 2, lastStart + 3, lastStart + 10, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        Write(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        EXPECT_EQ(Scan().size(), 2u);
        DpuDumpEnd();
    }
    // A cut exactly between two records leaves a complete file with two frames.
    Write(Bytes(whole.begin(), whole.begin() + static_cast<long>(lastStart)));
    EXPECT_EQ(Scan().size(), 2u);
}

TEST_F(DumpTest, ScanStopsAtADamagedRecord)
{
    MakeFile({60, 60});
    const Bytes whole = Read();
    // The second frame record follows the header and the first 81-byte record, at 144.
    const size_t second = 63 + 81;
    struct Damage {
        const char* what;
        uint16_t length;  // record length written over the second frame record
        uint8_t type;
        size_t frames;
        bool extend;  // the file holds the whole of the new length
    };
    // A record needs at least its 3-byte head, and a frame record 3 + 18 = 21 bytes, so 2 and 20
    // are refused. A body of 1600 bytes is accepted and one of 1601 is not. The unknown type has a
    // valid length, so it is passed over and the first frame alone is counted.
    const Damage cases[] = {
        {"length below the record head", 2, 0xF8, 1, false},
        {"body beyond the work buffer", 3 + 1601, 0xF8, 1, true},
        {"frame record without room for the buffer image", 20, 0xF8, 1, false},
        {"unknown record type is skipped", 81, 0x42, 1, false},
        {"largest body accepted", 3 + 1600, 0xF8, 2, true},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Each case damages a fresh copy, so the cases do not add up.
        Bytes b = whole;
        b[second] = d.type;
        b[second + 1] = static_cast<uint8_t>(d.length);
        b[second + 2] = static_cast<uint8_t>(d.length >> 8);
        // Pads the file with zeros to the new length. Without this, the 1604-byte record would run
        // past the end of the file and be refused for that, not for its size.
        if (d.extend) b.resize(second + d.length);
        Write(b);
        EXPECT_EQ(Scan().size(), d.frames);
        DpuDumpEnd();
    }
}

TEST_F(DumpTest, MoreFramesThanMaxYieldMax)
{
    MakeFile(std::vector<size_t>(12, 60));
    // Scan's vector has just max entries, so an offset stored beyond the tenth would overrun it.
    // The second call shows that exactly max frames still fit.
    EXPECT_EQ(Scan(10).size(), 10u);
    DpuDumpEnd();
    EXPECT_EQ(Scan(12).size(), 12u);
}

TEST_F(DumpTest, DateTextComesFromTheDateRecordOnly)
{
    MakeFile({60});
    char date[DPU_DATELEN];
    // Filled with a letter that no date has, so the comparison below proves that the scan wrote
    // the whole text and its terminator.
    std::memset(date, 'x', sizeof date);
    Scan(10, date);
    Bytes b = Read();
    EXPECT_EQ(std::memcmp(date, b.data() + 45, DPU_DATELEN), 0);
    DpuDumpEnd();

    // Without a date record the text is left as it was.
    b.erase(b.begin() + 42, b.begin() + 63);
    // The 21 bytes just removed, 42 to 62, are the complete date record, so the frame record now
    // follows the third header record directly.
    Write(b);
    std::memcpy(date, "unchanged", 10);
    EXPECT_EQ(Scan(10, date).size(), 1u);
    EXPECT_STREQ(date, "unchanged");
    DpuDumpEnd();

    // A date record of the wrong size still leaves a terminated text.
    Bytes odd(b.begin(), b.begin() + 42);
    // A head announcing 23 bytes, followed by twenty digits and no terminator. The reader must cut
    // the text to 17 characters and end it itself.
    for (uint8_t c : {0xFB, 23, 0}) odd.push_back(c);
    for (int i = 0; i < 20; i++) odd.push_back('7');
    Write(odd);
    Scan(10, date);
    EXPECT_EQ(std::strlen(date), 17u);
}

TEST_F(DumpTest, AFrameIsCutToTheBufferAndToItsRecord)
{
    MakeFile({200, 60});
    std::vector<uint32_t> offsets = Scan();
    ASSERT_EQ(offsets.size(), 2u);

    // A buffer smaller than the frame: only its size is written.
    uint8_t data[120];
    // The fill value beyond the 100 bytes offered shows whether the read went past them.
    std::memset(data, 0xEE, sizeof data);
    _DPBUF rec{};
    ASSERT_EQ(DpuDumpSeek(offsets[0]), 0);
    EXPECT_EQ(DpuDumpReadFrame(&rec, data, 100), 100);
    // Length becomes the number of bytes delivered, not the 200 held in the file, so a caller can
    // trust it as the size of the data.
    EXPECT_EQ(rec.Length, 100);
    EXPECT_EQ(data[100], 0xEE);
    DpuDumpEnd();

    // A Length field larger than its record: the read stops at the record's end.
    Bytes b = Read();
    // Length lies 8 bytes into the image, after Device (2), Time (4) and Flags (2), and the image
    // follows the 3-byte head. 0x03E8 is 1000.
    b[offsets[0] + 3 + 8] = 0xE8;  // Length 1000
    b[offsets[0] + 3 + 9] = 0x03;
    Write(b);
    offsets = Scan();
    // The scan steps by record length and not by the Length field, so both frames are still found.
    ASSERT_EQ(offsets.size(), 2u);
    uint8_t big[DPU_FRAMEMAX];
    ASSERT_EQ(DpuDumpSeek(offsets[0]), 0);
    // The record has 221 bytes, and 221 - 21 leaves 200 for the frame. Following Length instead
    // would run on into the next record.
    EXPECT_EQ(DpuDumpReadFrame(&rec, big), 200);
    EXPECT_EQ(rec.Length, 200);
}

TEST_F(DumpTest, SeekBeyondTheFileFails)
{
    MakeFile({60});
    Scan();
    // 144 is the end of the file and 143 its last byte; neither leaves room for a record head. The
    // valid seek afterwards shows that a failed one does not spoil the open file.
    EXPECT_NE(DpuDumpSeek(63 + 81), 0);
    EXPECT_NE(DpuDumpSeek(63 + 80), 0);
    EXPECT_EQ(DpuDumpSeek(63), 0);
}

TEST_F(DumpTest, WithoutAFileEveryOperationIsANoOp)
{
    EXPECT_EQ(DpuDumpInit("", DPU_WRITE), 0);
    uint32_t offsets[4];
    char date[DPU_DATELEN] = "kept";
    // With no file open, counting and reading give 0 and leave the date alone, and writing and
    // ending succeed. Seek is the call that reports a failure. Nothing is logged.
    EXPECT_EQ(DpuDumpCount(offsets, 4, date), 0);
    EXPECT_STREQ(date, "kept");
    EXPECT_NE(DpuDumpSeek(0), 0);
    _DPBUF rec{};
    uint8_t data[10];
    EXPECT_EQ(DpuDumpReadFrame(&rec, data), 0);
    Bytes d = FrameData(0, 10);
    EXPECT_EQ(WriteFrame(0, d), 0);
    EXPECT_EQ(DpuDumpEnd(), 0);
    EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(DumpTest, AFileThatCannotBeOpenedGivesMinusOne)
{
    EXPECT_EQ(DpuDumpInit((dir_ / "missing.dmp").c_str(), DPU_READ), -1);
    // A directory cannot be opened for writing, and the next call shows that append mode creates a
    // file but not the folder it should lie in.
    EXPECT_EQ(DpuDumpInit(dir_.c_str(), DPU_WRITE), -1);
    EXPECT_EQ(DpuDumpInit((dir_ / "no" / "such.dmp").c_str(), DPU_APPEND), -1);
    uint32_t offsets[1];
    char date[DPU_DATELEN];
    EXPECT_EQ(DpuDumpCount(offsets, 1, date), 0);
}

// Dump files are their owner's alone, new or emptied for a new capture; a
// symbolic link at the name is refused and its target left as it was.
TEST_F(DumpTest, DumpFilesArePrivateAndLinksAtTheNameAreRefused)
{
    // This mask would let others read a new file, so mode 0600 has to come from DpuDumpCreate and
    // not from the environment. The mask belongs to the whole process and is put back at the end.
    const mode_t mask = umask(022);
    const std::string victim = (dir_ / "victim").string(), link = (dir_ / "link.dmp").string();
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const std::string wide = (dir_ / "wide.dmp").string();
    std::ofstream(wide) << "old";
    // Sets the mode outright, so the existing file is readable by others before the call and has
    // to be narrowed.
    chmod(wide.c_str(), 0644);
    const struct {
        std::string path;
        bool append;
        // 0 stands for any descriptor that was opened, not for its number.
        int fd;  // -1 refused
        mode_t mode;
    } cases[] = {
        {(dir_ / "new.dmp").string(), false, 0, 0600},
        {(dir_ / "newappend.dmp").string(), true, 0, 0600},
        {wide, false, 0, 0600},
        {link, false, -1, 0},
        {link, true, -1, 0},
    };
    for (const auto& c : cases) {
        off_t size = 0;
        int err = 0;
        const int fd = DpuDumpCreate(c.path.c_str(), c.append, &size, &err);
        if (c.fd < 0) {
            EXPECT_EQ(fd, -1) << c.path;
            // Checks the reason too, so a failure from some other cause does not pass as a refused
            // link.
            EXPECT_STREQ(DosFileError(err), "is a symbolic link, not followed");
            continue;
        }
        ASSERT_GE(fd, 0) << c.path;
        // The descriptor belongs to the caller.
        close(fd);
        struct stat st {};
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
        // The size covers the header, which has been written when the call returns; the three old
        // bytes of the existing file are gone.
        EXPECT_EQ(size, DPU_HEADERSIZE) << c.path;
    }
    std::ifstream in(victim);
    // Emptying through the link would have lost this text, and appending would have added to it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    umask(mask);
}

TEST_F(DumpTest, AFullDiskIsReported)
{
    // Writes to this Linux device fail with ENOSPC, though it can be opened.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Init itself fails, so the header's write error is noticed at the start and not with the
    // first frame.
    EXPECT_EQ(DpuDumpInit("/dev/full", DPU_WRITE), -1);
    EXPECT_EQ(ErrorLines(),
              std::vector<std::string>{"9: Critical: Can't write dump file /dev/full: " +
                                       std::string(std::strerror(ENOSPC))});
}

// The file size limit makes a write stop in the middle of a record, as a
// full disk does. Runs in a child so that the limit stays there.
TEST_F(DumpTest, AWriteThatFailsMidRecordLeavesOnlyCompleteRecords)
{
    // A 1514-byte frame makes a 1535-byte record. Nine of them and the header end at 13878, the
    // limit is 14578, and the tenth would need 15413.
    const rlim_t limit = 63 + 9 * 1535 + 700;  // inside the tenth record
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The signal's default action would end the child; when it is ignored, the write fails
        // with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        int bad = 0;
        if (DpuDumpInit(path_.c_str(), DPU_WRITE) != 0) bad |= 1;
        int16_t failed = 0;
        // Writing goes on after the failure, to show that it is logged once and that no later
        // record lands behind a broken one. The results are 0 or -1, so the OR ends as -1 if a
        // single write failed.
        for (int k = 0; k < 40; k++) {
            Bytes d = FrameData(k, 1514);
            failed |= WriteFrame(k, d);
        }
        if (DpuDumpEnd() != -1 || failed != -1) bad |= 2;
        // Leaves without the exit handlers, so the child does not go on as a second test program.
        // The bits tell the parent which check failed.
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Reported once, with the system's reason.
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"9: Critical: Can't write dump file " + path_ +
                                                     ": " + std::strerror(EFBIG)});
    Bytes b = Read();
    // A remainder would be a piece of a record left in the file. The number of records is not
    // fixed here, just that the size is a whole number of them.
    EXPECT_EQ((b.size() - 63) % 1535, 0u) << b.size();
    EXPECT_LE(b.size(), limit);
    std::vector<uint32_t> offsets = Scan();
    EXPECT_EQ(offsets.size(), (b.size() - 63) / 1535);
    // Keeps the test from passing on a file that has nothing but its header.
    EXPECT_GT(offsets.size(), 0u);
    for (size_t k = 0; k < offsets.size(); k++) {
        ASSERT_EQ(DpuDumpSeek(offsets[k]), 0);
        _DPBUF rec{};
        uint8_t data[DPU_FRAMEMAX];
        ASSERT_EQ(DpuDumpReadFrame(&rec, data), 1514);
        EXPECT_EQ(Bytes(data, data + 1514), FrameData(static_cast<int>(k), 1514));
    }
}

}  // namespace

namespace {

// Gathers what a scan reports. The bytes are copied, so the tests do not rely on a frame's data
// pointer after the callback has returned.
struct Found {
    std::vector<DpuFrameAt> frames;
    std::vector<Bytes> data;
};

// ctx is the Found passed to DpuDumpScan. Returning true lets the scan go on to the next frame.
bool Collect(void* ctx, const DpuFrameAt& f)
{
    auto* c = static_cast<Found*>(ctx);
    c->frames.push_back(f);
    c->data.emplace_back(f.data, f.data + f.caplen);
    return true;
}

}  // namespace

TEST_F(DumpTest, ScanGoesOnWhereTheFileGrows)
{
    MakeFile({60, 61, 62});
    const Bytes whole = Read();
    const size_t third = whole.size() - 83;
    // The file as a running capture leaves it: the third record half written.
    for (size_t cut : {third, third + 2, third + 30, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        Write(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        ASSERT_EQ(DpuDumpInit(path_.c_str(), DPU_READ), 0);
        Found found;
        // Starts as true, so the scan has to clear it.
        bool damaged = true;
        const uint64_t next = DpuDumpScan(0, Collect, &found, nullptr, &damaged);
        EXPECT_EQ(found.frames.size(), 2u);
        // The returned offset is the start of the incomplete record, not the end of the file, so
        // the next scan reads that record from its first byte.
        EXPECT_EQ(next, third);
        EXPECT_FALSE(damaged);
        // The rest is written; the scan goes on from where it stopped.
        Write(whole);
        // Write refills the same file, so the dump that is still open sees the new bytes. found
        // keeps its first two frames; a total of three shows that none was reported twice.
        EXPECT_EQ(DpuDumpScan(next, Collect, &found, nullptr, &damaged), whole.size());
        ASSERT_EQ(found.frames.size(), 3u);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(found.frames[size_t(k)].time, 1000u * uint32_t(k) + 7);
            EXPECT_EQ(found.data[size_t(k)], FrameData(k, size_t(60 + k)));
        }
        // Offsets count from the start of the file, even when the scan began further on.
        EXPECT_EQ(found.frames[2].offset, third);
        DpuDumpEnd();
    }
}

TEST_F(DumpTest, ScanTellsADamagedRecordFromOneNotWrittenYet)
{
    MakeFile({60, 60});
    Bytes b = Read();
    b[63 + 81 + 1] = 2;  // the second record's length: below its own head
    b[63 + 81 + 2] = 0;
    Write(b);
    ASSERT_EQ(DpuDumpInit(path_.c_str(), DPU_READ), 0);
    Found found;
    bool damaged = false;
    // As with an unfinished record, the scan returns the start of the record it could not pass;
    // the flag is what tells the two apart.
    EXPECT_EQ(DpuDumpScan(0, Collect, &found, nullptr, &damaged), 63u + 81);
    EXPECT_EQ(found.frames.size(), 1u);
    EXPECT_TRUE(damaged);
}

TEST(DumpDate, TextAndTimeBothWays)
{
    int64_t when = 0;
    ASSERT_TRUE(DpuDumpParseDate("06/15/24 13:45:10", &when));
    char text[DPU_DATELEN];
    DpuDumpFormatDate(when, text);
    EXPECT_STREQ(text, "06/15/24 13:45:10");
    ASSERT_TRUE(DpuDumpParseDate("01/01/69 00:00:00", &when));  // years below 70 are 20yy
    // The parsed value counts seconds, so adding 86400 must give the next day.
    DpuDumpFormatDate(when + 86400, text);
    EXPECT_STREQ(text, "01/02/69 00:00:00");
    for (const char* bad : {"", "06/15/24", "junk"})
        EXPECT_FALSE(DpuDumpParseDate(bad, &when)) << bad;
}

// The time of day of a file's frames, record by record: a file written
// before there were clock origin records puts its first frame at its date;
// an origin places the frame after it to the microsecond, however long after
// the file was made it came; later frames step on, a short step back being
// one and a long one the clock's wrap.
TEST(DumpTimes, FramesFollowTheDateOrTheClockOrigin)
{
    int64_t date = 0;
    ASSERT_TRUE(DpuDumpParseDate("06/15/24 13:45:10", &date));
    // The parsed date is in seconds, the frame times in microseconds.
    date *= 1000000;
    const int64_t wrap = int64_t(DPU_CLOCKWRAP);
    struct Step {
        char kind;  // 'o' origin record (usec, clock), 'f' frame (Time, usec wanted)
        int64_t a;
        int64_t b;
    };
    // Two traces: an origin at date + 7250000 with clock 1000000 puts a frame stamped 1000500 at
    // date + 7250500. A frame 56 microseconds behind the one before it steps back by 56, but one
    // 90 seconds behind counts as a wrap and moves on by wrap - 90000000.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"no origin: the first frame at the date",
         {{'f', 123456, date}, {'f', 223456, date + 100000}, {'f', 223400, date + 99944}}},
        {"no origin: over the wrap", {{'f', wrap - 10, date}, {'f', 5, date + 15}}},
        {"origin: the first frame's fraction and the wait before it",
         {{'o', date + 7250000, 1000000},
          {'f', 1000500, date + 7250500},
          {'f', 1200500, date + 7450500}}},
        {"origin: a frame stamped before the origin was taken",
         {{'o', date + 5000000, 40}, {'f', wrap - 60, date + 4999900}}},
        {"origin: a long step back is the wrap",
         {{'o', date, 0},
          {'f', 100000000, date + 100000000},
          {'f', 10000000, date + 100000000 + wrap - 90000000}}},
        {"a second origin (frames appended by another run) places its own",
         {{'o', date, 0},
          {'f', 10, date + 10},
          {'o', date + 3600000000LL, 77},
          {'f', 80, date + 3600000003LL}}},
        {"origin at the far end of time: held within the microseconds",
         {{'o', INT64_MAX - 5, 0}, {'f', 100, INT64_MAX}, {'f', 200, INT64_MAX}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DpuDumpTimes times{};
        // The date is set in each case, so the cases with an origin also show that the origin
        // overrides it.
        DpuDumpTimesDate(&times, "06/15/24 13:45:10");
        for (const Step& s : c.steps) {
            if (s.kind == 'o')
                DpuDumpTimesOrigin(&times, {s.a, uint32_t(s.b)});
            else
                EXPECT_EQ(DpuDumpTimesFrame(&times, uint32_t(s.a)), s.b) << s.a;
        }
    }
}

// The same through the records of a file, by a scan and by a walk: the
// origin record is read where it lies, and a reader that does not know it
// passes over it.
TEST_F(DumpTest, OriginRecordIsFollowedByBothReaders)
{
    // Fixes the date that goes into the header, so it can be compared further down.
    DpuDumpSetDate("06/15/24 13:45:10");
    ASSERT_EQ(DpuDumpInit(path_.c_str(), DPU_WRITE), 0);
    ASSERT_EQ(DpuDumpWriteOrigin({1718459112250000, 4000000}), 0);
    // Stamped 10 and 500010 microseconds after the origin's clock of 4000000.
    for (uint32_t time : {4000010u, 4500010u}) {
        Bytes data = FrameData(int(time % 7), 60);
        _DPBUF rec{};
        rec.Time = time;
        rec.Length = 60;
        rec.pData = data.data();
        ASSERT_EQ(DpuDumpWriteFrame(&rec), 0);
    }
    ASSERT_EQ(DpuDumpEnd(), 0);
    const Bytes file = Read();
    // The origin record has 15 bytes: the 3-byte head, 8 bytes of microseconds and 4 bytes of
    // clock, both little-endian. 00 09 3D 00 is 4000000.
    ASSERT_EQ(file.size(), 63u + 15 + 2 * 81);
    EXPECT_EQ(Bytes(file.begin() + 63, file.begin() + 78),
              (Bytes{0xFA, 15, 0, 0x90, 0x5A, 0xF2, 0xF0, 0xED, 0x1A, 0x06, 0x00, 0x00, 0x09, 0x3D,
                     0x00}));

    ASSERT_EQ(DpuDumpInit(path_.c_str(), DPU_READ), 0);
    Found found;
    DpuDumpTimes times{};
    DpuDumpScan(0, Collect, &found, &times, nullptr);
    ASSERT_EQ(found.frames.size(), 2u);
    // 63 + 15: the first frame lies behind the origin record, which is not itself reported as a
    // frame.
    EXPECT_EQ(found.frames[0].offset, 78u);
    EXPECT_EQ(found.frames[0].usec, 1718459112250010);
    EXPECT_EQ(found.frames[1].usec, 1718459112750010);
    EXPECT_STREQ(times.date, "06/15/24 13:45:10");
    uint32_t offsets[4];
    char date[DPU_DATELEN] = "";
    // Counting works after a scan has read to the end, and finds both frames although it has no
    // use for the origin record.
    EXPECT_EQ(DpuDumpCount(offsets, 4, date), 2u);
    EXPECT_EQ(offsets[0], 78u);
    EXPECT_STREQ(date, "06/15/24 13:45:10");
    DpuDumpEnd();

    // Opened afresh, so the walk starts at the first record, and with empty times so that nothing
    // carries over from the scan.
    ASSERT_EQ(DpuDumpInit(path_.c_str(), DPU_READ), 0);
    DpuDumpTimes walk{};
    _DPBUF rec{};
    uint8_t data[DPU_FRAMEMAX];
    std::vector<int64_t> usec;
    while (DpuDumpNext(&rec, data, sizeof data, &walk) == 1) usec.push_back(walk.usec);
    EXPECT_EQ(usec, (std::vector<int64_t>{1718459112250010, 1718459112750010}));
    DpuDumpEnd();
}

TEST(DpuDumpImage, IsEighteenLittleEndianBytesWithoutThePointers)
{
    _DPBUF b{};
    b.Device = 2;
    b.Time = 0x11223344;
    b.Flags = 0x80;
    b.Length = 0x05EA;
    // Any address that is not null will do; the zeros checked below then prove that it was left
    // out.
    b.pData = reinterpret_cast<uint8_t*>(&b);
    uint8_t image[DPU_BUFIMAGE];
    DpuDumpImagePut(b, image);
    // Ten bytes of fields, 2 + 4 + 2 + 2, low byte first; the remaining eight up to DPU_BUFIMAGE
    // must be zero.
    const uint8_t head[10] = {2, 0, 0x44, 0x33, 0x22, 0x11, 0x80, 0, 0xEA, 0x05};
    EXPECT_EQ(std::memcmp(image, head, sizeof head), 0);
    for (int i = DPU_IMG_PDATA; i < DPU_BUFIMAGE; ++i) EXPECT_EQ(image[i], 0) << i;
    _DPBUF back{};
    DpuDumpImageGet(image, back);
    EXPECT_EQ(back.Device, 2);
    EXPECT_EQ(back.Time, 0x11223344u);
    EXPECT_EQ(back.Flags, 0x80);
    EXPECT_EQ(back.Length, 0x05EA);
    // Reading an image leaves the data pointer null; a caller has to set it.
    EXPECT_EQ(back.pData, nullptr);
}
