// Capture application: the dump file it writes, byte for byte and in
// aligned blocks, its limits, its stop on a write error, and its run time.
#include "apps/capture/pktcapt.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/FILT/pktfilt.h"
#include "log/err.h"
#include "platform/dos/timesource.h"
#include "platform/pw/pw.h"
#include "tests/capture/capture_env.h"

namespace {

class PktCaptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CaptureAppStart(); }
    void SetUp() override
    {
        path = CaptureTempDir() + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dmp";
        std::strcpy(PktCaptSettings().DumpFileName, path.c_str());
        PktCaptSettings().MaxFileSize = 10240;
        PktCaptSettings().MaxPackets = 100;
        PktCaptSettings().MaxRuntime = 100;
    }
    void TearDown() override
    {
        if (Started()) DpAppsEvent(0, DPEV_STOP);
    }

    static bool Started()
    {
        return std::atomic_ref<uint16_t>(*DpAppsGetStatus(0)).load() & DPEV_START;
    }
    // Every capture start shows the Capture menu; Esc leaves it at once.
    static int16_t Start()
    {
        pwl_feedkeys("Esc");
        return DpAppsEvent(0, DPEV_START);
    }
    static void Deliver(TestFrame& f)
    {
        pDpActiveBuf = &f.buf;
        DpAppsReceivePkt();
        pDpActiveBuf = nullptr;
    }
    static void Seconds(int n)
    {
        for (int i = 0; i < n; i++) DpAppsEverySecond();
    }
    std::string path;
};

struct Record {
    uint8_t type;
    std::string body;
};

// Where the first frame record of a file starts: after the 63-byte header
// and the clock origin record.
constexpr int First = DPU_HEADERSIZE + DPU_ORIGINSIZE;

// The frame records of a dump file behind its header and the clock origin
// before its first frame; complete is false when the file ends inside a
// record, or the origin is missing.
std::vector<Record> Records(const std::string& file, bool* complete)
{
    std::vector<Record> out;
    size_t at = DPU_HEADERSIZE;
    *complete = true;
    while (at < file.size()) {
        if (at + 3 > file.size()) {
            *complete = false;
            break;
        }
        size_t len = static_cast<uint8_t>(file[at + 1]) | (static_cast<uint8_t>(file[at + 2]) << 8);
        if (len < 3 || at + len > file.size()) {
            *complete = false;
            break;
        }
        const uint8_t type = static_cast<uint8_t>(file[at]);
        if ((at == DPU_HEADERSIZE) != (type == DPU_REC_ORIGIN)) {
            *complete = false;
            break;
        }
        if (type != DPU_REC_ORIGIN) out.push_back({type, file.substr(at + 3, len - 3)});
        at += len;
    }
    return out;
}

std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

