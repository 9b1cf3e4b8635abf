// Fuzz target of the replay driver: the input is the pcap or pcapng file it
// replays (held in memory), at a rate fast enough to take no time. The replay
// must end by itself, hand up exactly the frames the capture file reader
// finds (each into a buffer of just its length), and fail when it had none.
#include <pcap/pcap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/pktdrv/capfile.h"
#include "platform/pktdrv/pktdrv.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

uint8_t* Buffer = nullptr;
uint16_t Announced = 0;
std::atomic<int> Delivered{0};

// Each frame into a buffer of exactly the announced length, so that ASan sees
// a copy past it.
uint8_t* Receive(uint16_t ax, uint16_t, uint16_t cx, const PktFrame*)
{
    if (ax == 0) {
        Check(Buffer == nullptr);
        Announced = cx;
        return Buffer = new uint8_t[cx == 0 ? 1 : cx];
    }
    if (ax == PKTRCV_BURST_END) return nullptr;
    Check(Buffer != nullptr && cx == Announced);
    delete[] Buffer;
    Buffer = nullptr;
    Delivered.fetch_add(1);
    return nullptr;
}

// The frames the capture file reader finds before the end or a damaged record.
int FramesInFile(const char* path)
{
    char err[256];
    CapFile* f = CapFileOpen(path, err, sizeof err);
    // The replay and the converter take Ethernet frames only.
    if (f && CapFileLinkType(f) != DLT_EN10MB) {
        CapFileClose(f);
        return -1;
    }
    if (!f) return -1;
    int n = 0;
    CapFrame frame;
    while (CapFileNext(f, &frame, err, sizeof err) == 1) n += frame.caplen <= 0xFFFF;
    CapFileClose(f);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("fuzz_replay", 0);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    PktDrvSetCommandLine({"file:" + path + ",rate=100000000"});
    const int loaded = PktDrvLoad();
    const int expected = FramesInFile(path.c_str());
    Check((loaded == 1) == (expected >= 0));
    if (loaded == 1) {
        Delivered.store(0);
        PktDrvRegs r;
        r.ax = static_cast<uint16_t>(PKTFN_ACCESS_TYPE << 8 | 1);
        r.bx = 0xFFFF;
        r.receiver = Receive;
        PktDrvInt(PKTDRV_FIRST_INT, &r);
        Check(!r.carry);
        PktDrvRegs m;
        m.ax = PKTFN_SET_RCV_MODE << 8;
        m.bx = r.ax;
        m.cx = 6;
        PktDrvInt(PKTDRV_FIRST_INT, &m);
        Check(!m.carry);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int16_t state;
        while ((state = PktDrvGetState(PKTDRV_FIRST_INT, nullptr, nullptr)) == PKTDRV_RUNNING) {
            Check(std::chrono::steady_clock::now() < until);  // the replay must end
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        Check(Delivered.load() == expected);
        if (expected == 0) Check(state == PKTDRV_FAILED);
    }
    PktDrvUnload();
    PktDrvClearCommandLine();
    return 0;
}
