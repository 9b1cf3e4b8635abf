// Capture application PktCapt: its status windows, the Capture Status window
// (the dump file, its size, run time and frames against their limits, the
// filters, the devices' counts and the capture's state) and the Received
// packets window (the last frames written).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "NPD/DP/dpdev.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/capture/pktcapt.h"
#include "apps/capture/pktcaptint.h"
#include "platform/dos/files.h"
#include "platform/pw/pw.h"

namespace {

constexpr int STATUS_ROWS = 10;
// The last frames kept for the Received packets list: as many as the
// tallest screen shows (10 rows in the 80x25 layout).
constexpr int RECENT = 1000;

// The values the windows show, so that a free turn writes only what changed:
// the screen work then does not grow with the frame rate. -1: not shown.
struct Shown {
    long fileSize = -1, runtime = -1, received = -1, missed = -1;
    long long packets = -1;
    long long recent = -1;  // the frames written when the Received packets window was drawn
    int state = -1, stateError = -1;
    int16_t devices[DPDEV_SLOTS] = {-1, -1, -1, -1};  // each device's state
};

// The windows, the devices' counts at the capture's start and the last
// frames written.
struct Windows {
    PW_WIN status = nullptr;
    PW_WIN received = nullptr;
    int16_t receivedOpen = 0;
    uint32_t baseReceived = 0, baseMissed = 0;
    // Per frame written: source address, destination address, protocol type.
    unsigned char recent[RECENT][14] = {};
    Shown drawn;
};
Windows Win;

// The characters a row of the Capture Status window holds: its inner width
// less a blank on each side (33 in the 80x25 layout, more on a wider screen).
int StatusText()
{
    int cols = 0;
    pw_inner(Win.status, nullptr, &cols);
    return std::max(cols - 2, 10);
}

// A row of the Capture Status window, text written to the row's full width.
void StatusRow(int row, const char* text)
{
    const int n = StatusText();
    pw_printfat(Win.status, row, 1, "%-*.*s", n, n, text);
}

// The name takes the row to the window's frame (24 characters at 80 columns).
void DumpfileRow()
{
    const int n = StatusText() - 9;
    pw_printfat(Win.status, 0, 1, "Dumpfile: %-*.*s", n, n, PktCaptCurrentFile());
}

// Frames announced and missed, summed over every device in use (the counters
// wrap at 2^32, so the sums do too); false when no device is in use.
bool DeviceTotals(uint32_t* received, uint32_t* missed)
{
    bool any = false;
    *received = *missed = 0;
    for (int16_t dev = 0; dev < DPDEV_SLOTS; dev++) {
        const _DPSTAT* s = DpDevGetStatistics(dev);
        if (s == nullptr) continue;
        any = true;
        *received += s->Packets;
        *missed += s->MissedPackets;
    }
    return any;
}

// Each device in use and its state, "live:veth0 running, file:a.pcap ended"
// (without "live:" and "file:" unless kinds): the text's length.
size_t DeviceList(char* out, size_t size, bool kinds)
{
    size_t at = 0;
    out[0] = '\0';
    for (int16_t dev = 0; dev < DpDevGetCount(); dev++) {
        const char* source = "";
        const int16_t st = DpDevGetState(dev, &source, nullptr);
        if (st == DPDEV_NONE) continue;
        const char* colon = std::strchr(source, ':');
        if (!kinds && colon) source = colon + 1;
        const int n = std::snprintf(out + at, size - at, "%s%s %s", at ? ", " : "", source,
                                    DpDevStateName(st));
        if (n > 0) at = std::min(size - 1, at + static_cast<size_t>(n));
    }
    return at;
}

// How many devices stand in each state, "4 devices: 3 running, 1 ended".
size_t DeviceCounts(char* out, size_t size)
{
    int count[DPDEV_FAILED + 1] = {};
    int all = 0;
    for (int16_t dev = 0; dev < DpDevGetCount(); dev++) {
        const int16_t st = DpDevGetState(dev, nullptr, nullptr);
        if (st <= DPDEV_NONE || st > DPDEV_FAILED) continue;
        ++count[st];
        ++all;
    }
    int at = std::snprintf(out, size, "%d devices:", all);
    const char* comma = "";
    for (int16_t st = DPDEV_RUNNING; st <= DPDEV_FAILED && at > 0 && size_t(at) < size; st++) {
        if (count[st] == 0) continue;
        at += std::snprintf(out + at, size - size_t(at), "%s %d %s", comma, count[st],
                            DpDevStateName(st));
        comma = ",";
    }
    return at > 0 ? std::min(size - 1, size_t(at)) : 0;
}

// Rows 6 and 7: the frames the devices received and missed since the
// start; -1 leaves a row as it is.
void ReceivedRows(long received, long missed)
{
    char line[48];
    if (received >= 0) {
        Win.drawn.received = received;
        std::snprintf(line, sizeof line, "Received packets: %ld", received);
        StatusRow(6, line);
    }
    if (missed >= 0) {
        Win.drawn.missed = missed;
        std::snprintf(line, sizeof line, "Missed packets: %ld", missed);
        StatusRow(7, line);
    }
}

// The window took a new width with the screen: every row written anew to
// it, with the values it showed (after a stop the counters are no longer
// those the window keeps).
void StatusResized(PW_WIN, void*)
{
    const Shown shown = Win.drawn;
    PktCaptStatusClear();
    if (shown.fileSize >= 0)
        PktCaptStatusLabels(shown.fileSize, static_cast<unsigned long>(shown.packets),
                            shown.runtime);
    if (shown.received >= 0 || shown.missed >= 0) ReceivedRows(shown.received, shown.missed);
    if (shown.state >= 0) PktCaptStatusState();
}

}  // namespace

