// Shared set-up of the capture tests.
#include "tests/capture/capture_env.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpfilt.h"
#include "apps/capture/pktcapt.h"
#include "apps/capture/pktfilt.h"
#include "memory/ipbuf.h"
#include "platform/pw/pw.h"

// The link tables of the capture tests: the capture application and its filter.
const char* KestrovaDescription = "The Kestrova";
const char* KestrovaDate = "Nov 11 1991";
_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS* DpAppsAvailable[] = {&DpaPktCapt, nullptr};
_DPAPPS* DpAppsActive[] = {&DpaPktCapt, nullptr};
_DPFILT* DpFiltAvailable[] = {&DpfPkt, nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, nullptr};

std::string CaptureTempDir() {
    // A plain array: it must outlive the exit handler that removes it.
    static char dir[] = "/tmp/kestrova-capture-XXXXXX";
    static const bool made = [] {
        if (mkdtemp(dir) == nullptr) std::abort();
        std::atexit([] { std::filesystem::remove_all(dir); });
        return true;
    }();
    (void)made;
    return dir;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CaptureKitStart(const std::string& keys) {
    static bool started = false;
    if (started) return;
    started = true;
    std::string script = CaptureTempDir() + "/keys.txt";
    std::ofstream(script) << keys << "\nuntil:\"key script used up\":1\n";
    std::string a0 = "capture_test", a1 = "--pw-headless", a2 = "--pw-keys";
    char* argv[] = {a0.data(), a1.data(), a2.data(), script.data(), nullptr};
    if (pw_options(4, argv) < 0 || pw_init("capture_test", nullptr) != 0) {
        std::fprintf(stderr, "cannot start the window kit\n");
        std::exit(2);
    }
}

void CaptureMemoryStart(int16_t blocks) {
    IPBufEnd();
    if (IPBufInit(blocks, 65000) != 0) {
        std::fprintf(stderr, "cannot set up the memory buffer manager\n");
        std::exit(2);
    }
}

void CaptureMemoryEnd() { IPBufEnd(); }

TestFrame::TestFrame(std::vector<uint8_t> data, int16_t device) : bytes(std::move(data)) {
    buf.Device = device;
    buf.Length = static_cast<uint16_t>(bytes.size());
    buf.pData = bytes.data();
}

TestFrame::TestFrame(uint8_t dstLast, uint8_t srcLast, uint16_t type, int length, int16_t device)
    : TestFrame(std::vector<uint8_t>(static_cast<size_t>(length)), device) {
    const uint8_t head[14] = {0x02, 0, 0, 0, 0, dstLast, 0x02, 0, 0, 0, 0, srcLast,
                              static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
    for (int i = 0; i < length; i++)
        bytes[static_cast<size_t>(i)] = i < 14 ? head[i] : static_cast<uint8_t>(i * 7 + srcLast);
}