TEST_F(PktCaptTest, WritesHeaderAndFrameRecordsAsTheDumpModuleDoes)
{
    TestFrame frame(5, 9, 0x0800, 60, 1);
    frame.buf.Time = 0x12345678;
    frame.buf.Flags = 0x80;
    frame.buf.pNext = &frame.buf;  // in-memory links are not written
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(PktCaptGetFileSize(), 63);
    const int64_t before = DosRealTimeUs();
    Deliver(frame);
    const int64_t after = DosRealTimeUs();
    const uint32_t clockAfter = clock_us();
    EXPECT_EQ(PktCaptGetFileSize(), 63 + 15 + 81);
    DpAppsEvent(0, DPEV_STOP);

    const std::string file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 63u + 15u + 81u);
    const std::string fixed = std::string(
                                  "\xFE\x12\x00"
                                  "FRAME dumpfile\0"
                                  "\xFD\x09\x00"
                                  "v1.00\0",
                                  27) +
                              Bytes({0xFC, 0x0F, 0, 0, 0, 6, 0, 12, 0, 14, 0, 6, 0, 2, 0}) +
                              Bytes({0xFB, 0x15, 0});
    EXPECT_EQ(file.substr(0, 45), fixed);
    const std::string date = file.substr(45, 17);
    const std::string form = "dd/dd/dd dd:dd:dd";
    for (size_t i = 0; i < form.size(); i++)
        EXPECT_TRUE(form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(date[i])) != 0
                                   : date[i] == form[i])
            << date;
    EXPECT_EQ(file[62], '\0');

    const std::string head =
        Bytes({0xF8, 81, 0, 1, 0, 0x78, 0x56, 0x34, 0x12, 0x80, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Before the first frame, where the dispatcher clock stood against the
    // time of day when it was written.
    EXPECT_EQ(file.substr(63, 3), Bytes({0xFA, 15, 0}));
    int64_t usec = 0;
    uint32_t clock = 0;
    for (int k = 7; k >= 0; k--) usec = usec << 8 | static_cast<uint8_t>(file[66 + k]);
    for (int k = 3; k >= 0; k--) clock = clock << 8 | static_cast<uint8_t>(file[74 + k]);
    EXPECT_GE(usec, before - 1000);
    EXPECT_LE(usec, after + 1000);
    EXPECT_LE(clockAfter - clock, static_cast<uint32_t>(after - before + 1000));
    EXPECT_EQ(file.substr(78, 21), head);
    EXPECT_EQ(file.substr(99), std::string(frame.bytes.begin(), frame.bytes.end()));

    // The dump module gives the same bytes.
    uint8_t image[DPU_HEADERSIZE];
    const uint16_t words[6] = {0, 6, 12, 14, 6, 2};
    DpuDumpHeaderImage(image, date.c_str(), words);
    EXPECT_EQ(file.substr(0, 63), std::string(reinterpret_cast<char*>(image), 63));
    uint8_t fhead[DPU_FRAMEEXTRA];
    DpuDumpFrameHead(fhead, &frame.buf);
    EXPECT_EQ(head, std::string(reinterpret_cast<char*>(fhead), DPU_FRAMEEXTRA));
}

struct LimitCase {
    const char* what;
    int32_t maxFileSize;
    uint32_t maxPackets;
    int32_t maxRuntime;
    int seconds;  // counted after the start
    int offered;  // 60-byte frames
    size_t written;
    bool stopped;
    int16_t state;  // after the frames
};

TEST_F(PktCaptTest, LimitsAndTheirOffByOneRules)
{
    const LimitCase cases[] = {
        {"defaults: a limit of 100 frames lets 101 in", 10240, 100, 100, 0, 150, 101, true,
         CAPT_FRAMELIMIT},
        {"exactly the size limit is written", First + 3 * 81, 100, 100, 0, 10, 3, true,
         CAPT_SIZELIMIT},
        {"one byte less stops a record earlier", First + 3 * 81 - 1, 100, 100, 0, 10, 2, true,
         CAPT_SIZELIMIT},
        {"no frame fits", First + 80, 100, 100, 0, 10, 0, true, CAPT_SIZELIMIT},
        {"frame limit 0 is none", 10240, 0, 100, 0, 10, 10, false, CAPT_RUNNING},
        {"run time 0 is none", 10240, 100, 0, 7, 5, 5, false, CAPT_RUNNING},
        {"size 0 is none: the frame limit ends it", 0, 100, 100, 0, 150, 101, true,
         CAPT_FRAMELIMIT},
        {"no limit at all: the capture runs on", 0, 0, 0, 3, 500, 500, false, CAPT_RUNNING},
        {"run time equal to its limit", 10240, 100, 5, 5, 5, 5, false, CAPT_RUNNING},
        {"run time past its limit", 10240, 100, 5, 6, 5, 0, true, CAPT_TIMELIMIT},
    };
    for (const LimitCase& k : cases) {
        std::strcpy(PktCaptSettings().DumpFileName, path.c_str());
        PktCaptSettings().MaxFileSize = k.maxFileSize;
        PktCaptSettings().MaxPackets = k.maxPackets;
        PktCaptSettings().MaxRuntime = k.maxRuntime;
        ASSERT_EQ(Start(), 0) << k.what;
        Seconds(k.seconds);
        int delivered = 0;
        for (; delivered < k.offered && Started(); delivered++) {
            TestFrame f(1, static_cast<uint8_t>(delivered), 0x0800, 60);
            Deliver(f);
        }
        EXPECT_EQ(!Started(), k.stopped) << k.what;
        EXPECT_EQ(PktCaptGetState(), k.state) << k.what;
        if (k.state == CAPT_FRAMELIMIT) {
            // The last frame let in stops the capture at once.
            EXPECT_EQ(delivered, static_cast<int>(k.written)) << k.what;
        } else if (k.stopped) {
            EXPECT_EQ(delivered, static_cast<int>(k.written) + 1)
                << k.what << ": the frame that stops is not written";
            EXPECT_EQ(PktCaptGetPacketCount(), 0u) << k.what;
            EXPECT_EQ(PktCaptGetRuntime(), 0) << k.what;
        } else {
            EXPECT_EQ(PktCaptGetPacketCount(), k.written) << k.what;
            DpAppsEvent(0, DPEV_STOP);
        }
        bool complete = false;
        std::vector<Record> recs = Records(ReadFileBytes(path), &complete);
        EXPECT_TRUE(complete) << k.what;
        EXPECT_EQ(recs.size(), k.written) << k.what;
        for (size_t i = 0; i < recs.size(); i++)
            EXPECT_EQ(static_cast<uint8_t>(recs[i].body[18 + 11]), static_cast<uint8_t>(i))
                << k.what << " record " << i;
    }
}

TEST_F(PktCaptTest, UpdateStopsPastTheRunTime)
{
    PktCaptSettings().MaxRuntime = 2;
    ASSERT_EQ(Start(), 0);
    Seconds(2);
    DpAppsEvent(0, DPEV_UPDATE);
    EXPECT_TRUE(Started());
    Seconds(1);
    EXPECT_EQ(PktCaptGetRuntime(), 3);
    DpAppsEvent(0, DPEV_UPDATE);
    EXPECT_FALSE(Started());
    EXPECT_EQ(PktCaptGetRuntime(), 0);
}

// Frames of mixed lengths; while capturing, the file only ever grows by
// whole blocks that end on block boundaries, the first one topping the
// header up, each as soon as it is full; at the stop the rest follows and
// every record is intact.
TEST_F(PktCaptTest, WritesWholeAlignedBlocks)
{
    PktCaptSettings().MaxFileSize = 100000000;
    PktCaptSettings().MaxPackets = 100000;
    ASSERT_EQ(Start(), 0);
    const int n = 800;
    std::vector<int> lengths;
    int64_t total = 63;
    int64_t seenBlocks = 0;
    for (int i = 0; i < n; i++) {
        int len = 60 + (i * 379) % 1455;
        lengths.push_back(len);
        TestFrame f(1, static_cast<uint8_t>(i), 0x0800, len);
        Deliver(f);
        PktCaptSync();
        total += len + 21 + (i == 0 ? DPU_ORIGINSIZE : 0);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (st.st_size != 63) {
            ASSERT_EQ(st.st_size % PKTCAPT_BLOCK, 0) << "after frame " << i;
            ASSERT_EQ(st.st_size, total / PKTCAPT_BLOCK * PKTCAPT_BLOCK) << "after frame " << i;
            seenBlocks = st.st_size / PKTCAPT_BLOCK;
        } else {
            ASSERT_LT(total, PKTCAPT_BLOCK);
        }
    }
    EXPECT_GE(seenBlocks, 2);
    EXPECT_EQ(PktCaptGetFileSize(), total);
    DpAppsEvent(0, DPEV_STOP);

    bool complete = false;
    std::vector<Record> recs = Records(ReadFileBytes(path), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(recs.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        TestFrame f(1, static_cast<uint8_t>(i), 0x0800, lengths[static_cast<size_t>(i)]);
        ASSERT_EQ(recs[static_cast<size_t>(i)].type, 0xF8);
        ASSERT_EQ(recs[static_cast<size_t>(i)].body.substr(18),
                  std::string(f.bytes.begin(), f.bytes.end()))
            << "record " << i;
    }
}

bool LogHas(const std::string& text)
{
    return ReadFileBytes(CaptureErrorLog()).find(text) != std::string::npos;
}

// A file that may not grow past 300000 bytes: the write that crosses it is
// cut short. The capture stops itself, says why, and the file ends with the
// last complete record; also when the main loop runs ahead of the writer.
TEST_F(PktCaptTest, BufferedRecordsReachTheFileWhenTheFlowPauses)
{
    // The viewer may open the file while the capture runs: a free turn writes
    // out what waits, and later writes end on block boundaries again.
    DosUseFakeTime(0);
    clock_init();
    PktCaptSettings().MaxFileSize = 100000000;
    PktCaptSettings().MaxPackets = 100000;
    ASSERT_EQ(Start(), 0);
    for (int i = 0; i < 3; i++) {
        TestFrame f(1, static_cast<uint8_t>(i), 0x0800, 100);
        Deliver(f);
    }
    DosFakeAdvanceUs(300000);
    DpAppsEvent(0, DPEV_UPDATE);
    PktCaptSync();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, First + 3 * 121);
    int64_t total = First + 3 * 121;
    while (total < 3 * PKTCAPT_BLOCK) {
        TestFrame f(1, 7, 0x0800, 1000);
        Deliver(f);
        total += 1021;
    }
    PktCaptSync();
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size % PKTCAPT_BLOCK, 0);
    EXPECT_GE(st.st_size, 2 * PKTCAPT_BLOCK);
    DpAppsEvent(0, DPEV_STOP);
    bool complete = false;
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(static_cast<int64_t>(file.size()), total);
    Records(file, &complete);
    EXPECT_TRUE(complete);
    clock_exit();
    DosUseRealTime();
}