void PktCaptStatusOpen()
{
    Win.status = pw_open(2, 44, STATUS_ROWS, 35, "Capture Status", 0x20, 5);
    pw_onresize(Win.status, StatusResized, nullptr);
    Win.drawn = Shown{};
}

void PktCaptStatusReopen()
{
    // A fresh window in the same place; the old one goes, so resets do not pile up windows.
    if (Win.status != nullptr) pw_close(Win.status);
    PktCaptStatusOpen();
    PktCaptStatusLabels(0, 0, PktCaptGetRuntime());
}

void PktCaptStatusClear()
{
    Win.drawn = Shown{};
    if (Win.status == nullptr) return;
    int cols = 0;
    pw_inner(Win.status, nullptr, &cols);
    for (int row = 0; row < STATUS_ROWS; row++) pw_printfat(Win.status, row, 0, "%*s", cols, "");
}

void PktCaptStatusBegin()
{
    DeviceTotals(&Win.baseReceived, &Win.baseMissed);
}

// Each field is written to its full width (here and where it changes), so a
// shorter value leaves no characters of a longer one behind.
void PktCaptStatusLabels(long fileSize, unsigned long packets, long runtime)
{
    PW_WIN w = Win.status;
    if (w == nullptr) return;
    Win.drawn.fileSize = fileSize;
    Win.drawn.runtime = runtime;
    Win.drawn.packets = static_cast<long long>(packets);
    DumpfileRow();
    pw_printfat(w, 1, 1, "Filesize: %-9ld", fileSize);
    // A limit of 0 is none.
    auto max = [w](int row, uint32_t limit) {
        if (limit == 0)
            pw_printfat(w, row, 21, "Max: %-9s", "none");
        else
            pw_printfat(w, row, 21, "Max: %-9u", unsigned{limit});
    };
    const PktCaptLimits& s = PktCaptSettings();
    max(1, static_cast<uint32_t>(s.MaxFileSize));
    pw_printfat(w, 2, 1, "Runtime: %-10ld", runtime);
    max(2, static_cast<uint32_t>(s.MaxRuntime));
    pw_printfat(w, 3, 1, "#Packets: %-9lu", packets);
    max(3, s.MaxPackets);
    pw_printfat(w, 4, 1, "Positive: %d start %d packet %d stop", NrOf_Filters[FILT_POS_START],
                NrOf_Filters[FILT_POS_PACKET], NrOf_Filters[FILT_POS_STOP]);
    pw_printfat(w, 5, 1, "Negative: %d start %d packet %d stop", NrOf_Filters[FILT_NEG_START],
                NrOf_Filters[FILT_NEG_PACKET], NrOf_Filters[FILT_NEG_STOP]);
}

// Row 8: the capture's state; row 9: the reason of a write error, else the
// devices and how they stand ("live:veth0 running"), then the capture filter
// they keep to ("live:veth0 running; tcp port 80"; the Info window shows each
// device's own).
void PktCaptStatusState()
{
    static const char* const kStates[] = {
        "waiting",
        "running",
        "stopped, frame limit",
        "stopped, size limit",
        "stopped, time limit",
        "stopped, stop filter",
        "stopped, write error",
        "stopped, replay finished",
        "stopped from the menu",
        "no dump file",
        "stopped, sources failed",
        "stopped, -c count written",
    };
    static_assert(std::size(kStates) == CAPT_COUNTED + 1);
    PW_WIN w = Win.status;
    if (w == nullptr) return;
    const int16_t state = PktCaptGetState();
    const int stateError = PktCaptGetError();
    bool same = Win.drawn.state == state && Win.drawn.stateError == stateError;
    Win.drawn.state = state;
    Win.drawn.stateError = stateError;
    for (int16_t dev = 0; dev < DPDEV_SLOTS; dev++) {
        const int16_t st =
            dev < DpDevGetCount() ? DpDevGetState(dev, nullptr, nullptr) : int16_t{DPDEV_NONE};
        same &= Win.drawn.devices[dev] == st;
        Win.drawn.devices[dev] = st;
    }
    if (same) return;
    char line[64];
    std::snprintf(line, sizeof line, "State: %s", kStates[state]);
    StatusRow(8, line);
    if (stateError != 0 && (state == CAPT_WRITEERROR || state == CAPT_NOFILE)) {
        StatusRow(9, DosFileError(stateError));
        return;
    }
    // Where the row cannot hold every device with its kind of source, they
    // are named without it ("a.pcap ended"), else counted by state.
    char devices[1024];
    const size_t room = static_cast<size_t>(StatusText());
    size_t at = DeviceList(devices, sizeof devices, true);
    if (at > room) at = DeviceList(devices, sizeof devices, false);
    if (at > room) at = DeviceCounts(devices, sizeof devices);
    const char* filter = "";
    for (int16_t dev = 0; dev < DpDevGetCount() && !*filter; dev++)
        DpDevGetCapture(dev, nullptr, &filter);
    if (*filter && at < sizeof devices)
        std::snprintf(devices + at, sizeof devices - at, "; %s", filter);
    StatusRow(9, devices);
}

