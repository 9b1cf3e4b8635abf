// The receiving side of the end-to-end tests: the dispatcher with a recording
// application of its own, its drivers from -i IFNAME or -r FILE. It records
// every frame delivered, and at the end compares them in order and byte for
// byte with the frames of the pcap file given with --expect, and checks that
// device 0 counted them all and missed none.
//
//   netns_recv (-i IFNAME | -r FILE) --expect FILE [--timeout SECONDS]
//              [--mode M] [--ip] [--filter EXPR] [--spin] [--stall MS --max-missed N]
//              [--ring MIB --min-missed N]
//
// --mode restarts the device in receive mode M (2 own address, 3 with
// broadcast, 6 all); --ip gives it the IP type filter instead of All;
// --filter gives the driver a capture filter, as the command line's
// expression does. The frames expected are then those of the file that mode
// and filters let pass.
// An idle loop sleeps on the wake-up descriptor for up to 10 ms, as the
// program's key wait does; --spin keeps it turning instead.
//
// --stall holds up the main loop for MS milliseconds at the first frame, as a
// slow main loop would; up to N frames may then be missed, and the frames
// delivered must be the others, in order and byte for byte.
//
// --ring gives a live driver a capture ring of MIB MiB; with a stall longer
// than the ring holds, the kernel drops frames, and at least N of them must
// be counted as missed (the frames delivered still being the others).
//
// -r takes what the file: driver takes, e.g. -r FILE,rate=N.
//
// Prints "READY" once the devices are started (the sender may begin), and a
// verdict at the end. Exit code 0 on success, 1 on a mismatch, 2 on bad use.
#include <pcap/pcap.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/PKT/pkt.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/pktdrv/pktdrv.h"
#include "platform/pw/pw.h"
#include "tests/support/scratch_dir.h"

namespace {

// Frames as delivered: their bytes one after another in one arena taken at
// start, so the receive event allocates nothing.
struct Recorded {
    size_t offset;
    uint16_t length;
    int16_t device;
};
std::vector<uint8_t> Arena;
std::vector<Recorded> Frames;
size_t ArenaUsed = 0;
size_t Overflow = 0;
size_t MaxRecorded = 0;
int StallMs = 0;
std::chrono::steady_clock::time_point FirstAt, LastAt;

int16_t RecorderEvent(uint16_t event)
{
    if (event != DPEV_RECEIVEPKT) return 0;
    const _DPBUF* buf = DpReceivePkt();
    if (!buf) return 0;
    if (Frames.size() >= MaxRecorded || ArenaUsed + buf->Length > Arena.size()) {
        ++Overflow;
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (Frames.empty()) {
        FirstAt = now;
        if (StallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(StallMs));
    }
    LastAt = now;
    std::memcpy(Arena.data() + ArenaUsed, buf->pData, buf->Length);
    Frames.push_back({ArenaUsed, buf->Length, buf->Device});
    ArenaUsed += buf->Length;
    return 0;
}

_DPAPPS DpaRecorder = {"Recorder", RecorderEvent,
                       0,          DPEV_INIT | DPEV_START | DPEV_STOP | DPEV_END | DPEV_RECEIVEPKT,
                       DPEV_START, 0,
                       0,          0,
                       0,          0,
                       0,          {},
                       {}};

std::vector<std::vector<uint8_t>> ReadExpected(const char* path)
{
    std::vector<std::vector<uint8_t>> out;
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path, err);
    if (!p) {
        std::fprintf(stderr, "netns_recv: %s\n", err);
        return out;
    }
    struct pcap_pkthdr* h;
    const u_char* data;
    while (pcap_next_ex(p, &h, &data) == 1) out.emplace_back(data, data + h->caplen);
    pcap_close(p);
    return out;
}

void NoExit()
{
    std::fprintf(stderr, "netns_recv: the window kit asked to end the program\n");
    std::_Exit(1);
}

}  // namespace

// This program's link tables.
_DPINIT DpInitTable = {300, 192, 100, 1514};
_DPAPPS* DpAppsAvailable[] = {&DpaRecorder, nullptr};
_DPAPPS* DpAppsActive[] = {&DpaRecorder, nullptr};
_DPFILT* DpFiltAvailable[] = {nullptr};
_DPTYPEFILT* DpTypeFiltAvailable[] = {&DptAll, &DptIP, nullptr};

