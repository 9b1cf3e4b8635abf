// Shared set-up of the capture tests.
#include "tests/capture/capture_env.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/capture/pktcapt.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/pw/pw.h"
#include "tests/support/keys_ran_out.h"

// Brings up what a capture test runs on, builds frames for it, and reads files and the screen
// back. CaptureAppStart rests on the others: it takes the temp directory, starts the kit, writes a
// configuration there, sets the memory up, then initialises log, application and filter. The two
// App and Kit starts run once per process, while CaptureMemoryStart may be repeated for fresh
// blocks. A start that fails ends the whole process with exit code 2 instead of failing one test.
std::string CaptureTempDir()
{
    // A plain array: it must outlive the exit handler that removes it. Under
    // /tmp whatever TMPDIR says: dump file names have a length limit the
    // tests stay within.
    static char dir[] = "/tmp/kestrova-capture-XXXXXX";
    static pid_t owner = 0;  // a forked child must not remove it
    // The static initialiser runs once; mkdtemp writes the chosen name into dir itself, so later
    // calls return the same path.
    static const bool made = [] {
        if (mkdtemp(dir) == nullptr) std::abort();
        owner = getpid();
        std::atexit([] {
            if (getpid() == owner) std::filesystem::remove_all(dir);
        });
        return true;
    }();
    (void)made;
    return dir;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CaptureKitStart()
{
    static bool started = false;
    if (started) return;
    started = true;
    char a0[] = "capture_test", a1[] = "--pw-headless";
    char* argv[] = {a0, a1, nullptr};
    if (pw_options(2, argv) < 0 || pw_init("capture_test", KitKeysRanOut) != 0) {
        std::fprintf(stderr, "cannot start the window kit\n");
        std::exit(2);
    }
}

std::string CaptureErrorLog()
{
    return CaptureTempDir() + "/err.log";
}

void CaptureAppStart()
{
    static bool started = false;
    if (started) return;
    started = true;
    CaptureKitStart();
    std::string config = CaptureTempDir() + "/capture.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ErrIni runs.
    std::ofstream(config) << "[ERRORS]\nErrorFile = " << CaptureErrorLog()
                          << "\nDebugLevel = 0\n[PktCapt]\n";
    std::strcpy(ConfigFile, config.c_str());
    CaptureMemoryStart();
    if (ErrIni() != 0 || DpAppsInit() != 0 || DpFiltInit() != 0) {
        std::fprintf(stderr, "cannot bring the capture application up\n");
        std::exit(2);
    }
}

std::u32string ScreenLine(int row)
{
    char buf[1024];
    pwl_screen_text(row, buf, sizeof buf);
    std::u32string out;
    for (const unsigned char* p = reinterpret_cast<unsigned char*>(buf); *p;) {
        char32_t c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps the lead byte's payload bits: E2 94 80 has more = 2 and mask 0x0F, so c goes 0x2,
        // 0x94, 0x2500.
        if (more) c &= 0x3F >> more;
        // The test of *p stops a sequence cut short at the end of buf from running past the
        // terminator.
        for (; more > 0 && *p; more--) c = (c << 6) | (*p++ & 0x3F);
        out += c;
    }
    return out;
}

std::string ScreenAt(int row, int col, int n)
{
    // A col past the line's end makes substr throw; a line that ends early gives fewer than n
    // cells.
    std::u32string line = ScreenLine(row).substr(static_cast<size_t>(col), static_cast<size_t>(n));
    std::string out;
    for (char32_t c : line) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void CaptureMemoryStart(int16_t blocks)
{
    IPBufEnd();
    if (IPBufInit(blocks, 65000) != 0) {
        std::fprintf(stderr, "cannot set up the memory buffer manager\n");
        std::exit(2);
    }
}

void CaptureMemoryEnd()
{
    IPBufEnd();
}

// pData points into bytes, so bytes must not be reallocated afterwards, and its size must fit the
// 16-bit Length.
TestFrame::TestFrame(std::vector<uint8_t> data, int16_t device) : bytes(std::move(data))
{
    buf.Device = device;
    buf.Length = static_cast<uint16_t>(bytes.size());
    buf.pData = bytes.data();
}

TestFrame::TestFrame(uint8_t dstLast, uint8_t srcLast, uint16_t type, int length, int16_t device)
    : TestFrame(std::vector<uint8_t>(static_cast<size_t>(length)), device)
{
    const uint8_t head[14] = {0x02,
                              0,
                              0,
                              0,
                              0,
                              dstLast,
                              0x02,
                              0,
                              0,
                              0,
                              0,
                              srcLast,
                              static_cast<uint8_t>(type >> 8),
                              static_cast<uint8_t>(type)};
    // Filled in place, so pData stays valid. A length under 14 cuts the header short; with srcLast
    // 1, byte 14 is 14 * 7 + 1 = 99.
    for (int i = 0; i < length; i++)
        bytes[static_cast<size_t>(i)] = i < 14 ? head[i] : static_cast<uint8_t>(i * 7 + srcLast);
}