// The file size, run time and frames in rows 1 to 3 of the Capture Status
// window, the devices' counts in rows 6 and 7.
void PktCaptStatusCounts()
{
    if (Win.status == nullptr) return;
    if (const int32_t fileSize = PktCaptGetFileSize(); Win.drawn.fileSize != fileSize) {
        Win.drawn.fileSize = fileSize;
        pw_printfat(Win.status, 1, 11, "%-9ld", static_cast<long>(fileSize));
    }
    if (const long runtime = PktCaptGetRuntime(); Win.drawn.runtime != runtime) {
        Win.drawn.runtime = runtime;
        pw_printfat(Win.status, 2, 1, "Runtime: %-10ld", runtime);
    }
    if (const uint32_t packets = PktCaptGetPacketCount(); Win.drawn.packets != packets) {
        Win.drawn.packets = packets;
        pw_printfat(Win.status, 3, 11, "%-9lu", static_cast<unsigned long>(packets));
    }
    if (uint32_t total, lost; DeviceTotals(&total, &lost)) {
        const long received = static_cast<long>(total - Win.baseReceived);
        const long missed = static_cast<long>(lost - Win.baseMissed);
        if (received != Win.drawn.received) ReceivedRows(received, -1);
        if (missed != Win.drawn.missed) ReceivedRows(-1, missed);
    }
}

void PktCaptStatusFile()
{
    if (Win.status != nullptr) DumpfileRow();
}

// Source, destination and type as they stand in the frame; a frame too short
// for them leaves zeros. Called for every frame written: a whole header is
// copied in three pieces, not byte by byte.
void PktCaptStatusKeep(const uint8_t* frame, int32_t len, uint32_t index)
{
    unsigned char* e = Win.recent[index % RECENT];
    if (len >= 14) {
        std::memcpy(e, frame + 6, 6);
        std::memcpy(e + 6, frame, 6);
        std::memcpy(e + 12, frame + 12, 2);
        return;
    }
    static constexpr int from[14] = {6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 12, 13};
    for (int i = 0; i < 14; i++) e[i] = from[i] < len ? frame[from[i]] : 0;
}

void PktCaptStatusUpdate()
{
    if (Win.status != nullptr) {
        PktCaptStatusCounts();
        PktCaptStatusState();
    }
    const uint32_t packets = PktCaptGetPacketCount();
    if (Win.receivedOpen && Win.received != nullptr && Win.drawn.recent != packets) {
        Win.drawn.recent = packets;
        int rows = 0;
        pw_inner(Win.received, &rows, nullptr);
        const uint32_t n = std::min<uint32_t>({packets, RECENT, static_cast<uint32_t>(rows)});
        const uint32_t first = (packets - n) % RECENT;
        for (uint32_t i = 0; i < n; i++) {
            const unsigned char* e = Win.recent[(first + i) % RECENT];
            pw_printfat(
                Win.received, static_cast<int>(i), 0,
                "%02x:%02x:%02x:%02x:%02x:%02x\xB3%02x:%02x:%02x:%02x:%02x:%02x\xB3%02x%02x", e[0],
                e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12], e[13]);
        }
    }
}

void PktCaptStatusShow()
{
    Win.received = pw_open(2, 1, 10, 41, "Received packets", 0x20, 1);
    Win.drawn.recent = -1;
    if (Win.received != nullptr)
        pw_putsat(Win.received, -1, 0,
                  "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCDSource\xD1\xCD\xCD\xCD\xCD\xCD\xCD"
                  "Destination\xD1\xCDProt");
    Win.receivedOpen = 1;
}

void PktCaptStatusHide()
{
    if (Win.received != nullptr) pw_close(Win.received);
    Win.received = nullptr;
    Win.receivedOpen = 0;
}