// The dispatcher clock wraps every hour: a frame after two hours of silence
// is placed at its own time of day, by the clock origin record that the
// updates of the silent capture asked for, not an hour early.
TEST_F(PktCaptTest, AFrameAfterHoursOfSilenceKeepsItsTimeOfDay)
{
    DosUseFakeTime(0);
    clock_init();
    PktCaptSettings().MaxRuntime = 100000;
    ASSERT_EQ(Start(), 0);
    TestFrame before(1, 1, 0x0800, 60);
    before.buf.Time = clock_us();
    Deliver(before);
    for (int minute = 0; minute < 120; minute++) {
        DosFakeAdvanceUs(60000000);
        Seconds(60);
        DpAppsEvent(0, DPEV_UPDATE);
    }
    TestFrame after(1, 2, 0x0800, 60);
    after.buf.Time = clock_us();
    const int64_t now = DosRealTimeUs();
    Deliver(after);
    DpAppsEvent(0, DPEV_STOP);
    clock_exit();
    DosUseRealTime();

    ASSERT_EQ(DpuDumpInit(path.c_str(), DPU_READ), 0);
    std::vector<int64_t> at;
    DpuDumpTimes times;
    DpuDumpScan(
        0,
        [](void* v, const DpuFrameAt& f) {
            static_cast<std::vector<int64_t>*>(v)->push_back(f.usec);
            return true;
        },
        &at, &times, nullptr);
    DpuDumpEnd();
    ASSERT_EQ(at.size(), 2u);
    // The fake clock ran two hours while the time of day stood nearly still.
    EXPECT_LT(std::abs(at[1] - now), 1000000) << at[1] - now;
}