int main(int argc, char** argv)
{
    const char* expectPath = nullptr;
    int timeout = 20;
    int16_t mode = 6;
    bool ipOnly = false;
    std::string filter;
    bool spin = false;
    long maxMissed = 0, minMissed = 0;
    int ringMiB = 0;
    std::vector<std::string> drivers;
    for (int i = 1; i < argc; ++i) {
        if ((!std::strcmp(argv[i], "-i") || !std::strcmp(argv[i], "-r")) && i + 1 < argc) {
            drivers.push_back(std::string(argv[i][1] == 'i' ? "live:" : "file:") + argv[i + 1]);
            ++i;
        } else if (!std::strcmp(argv[i], "--expect") && i + 1 < argc) {
            expectPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
            timeout = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) {
            mode = static_cast<int16_t>(std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--ip")) {
            ipOnly = true;
        } else if (!std::strcmp(argv[i], "--filter") && i + 1 < argc) {
            filter = argv[++i];
        } else if (!std::strcmp(argv[i], "--spin")) {
            spin = true;
        } else if (!std::strcmp(argv[i], "--stall") && i + 1 < argc) {
            StallMs = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--max-missed") && i + 1 < argc) {
            maxMissed = std::atol(argv[++i]);
        } else if (!std::strcmp(argv[i], "--min-missed") && i + 1 < argc) {
            minMissed = std::atol(argv[++i]);
        } else if (!std::strcmp(argv[i], "--ring") && i + 1 < argc) {
            ringMiB = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: netns_recv (-i IFNAME | -r FILE) --expect FILE [--timeout S]\n");
            return 2;
        }
    }
    if (!expectPath || drivers.size() != 1 || timeout < 1 || timeout > 300 || mode < 2 ||
        mode > 6 || StallMs < 0 || StallMs > 10000 || maxMissed < 0 || minMissed < 0 ||
        ringMiB < 0 || ringMiB > 1024) {
        std::fprintf(stderr,
                     "usage: netns_recv (-i IFNAME | -r FILE) --expect FILE [--timeout S]\n");
        return 2;
    }
    if (ringMiB > 0 && drivers[0].rfind("live:", 0) == 0)
        drivers[0] += ",ring=" + std::to_string(ringMiB);
    const auto all = ReadExpected(expectPath);
    if (all.empty()) return 2;
    std::vector<std::vector<uint8_t>> expected;
    // Room for every frame of the file and as much again, taken before the start.
    size_t bytes = 0;
    for (const auto& f : all) bytes += f.size();
    Arena.resize(2 * bytes);
    MaxRecorded = 2 * all.size();
    Frames.reserve(MaxRecorded);

    // Its folder goes with it on every way out.
    const ScratchDir scratch("netns_recv");
    if (scratch.path().empty()) return 2;
    const char* dir = scratch.path().c_str();
    std::snprintf(ConfigFile, sizeof ConfigFile, "%s/KESTROVA.INI", dir);
    std::ofstream(ConfigFile) << "[ERRORS]\nErrorFile = " << dir << "/err.log\nDebugLevel = 0\n"
                              << "[BUFFER]\nbuffersize = 65535\nnumberbuffers = 6\n"
                              << "[DISPATCHER]\nSIZESMALL = 192\nCOUNTSMALL = 300\n"
                              << "SIZELARGE = 1514\nCOUNTLARGE = 100\n[Recorder]\n";

    static char headless[] = "--pw-headless";
    std::vector<char*> kitArgs = {argv[0], headless, nullptr};
    pw_options(2, kitArgs.data());
    if (pw_init(argv[0], NoExit) != 0) return 2;
    ErrIni();
    PktDrvSetCommandLine(drivers, PktDir::InOut, filter);
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    struct bpf_program prog {};
    if (!filter.empty() &&
        pcap_compile(dead, &prog, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        std::fprintf(stderr, "netns_recv: %s\n", pcap_geterr(dead));
        pcap_close(dead);
        return 2;
    }
    pcap_close(dead);  // the program keeps its own
    int rc = 1;
    // The frames expected, worked out before any frame can arrive; a device
    // with its own mode or filter starts with an empty list, which gets its
    // entry once the dispatcher has started, so that no frame meets mode 6.
    bool up = BufInit() == 0 && DpInit() == 0 && DpDevGetCount() == 1;
    const bool ownSetup = mode != 6 || ipOnly;
    if (up) {
        uint8_t own[6] = {};
        uint16_t ownLen = sizeof own;
        PktGetAddress(DpDevGetIntr(0), own, &ownLen);
        static const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        for (const auto& f : all) {
            const bool toUs = f.size() >= 6 && std::memcmp(f.data(), own, 6) == 0;
            const bool toAll = f.size() >= 6 && std::memcmp(f.data(), bcast, 6) == 0;
            if (mode == 2 && !toUs) continue;
            if ((mode == 3 || mode == 4) && !toUs && !toAll) continue;
            if (ipOnly && (f.size() < 14 || f[12] != 0x08 || f[13] != 0x00)) continue;
            struct pcap_pkthdr h {};
            h.caplen = h.len = static_cast<bpf_u_int32>(f.size());
            if (!filter.empty() && !pcap_offline_filter(&prog, &h, f.data())) continue;
            expected.push_back(f);
        }
        pcap_freecode(&prog);
        if (expected.empty()) {
            std::fprintf(stderr, "netns_recv: no frame of the file passes mode %d%s%s\n", mode,
                         ipOnly ? " and the IP filter" : "",
                         filter.empty() ? "" : " and the capture filter");
            expected = all;  // and fail below
        }
        if (ownSetup) DpDevRemoveTypeFilt(0, 0);
        up = DpStart() == 0;
        if (up && ownSetup) {
            DpDevAddTypeFilt(0, ipOnly ? 1 : 0);
            DpDevStartDevice(0, mode);
        }
    }
    if (!up) {
        std::fprintf(stderr, "netns_recv: start-up failed, see %s/err.log\n", dir);
        std::system((std::string("cat ") + dir + "/err.log >&2").c_str());
    } else {
        std::printf("READY\n");
        std::fflush(stdout);
        const int wake = DpBufWakeFd();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(timeout);
        auto settle = end;
        while (std::chrono::steady_clock::now() < std::min(end, settle)) {
            DpInternalLoop();
            if (!pDpActiveBuf && !spin) {
                struct pollfd p {
                    wake, POLLIN, 0
                };
                if (poll(&p, 1, 10) == 1) {
                    uint64_t v;
                    [[maybe_unused]] ssize_t n = read(wake, &v, sizeof v);
                }
            }
            // Once every frame was announced, a short while more delivers the
            // last ones and shows any extra frame.
            if (settle == end && (Frames.size() >= expected.size() ||
                                  DpDevGetStatistics(0)->Packets >= expected.size()))
                settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        }
        DpStop();
        const _DPSTAT* s = DpDevGetStatistics(0);
        const uint32_t packets = s->Packets, missed = s->MissedPackets;
        size_t mismatches = 0, firstBad = expected.size();
        // Each frame delivered is the next expected one, or, where frames
        // may be missed, a later one: the expected frames skipped are those
        // missed.
        size_t next = 0;
        for (size_t i = 0; i < Frames.size(); ++i) {
            const Recorded& r = Frames[i];
            auto same = [&](size_t k) {
                return k < expected.size() && r.length == expected[k].size() && r.device == 0 &&
                       std::memcmp(Arena.data() + r.offset, expected[k].data(), r.length) == 0;
            };
            size_t k = next;
            while (maxMissed > 0 && k < expected.size() && !same(k)) ++k;
            if (same(k)) {
                next = k + 1;
            } else if (mismatches++ == 0) {
                firstBad = i;
            }
        }
        std::printf(
            "expected %zu frames, delivered %zu, mismatches %zu (first at %zd), "
            "Packets %u, MissedPackets %u (no buffer %u, ring full %u, too long %u), "
            "overflow %zu\n",
            expected.size(), Frames.size(), mismatches,
            firstBad == expected.size() ? static_cast<ssize_t>(-1) : static_cast<ssize_t>(firstBad),
            packets, missed, DpDevGetLoss(0, DPDEV_LOSS_NOBUFFER),
            DpDevGetLoss(0, DPDEV_LOSS_DRIVER), DpDevGetLoss(0, DPDEV_LOSS_TOOLONG), Overflow);
        // Every frame sent is either delivered or counted as missed.
        const bool ok = Frames.size() + missed == expected.size() && mismatches == 0 &&
                        packets == expected.size() && missed <= maxMissed && missed >= minMissed &&
                        Overflow == 0;
        const double span = std::chrono::duration<double>(LastAt - FirstAt).count();
        if (Frames.size() > 1 && span > 0)
            std::printf("delivered at %.0f frames/s over %.3f s\n", (Frames.size() - 1) / span,
                        span);
        std::printf("%s\n", ok ? "PASS" : "FAIL");
        rc = ok ? 0 : 1;
    }
    DpEnd();
    PktDrvUnload();
    ErrEnd();
    pw_quit();
    return rc;
}