// After a write error the Capture Status window shows what the file holds,
// and the state line says why the capture stopped.
void ExpectShownAsInTheFile(size_t bytes, size_t frames, int err)
{
    EXPECT_EQ(PktCaptGetState(), CAPT_WRITEERROR);
    EXPECT_EQ(PktCaptGetError(), err);
    const auto row = [](int r) { return ScreenAt(2 + r, 45, 34); };
    EXPECT_EQ(row(1).substr(0, 20),
              ("Filesize: " + std::to_string(bytes) + "          ").substr(0, 20));
    EXPECT_EQ(row(3).substr(0, 20),
              ("#Packets: " + std::to_string(frames) + "          ").substr(0, 20));
    EXPECT_EQ(row(8).substr(0, 27), "State: stopped, write error");
    EXPECT_EQ(row(9).substr(0, std::strlen(std::strerror(err))), std::strerror(err));
}

TEST_F(PktCaptTest, WriteErrorStopsAndKeepsCompleteRecords)
{
    for (bool sync : {true, false}) {
        path = CaptureTempDir() + "/limited" + (sync ? "1" : "2") + ".dmp";
        std::strcpy(PktCaptSettings().DumpFileName, path.c_str());
        PktCaptSettings().MaxFileSize = 100000000;
        PktCaptSettings().MaxPackets = 100000;
        ASSERT_EQ(Start(), 0);
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = 300000;
        setrlimit(RLIMIT_FSIZE, &lim);
        for (int i = 0; i < 20000 && Started(); i++) {
            TestFrame f(1, static_cast<uint8_t>(i), 0x0800, 1514);
            Deliver(f);
            if (sync) PktCaptSync();  // the writer's failure is then seen at the next frame
        }
        const bool stopped = !Started();
        if (!stopped) DpAppsEvent(0, DPEV_STOP);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, SIG_DFL);

        EXPECT_TRUE(stopped) << "sync " << sync;
        const size_t fits = (300000 - First) / 1535;
        const std::string file = ReadFileBytes(path);
        EXPECT_EQ(file.size(), First + fits * 1535) << "sync " << sync;
        bool complete = false;
        std::vector<Record> recs = Records(file, &complete);
        EXPECT_TRUE(complete);
        EXPECT_EQ(recs.size(), fits);
        EXPECT_TRUE(LogHas("Can't write dump file " + path + ": " + std::strerror(EFBIG)));
        ExpectShownAsInTheFile(file.size(), recs.size(), EFBIG);
    }
}

// The same on a file system that fills up (a 300 KiB tmpfs mounted in a
// mount namespace of this process; root only).
TEST_F(PktCaptTest, FullFileSystemStopsAndKeepsCompleteRecords)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    const std::string dir = CaptureTempDir() + "/small";
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=300k"), 0) << std::strerror(errno);
    path = dir + "/full.dmp";
    std::strcpy(PktCaptSettings().DumpFileName, path.c_str());
    PktCaptSettings().MaxFileSize = 100000000;
    PktCaptSettings().MaxPackets = 100000;
    ASSERT_EQ(Start(), 0);
    for (int i = 0; i < 1000 && Started(); i++) {
        TestFrame f(1, static_cast<uint8_t>(i), 0x0800, 1514);
        Deliver(f);
        PktCaptSync();
    }
    EXPECT_FALSE(Started());
    const std::string file = ReadFileBytes(path);
    umount2(dir.c_str(), MNT_DETACH);
    ASSERT_GT(file.size(), static_cast<size_t>(PKTCAPT_BLOCK));
    EXPECT_EQ((file.size() - First) % 1535, 0u) << file.size();
    bool complete = false;
    std::vector<Record> recs = Records(file, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(recs.size(), (file.size() - First) / 1535);
    EXPECT_TRUE(LogHas("Can't write dump file " + path + ": " + std::strerror(ENOSPC)));
    ExpectShownAsInTheFile(file.size(), recs.size(), ENOSPC);
}

// A process that ends in the middle of a capture still has every record in
// the file.
TEST_F(PktCaptTest, ExitWithoutStopKeepsTheRecords)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PktCaptSettings().MaxFileSize = 100000000;
        PktCaptSettings().MaxPackets = 100000;
        if (Start() != 0) _exit(1);
        for (int i = 0; i < 300; i++) {
            TestFrame f(1, static_cast<uint8_t>(i), 0x0800, 1000);
            Deliver(f);
        }
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    bool complete = false;
    EXPECT_EQ(Records(ReadFileBytes(path), &complete).size(), 300u);
    EXPECT_TRUE(complete);
}

TEST_F(PktCaptTest, FullDeviceFailsTheStart)
{
    std::strcpy(PktCaptSettings().DumpFileName, "/dev/full");
    EXPECT_EQ(Start(), -1);
    EXPECT_TRUE(LogHas(std::string("Can't write dump file /dev/full: ") + std::strerror(ENOSPC)));
    // Started all the same; the first frame finds no file and stops it.
    EXPECT_TRUE(Started());
    TestFrame f(1, 1, 0x0800, 60);
    Deliver(f);
    EXPECT_FALSE(Started());
}

// A symbolic link planted at the dump file's name is refused, named in the
// log, and the file it points to is left as it was.
TEST_F(PktCaptTest, PlantedLinkAtTheDumpNameIsRefused)
{
    const std::string victim = path + ".victim";
    std::ofstream(victim) << "keep";
    std::remove(path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    EXPECT_EQ(Start(), -1);
    EXPECT_TRUE(LogHas("Can't create dump file " + path + ": is a symbolic link, not followed"));
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    std::remove(path.c_str());
    std::remove(victim.c_str());
}

TEST_F(PktCaptTest, EmptyNameFailsTheStart)
{
    PktCaptSettings().DumpFileName[0] = 0;
    EXPECT_EQ(Start(), -1);
}

TEST_F(PktCaptTest, ResetClosesTheFileAndRestoresDefaults)
{
    PktCaptSettings().MaxPackets = 7;
    ASSERT_EQ(Start(), 0);
    TestFrame a(1, 1, 0x0800, 60), b(1, 2, 0x0800, 70);
    Deliver(a);
    Deliver(b);
    Seconds(3);
    DpAppsEvent(0, DPEV_RESET);
    EXPECT_EQ(PktCaptSettings().MaxPackets, 100u);
    EXPECT_EQ(PktCaptSettings().MaxFileSize, 10240);
    EXPECT_EQ(PktCaptSettings().MaxRuntime, 100);
    EXPECT_STREQ(PktCaptSettings().DumpFileName, "pktcapt.dmp");
    EXPECT_EQ(PktCaptGetPacketCount(), 0u);
    EXPECT_EQ(PktCaptGetRuntime(), 0);
    bool complete = false;
    EXPECT_EQ(Records(ReadFileBytes(path), &complete).size(), 2u);
    EXPECT_TRUE(complete);
    EXPECT_EQ(PktCaptGetState(), CAPT_WAITING);
    Deliver(a);  // no file open any more
    EXPECT_FALSE(Started());
    // The state line says why the capture stopped, no longer "waiting", and
    // the size shown is not the closed file's.
    EXPECT_EQ(PktCaptGetState(), CAPT_NOFILE);
    EXPECT_EQ(PktCaptGetFileSize(), 0);
}

// The viewer lists the file the capture writes through the dump layer: the
// name follows each file of a series, stays on the last one after the stop
// and goes back to the default with a reset.
TEST_F(PktCaptTest, TheDumpLayerNamesTheFileBeingWritten)
{
    PktCaptSettings().PacketsPerFile = 1;
    ASSERT_EQ(Start(), 0);
    const std::string stem = path.substr(0, path.size() - 4);
    EXPECT_EQ(std::string(DpuDumpWriting()), stem + "-00001.dmp");
    TestFrame a(1, 1, 0x0800, 60), b(1, 2, 0x0800, 70);
    Deliver(a);
    Deliver(b);  // a file holds one frame: this one opens the next
    EXPECT_EQ(std::string(DpuDumpWriting()), stem + "-00002.dmp");
    EXPECT_STREQ(DpuDumpWriting(), PktCaptCurrentFile());
    DpAppsEvent(0, DPEV_STOP);
    EXPECT_EQ(std::string(DpuDumpWriting()), stem + "-00002.dmp");
    DpAppsEvent(0, DPEV_RESET);
    EXPECT_STREQ(DpuDumpWriting(), "pktcapt.dmp");
    EXPECT_EQ(PktCaptSettings().PacketsPerFile, 0u);
}

TEST_F(PktCaptTest, RunTimeCountedFromAnotherThread)
{
    PktCaptSettings().MaxRuntime = 1000000;
    ASSERT_EQ(Start(), 0);
    std::atomic<bool> done{false};
    std::thread tick([&] {
        for (int i = 0; i < 20000; i++) DpAppsEverySecond();
        done = true;
    });
    int32_t last = 0;
    while (!done) {
        int32_t now = PktCaptGetRuntime();
        ASSERT_GE(now, last);
        last = now;
        DpAppsEvent(0, DPEV_UPDATE);
    }
    tick.join();
    EXPECT_EQ(PktCaptGetRuntime(), 20000);
}

}  // namespace
