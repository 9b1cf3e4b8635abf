// Capture application PktCapt: the Capture menu before each capture, the dump
// file written frame by frame under three limits (through the block writer
// of pktcapt_write.cpp), and the status windows.
#include "apps/capture/pktcapt.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/capture/dpfpkt.h"
#include "apps/capture/pktcapt_write.h"
#include "apps/filtedit/filtmenu.h"
#include "log/err.h"
#include "platform/dos/files.h"
#include "platform/pw/pw.h"

_DPAPPS DpaPktCapt = {
    "PktCapt",
    PktCaptProcessEvent,
    0,                                    // Status
    uint16_t(DPEV_ALL & ~DPEV_TIMER),     // EventMask
    DPEV_START | DPEV_RESET | DPEV_SHOW,  // StartMask
    0,
    0,  // TimerMask, TimerValue
    0,
    0,
    0,
    1,
    {0},  // one pre-filter: DpfPkt
    {},
};

const char* const CaptureMenu[] = {
    "Max. dumpfile size", "Max. number of packets", "Max. runtime", "Dumpfile name", "Filters",
    "Number of files",    "Seconds per file",       "Packets per file",
    nullptr,
};

int32_t MaxFileSize = 10240;
uint32_t MaxPackets = 100;
int32_t MaxRuntime = 100;
char DumpFileName[80] = "pktcapt.dmp";
uint32_t DumpFiles = 1;
uint32_t SecondsPerFile = 0;
uint32_t PacketsPerFile = 0;
int32_t FileSize;
uint32_t PacketCount;

namespace {

constexpr int STATUS_ROWS = 10;
// The last frames kept for the Received packets list: as many as the
// tallest screen shows (10 rows in the 80x25 layout).
constexpr int RECENT = 1000;
constexpr uint32_t STATUS_EVERY = 4096;  // frames between two writes of the counts
constexpr uint32_t FLUSH_MS = 250;       // longest a buffered record waits in a free turn
constexpr int32_t ANCHOR_S = 600;        // run time between two clock origin records
// A step back a reader of the dump takes as one (a longer one is the clock's
// wrap): frames of two devices reach the file a little out of order.
constexpr int64_t STEPBACK_US = 50 * 1000000LL;

// The limits of section [PktCapt] (built-in values where it names none),
// which init and reset restore; 0 is no limit.
constexpr int32_t BUILTIN_FILESIZE = 10240;
constexpr uint32_t BUILTIN_PACKETS = 100;
constexpr int32_t BUILTIN_RUNTIME = 100;
constexpr long long LIMIT_MAX = 999999999;  // what the menu's 9-digit field holds
int32_t ConfMaxFileSize = BUILTIN_FILESIZE;
uint32_t ConfMaxPackets = BUILTIN_PACKETS;
int32_t ConfMaxRuntime = BUILTIN_RUNTIME;

// The dump file name and the series that init and reset restore; a file size
// of the command line's (-C) wins over the section's.
char DefaultDumpFile[sizeof DumpFileName] = "pktcapt.dmp";
int32_t SeriesMaxFileSize = 0;
// -c: the capture and the program end once this many frames are written; 0: never.
uint32_t StopCount = 0;
uint32_t DefaultDumpFiles = 1, DefaultSecondsPerFile = 0;

// The file being written: its name (of the series, where there is one), its
// number in the series (0: no series), its frames and the second it began.
char CurrentFile[sizeof DumpFileName + 8] = "pktcapt.dmp";
uint32_t FileNumber;
uint32_t FileFrames;
int32_t FileBegan;

// Counted by the tick thread, read by the main flow.
std::atomic<int32_t> Runtime{0};

uint32_t BaseReceived, BaseMissed;
PW_WIN StatusWin;
PW_WIN ReceivedWin;
int16_t ReceivedWinOpen;
// Per frame written: source address, destination address, protocol type.
unsigned char RecentFrames[RECENT][14];
// The values the windows show, so that a free turn writes only what changed:
// the screen work then does not grow with the frame rate. -1: not shown.
struct Shown {
    long fileSize = -1, runtime = -1, received = -1, missed = -1;
    long long packets = -1;
    long long recent = -1;  // PacketCount when the Received packets window was drawn
    int state = -1, stateError = -1;
    int16_t devices[DPDEV_SLOTS] = {-1, -1, -1, -1};  // each device's state
} Drawn;
int16_t CaptureMenuPos, FiltersMenuPos;

// The characters a row of the Capture Status window holds: its inner width
// less a blank on each side (33 in the 80x25 layout, more on a wider screen).
int StatusText() {
    int cols = 0;
    pw_inner(StatusWin, nullptr, &cols);
    return std::max(cols - 2, 10);
}

// A row of the Capture Status window, text written to the row's full width.
void StatusRow(int row, const char* text) {
    const int n = StatusText();
    pw_printfat(StatusWin, row, 1, "%-*.*s", n, n, text);
}

// The name takes the row to the window's frame (24 characters at 80 columns).
void DumpfileRow() {
    const int n = StatusText() - 9;
    pw_printfat(StatusWin, 0, 1, "Dumpfile: %-*.*s", n, n, CurrentFile);
}

// The Capture menu's entries with the value each one sets and its unit,
// written anew whenever a value changes. A dump file name too long for its
// place ends in a '>' mark.
constexpr int kMenuLabel = 23, kMenuName = 14;

// A limit's value and unit, or that there is none (0).
void MenuLimit(char* out, size_t size, int item, uint32_t value, const char* unit)
{
    if (value == 0)
        std::snprintf(out, size, "%-*s%8s", kMenuLabel, CaptureMenu[item], "no limit");
    else
        std::snprintf(out, size, "%-*s%8u %s", kMenuLabel, CaptureMenu[item], unsigned{value},
                      unit);
}

char MenuText[8][kMenuLabel + 24];
const char* const MenuShown[] = {MenuText[0], MenuText[1], MenuText[2], MenuText[3], "Filters",
                                 MenuText[5], MenuText[6], MenuText[7], nullptr};

void MenuValues() {
    MenuLimit(MenuText[0], sizeof MenuText[0], 0, static_cast<uint32_t>(MaxFileSize), "bytes");
    MenuLimit(MenuText[1], sizeof MenuText[1], 1, MaxPackets, "frames");
    MenuLimit(MenuText[2], sizeof MenuText[2], 2, static_cast<uint32_t>(MaxRuntime), "s");
    const bool cut = std::strlen(DumpFileName) > size_t(kMenuName);
    std::snprintf(MenuText[3], sizeof MenuText[3], "%-*s%.*s%s", kMenuLabel, CaptureMenu[3],
                  cut ? kMenuName - 1 : kMenuName, DumpFileName, cut ? ">" : "");
    // 0 files: a series without end.
    if (DumpFiles == 0)
        std::snprintf(MenuText[5], sizeof MenuText[5], "%-*s%8s", kMenuLabel, CaptureMenu[5], "endless");
    else
        std::snprintf(MenuText[5], sizeof MenuText[5], "%-*s%8lu %s", kMenuLabel, CaptureMenu[5],
                      static_cast<unsigned long>(DumpFiles), DumpFiles == 1 ? "file" : "files");
    std::snprintf(MenuText[6], sizeof MenuText[6], "%-*s%8lu s", kMenuLabel, CaptureMenu[6],
                  static_cast<unsigned long>(SecondsPerFile));
    std::snprintf(MenuText[7], sizeof MenuText[7], "%-*s%8lu frames", kMenuLabel, CaptureMenu[7],
                  static_cast<unsigned long>(PacketsPerFile));
}

// The capture's state and the reason of a failed write or create.
int16_t State = CAPT_WAITING;
int StateError = 0;
// Over the whole run: whether a capture ran, and the frames the captures
// that ended wrote.
bool Ran = false;
uint64_t Written = 0;
bool EndSeen = false;  // a free turn found every source at its end
bool Unattended = false;  // PktCaptSetUnattended
// The recorded time of the last frame written, 0 for none.
int64_t LastStamp = 0;

// Stops the capture, saying why (the first reason counts).
void SelfStop(int16_t why) {
    if (State == CAPT_RUNNING) State = why;
    int16_t app = DpAppsGetApps("PktCapt");
    if (app >= 0) DpAppsEvent(app, DPEV_STOP);
    // Nobody can start the next capture: the run is over.
    if (Unattended) DpQuit();
}

// A write error outweighs any other reason: the file is shorter than counted.
// It also ends the program, as it ends a command-line capture: the frames
// that follow would be lost without a word.
void WriteFailed(int err) {
    State = CAPT_WRITEERROR;
    StateError = err;
    ErrError(ERR_MOD_CAPTURE, ERR_CRITICAL, "Can't write dump file %s: %s", DumpFileName,
             std::strerror(err));
    DpQuit();
}

// Writes out what is buffered and closes the dump file; a failed write is
// reported, and the file then ends with its last complete record. The
// figures shown are then what the file holds.
void DumpClose() {
    off_t size = 0;
    if (int err = PktCaptDumpClose(&size)) {
        FileSize = static_cast<int32_t>(size);
        PacketCount = PktCaptDumpFrames();
        WriteFailed(err);
    }
}

// Whether the capture writes a numbered series of files.
bool Series() { return DumpFiles != 1 || SecondsPerFile > 0 || PacketsPerFile > 0; }

// File n of the series of DumpFileName: the number, five digits at least,
// stands before the extension ("pktcapt-00001.dmp"), so that the files of a
// series list in order and keep the extension a mask looks for.
void SeriesName(uint32_t n, char* out, size_t size) {
    const char* slash = std::strrchr(DumpFileName, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : DumpFileName, '.');
    const int stem = dot ? static_cast<int>(dot - DumpFileName) : static_cast<int>(std::strlen(DumpFileName));
    std::snprintf(out, size, "%.*s-%05u%s", stem, DumpFileName, static_cast<unsigned>(n),
                  dot ? dot : "");
}

void CreateFailed(int err) {
    State = CAPT_NOFILE;
    StateError = err;
    ErrError(ERR_MOD_CAPTURE, ERR_CRITICAL, "Can't create dump file %s: %s", CurrentFile,
             DosFileError(err));
}

// Creates the dump file, or the first file of the series, with its header.
// False, reported, when the file cannot be created or written.
bool DumpCreate() {
    FileNumber = Series() ? 1 : 0;
    if (FileNumber) SeriesName(FileNumber, CurrentFile, sizeof CurrentFile);
    else std::snprintf(CurrentFile, sizeof CurrentFile, "%s", DumpFileName);
    DpuDumpSetWriting(CurrentFile);
    FileFrames = 0;
    FileBegan = PktCaptGetRuntime();
    int err = 0;
    switch (PktCaptDumpOpen(CurrentFile, &err)) {
    case 0:
        FileSize = static_cast<int32_t>(PktCaptDumpHeader());
        return true;
    case -2:
        WriteFailed(err);
        return false;
    default:
        CreateFailed(err);
        return false;
    }
}

// The capture goes on in the next file of the series; of a ring of files the
// oldest one beyond the number kept goes. False, reported, when the next file
// cannot be made.
bool NextFile() {
    SeriesName(++FileNumber, CurrentFile, sizeof CurrentFile);
    DpuDumpSetWriting(CurrentFile);
    int err = 0;
    const int r = PktCaptDumpNext(CurrentFile, &err);
    if (r != 0) {
        if (r == -2) WriteFailed(PktCaptDumpFailed() ? PktCaptDumpFailed() : err);
        else CreateFailed(err);
        return false;
    }
    FileSize = static_cast<int32_t>(PktCaptDumpHeader());
    FileFrames = 0;
    FileBegan = PktCaptGetRuntime();
    if (DumpFiles > 1 && FileNumber > DumpFiles) {
        char old[sizeof CurrentFile];
        SeriesName(FileNumber - DumpFiles, old, sizeof old);
        unlink(old);
    }
    if (StatusWin != nullptr) DumpfileRow();
    return true;
}

// Frames announced and missed, summed over every device in use (the counters
// wrap at 2^32, so the sums do too); false when no device is in use.
bool DeviceTotals(uint32_t* received, uint32_t* missed) {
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

void SetDefaults() {
    MaxFileSize = SeriesMaxFileSize > 0 ? SeriesMaxFileSize : ConfMaxFileSize;
    MaxPackets = ConfMaxPackets;
    MaxRuntime = ConfMaxRuntime;
    std::strcpy(DumpFileName, DefaultDumpFile);
    DumpFiles = DefaultDumpFiles;
    SecondsPerFile = DefaultSecondsPerFile;
    PacketsPerFile = 0;
    std::strcpy(CurrentFile, DumpFileName);
    DpuDumpSetWriting(CurrentFile);
    State = CAPT_WAITING;
    StateError = 0;
    PacketCount = 0;
    Runtime.store(0, std::memory_order_relaxed);
}

// Section [PktCapt]: the limits the Capture menu starts with. A value the
// section cannot take is refused with its place named: false.
bool ReadSettings()
{
    FILE* f = std::fopen(ConfigFile, "r");
    if (f == nullptr) return true;
    bool ok = true;
    if (FFindSection(f, "PktCapt") > 0) {
        auto limit = [&](const char* key, const char* unit, auto* out) {
            long long v = 0;
            FSetting s;
            const int16_t r = FGetNumber(f, key, 10, 0, LIMIT_MAX, &v, &s);
            if (r == FERR_VALUE) {
                ErrSetting(ERR_MOD_CAPTURE, "PktCapt", key, s, "0 (no limit) to %lld %s", LIMIT_MAX,
                           unit);
                ok = false;
            } else if (r > 0) {
                *out = static_cast<std::remove_reference_t<decltype(*out)>>(v);
            }
        };
        limit("MaxFileSize", "bytes", &ConfMaxFileSize);
        limit("MaxPackets", "frames", &ConfMaxPackets);
        limit("MaxRuntime", "seconds", &ConfMaxRuntime);
    }
    std::fclose(f);
    return ok;
}

void StatusResized(PW_WIN, void*);

void OpenStatusWin() {
    StatusWin = pw_open(2, 44, STATUS_ROWS, 35, "Capture Status", 0x20, 5);
    pw_onresize(StatusWin, StatusResized, nullptr);
    Drawn = Shown{};
}

void ClearStatusRows() {
    Drawn = Shown{};
    if (StatusWin == nullptr) return;
    int cols = 0;
    pw_inner(StatusWin, nullptr, &cols);
    for (int row = 0; row < STATUS_ROWS; row++) pw_printfat(StatusWin, row, 0, "%*s", cols, "");
}

// Rows 0 to 7 of the Capture Status window. Each field is written to its full
// width (here and where it changes), so a shorter value leaves no characters
// of a longer one behind.
void StatusLabels(long fileSize, unsigned long packets, long runtime) {
    PW_WIN w = StatusWin;
    if (w == nullptr) return;
    Drawn.fileSize = fileSize;
    Drawn.runtime = runtime;
    Drawn.packets = static_cast<long long>(packets);
    DumpfileRow();
    pw_printfat(w, 1, 1, "Filesize: %-9ld", fileSize);
    // A limit of 0 is none.
    auto max = [w](int row, uint32_t limit) {
        if (limit == 0)
            pw_printfat(w, row, 21, "Max: %-9s", "none");
        else
            pw_printfat(w, row, 21, "Max: %-9u", unsigned{limit});
    };
    max(1, static_cast<uint32_t>(MaxFileSize));
    pw_printfat(w, 2, 1, "Runtime: %-10ld", runtime);
    max(2, static_cast<uint32_t>(MaxRuntime));
    pw_printfat(w, 3, 1, "#Packets: %-9lu", packets);
    max(3, MaxPackets);
    pw_printfat(w, 4, 1, "Positive: %d start %d packet %d stop", NrOf_Filters[FILT_POS_START],
                NrOf_Filters[FILT_POS_PACKET], NrOf_Filters[FILT_POS_STOP]);
    pw_printfat(w, 5, 1, "Negative: %d start %d packet %d stop", NrOf_Filters[FILT_NEG_START],
                NrOf_Filters[FILT_NEG_PACKET], NrOf_Filters[FILT_NEG_STOP]);
}

// Each device in use and its state, "live:veth0 running, file:a.pcap ended"
// (without "live:" and "file:" unless kinds): the text's length.
size_t DeviceList(char* out, size_t size, bool kinds) {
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
size_t DeviceCounts(char* out, size_t size) {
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

// Row 8: the capture's state; row 9: the reason of a write error, else the
// devices and how they stand ("live:veth0 running"), then the capture filter
// they keep to ("live:veth0 running; tcp port 80"; the Info window shows each
// device's own).
void StatusState() {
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
    PW_WIN w = StatusWin;
    if (w == nullptr) return;
    bool same = Drawn.state == State && Drawn.stateError == StateError;
    Drawn.state = State;
    Drawn.stateError = StateError;
    for (int16_t dev = 0; dev < DPDEV_SLOTS; dev++) {
        const int16_t st = dev < DpDevGetCount() ? DpDevGetState(dev, nullptr, nullptr) : int16_t{DPDEV_NONE};
        same &= Drawn.devices[dev] == st;
        Drawn.devices[dev] = st;
    }
    if (same) return;
    char line[64];
    std::snprintf(line, sizeof line, "State: %s", kStates[State]);
    StatusRow(8, line);
    if (StateError != 0 && (State == CAPT_WRITEERROR || State == CAPT_NOFILE)) {
        StatusRow(9, DosFileError(StateError));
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

// Nothing more can come: every device at its end or failed. CAPT_RUNNING
// while one runs (or there is none), else why the sources are done.
int16_t SourcesDone() {
    bool ended = false, any = false;
    for (int16_t dev = 0; dev < DpDevGetCount(); dev++) {
        const int16_t st = DpDevGetState(dev, nullptr, nullptr);
        if (st == DPDEV_RUNNING) return CAPT_RUNNING;
        ended |= st == DPDEV_ENDED;
        any |= st != DPDEV_NONE;
    }
    if (!any) return CAPT_RUNNING;
    return ended ? CAPT_SOURCESDONE : CAPT_SOURCESFAILED;
}

// Rows 6 and 7: the frames the devices received and missed since the
// start; -1 leaves a row as it is.
void ReceivedRows(long received, long missed) {
    char line[48];
    if (received >= 0) {
        Drawn.received = received;
        std::snprintf(line, sizeof line, "Received packets: %ld", received);
        StatusRow(6, line);
    }
    if (missed >= 0) {
        Drawn.missed = missed;
        std::snprintf(line, sizeof line, "Missed packets: %ld", missed);
        StatusRow(7, line);
    }
}

// FileSize, Runtime and PacketCount in rows 1 to 3 of the Capture Status
// window, the device's counts in rows 6 and 7, each where it changed.
void StatusCounts() {
    if (StatusWin == nullptr) return;
    if (Drawn.fileSize != FileSize) {
        Drawn.fileSize = FileSize;
        pw_printfat(StatusWin, 1, 11, "%-9ld", static_cast<long>(FileSize));
    }
    if (const long runtime = PktCaptGetRuntime(); Drawn.runtime != runtime) {
        Drawn.runtime = runtime;
        pw_printfat(StatusWin, 2, 1, "Runtime: %-10ld", runtime);
    }
    if (Drawn.packets != PacketCount) {
        Drawn.packets = PacketCount;
        pw_printfat(StatusWin, 3, 11, "%-9lu", static_cast<unsigned long>(PacketCount));
    }
    if (uint32_t total, lost; DeviceTotals(&total, &lost)) {
        const long received = static_cast<long>(total - BaseReceived);
        const long missed = static_cast<long>(lost - BaseMissed);
        if (received != Drawn.received) ReceivedRows(received, -1);
        if (missed != Drawn.missed) ReceivedRows(-1, missed);
    }
}

// The window took a new width with the screen: every row written anew to
// it, with the values it showed (after a stop the counters are no longer
// those the window keeps).
void StatusResized(PW_WIN, void*) {
    const Shown shown = Drawn;
    ClearStatusRows();
    if (shown.fileSize >= 0)
        StatusLabels(shown.fileSize, static_cast<unsigned long>(shown.packets), shown.runtime);
    if (shown.received >= 0 || shown.missed >= 0) ReceivedRows(shown.received, shown.missed);
    if (shown.state >= 0) StatusState();
}

int16_t Start() {
    DeviceTotals(&BaseReceived, &BaseMissed);
    MenuValues();
    if (!Unattended) pw_menu(8, 12, 0, 0, "Capture", MenuShown, PwmCaptureMenu, &CaptureMenuPos);
    // A start or stop trigger of an earlier capture does not carry over.
    FiltRestart();
    StateError = 0;
    EndSeen = false;
    LastStamp = 0;
    if (!DumpCreate()) {
        StatusState();
        return -1;
    }
    State = CAPT_RUNNING;
    Ran = true;
    ClearStatusRows();
    StatusLabels(FileSize, PacketCount, PktCaptGetRuntime());
    StatusState();
    return 0;
}

void ReceiveFrame() {
    const _DPBUF* b = DpReceivePkt();
    if (!PktCaptDumpIsOpen() || b == nullptr) {
        // After a reset (the file closed, the capture still started) the
        // state line said "waiting" for good.
        if (State == CAPT_WAITING) State = CAPT_NOFILE;
        SelfStop(CAPT_STOPPED);
        return;
    }
    // A block written in the background failed: say so and stop.
    if (PktCaptDumpFailed() != 0) {
        DumpClose();
        SelfStop(CAPT_WRITEERROR);
        return;
    }
    const int32_t len = b->Length;
    // A frame whose time a reader cannot step to from the one before gets a
    // clock origin record of its own: the first of a replay that keeps its
    // recorded times, the first after one, one recorded long before or after
    // the frame before. Recorded times of every device share one scale.
    if (b->Stamp > 0 || LastStamp > 0) {
        const int64_t step = b->Stamp - LastStamp;
        if (b->Stamp == 0 || LastStamp == 0 || step <= -STEPBACK_US ||
            step >= int64_t{ANCHOR_S} * 1000000)
            PktCaptDumpAnchor();
    }
    // A series goes on in its next file where this one is full, holds its
    // frames or has run its seconds (a file holds one frame at least).
    if (FileNumber != 0 && FileFrames > 0 &&
        ((MaxFileSize > 0 && FileSize + int32_t(PktCaptDumpCost(len)) > MaxFileSize) ||
         (PacketsPerFile > 0 && FileFrames >= PacketsPerFile) ||
         (SecondsPerFile > 0 &&
          PktCaptGetRuntime() - FileBegan >= static_cast<int32_t>(SecondsPerFile))) &&
        !NextFile()) {
        DumpClose();
        SelfStop(CAPT_NOFILE);
        return;
    }
    // What the frame adds to the file, the clock origin before a file's first.
    // Of a series the size limit is each file's: it never ends the capture.
    const int32_t cost = int32_t(PktCaptDumpCost(len));
    if (FileNumber == 0 && MaxFileSize > 0 && FileSize + cost > MaxFileSize) {
        SelfStop(CAPT_SIZELIMIT);
        return;
    }
    if (MaxPackets > 0 && PacketCount > MaxPackets) {
        SelfStop(CAPT_FRAMELIMIT);
        return;
    }
    if (MaxRuntime > 0 && PktCaptGetRuntime() > MaxRuntime) {
        SelfStop(CAPT_TIMELIMIT);
        return;
    }
    if (!PktCaptDumpPut(b)) {
        DumpClose();
        SelfStop(CAPT_WRITEERROR);
        return;
    }
    FileSize += cost;
    FileFrames++;
    LastStamp = b->Stamp;

    // Source, destination and type as they stand in the frame; a frame too
    // short for them leaves zeros.
    unsigned char* e = RecentFrames[PacketCount % RECENT];
    static constexpr int from[14] = {6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 12, 13};
    for (int i = 0; i < 14; i++) e[i] = from[i] < len ? b->pData[from[i]] : 0;
    PacketCount++;

    // The screen is drawn at most every 50 ms, so formatting the counts for
    // every frame would only cost time at high rates: they are written for
    // the first frame and every STATUS_EVERY frames, and by every update and
    // the stop, so the window is exact as soon as the flow pauses.
    if (PacketCount % STATUS_EVERY == 1 || STATUS_EVERY == 1) StatusCounts();

    // -c's count written: the capture stops and the program ends, as
    // tcpdump -c does, whatever the other limits say.
    if (StopCount > 0 && PacketCount >= StopCount) {
        SelfStop(CAPT_COUNTED);
        DpQuit();
        return;
    }
    // The frame limit reached, or a stop filter matched: the capture stops
    // now, not when a frame that no longer fits comes.
    if (MaxPackets > 0 && PacketCount > MaxPackets)
        SelfStop(CAPT_FRAMELIMIT);
    else if (Filtering == 2) SelfStop(CAPT_STOPFILTER);
}

void Update() {
    if (MaxRuntime > 0 && PktCaptGetRuntime() > MaxRuntime) {
        SelfStop(CAPT_TIMELIMIT);
        return;
    }
    // A stop filter that matched a frame the packet filter refused.
    if (Filtering == 2) {
        SelfStop(CAPT_STOPFILTER);
        return;
    }
    // The end of every source: the frames a replay queued before it ended
    // are seen by the queue check that follows this turn, so they have all
    // been delivered by the next free turn (free turns come only with the
    // queue empty); that one stops.
    const int16_t done = SourcesDone();
    if (done != CAPT_RUNNING && std::exchange(EndSeen, true)) {
        SelfStop(done);
        return;
    }
    EndSeen = done != CAPT_RUNNING;
    // Every ten minutes of run time the next frame gets a clock origin record,
    // so that one after a silence longer than the clock's hourly wrap is
    // still placed at its own time of day.
    static int32_t anchoredAt = 0;
    const int32_t run = PktCaptGetRuntime();
    if (run < anchoredAt) anchoredAt = run;  // a new capture
    if (PktCaptDumpIsOpen() && run - anchoredAt >= ANCHOR_S) {
        PktCaptDumpAnchor();
        anchoredAt = run;
    }
    // When the flow pauses, what is buffered goes to the file within a moment,
    // so the viewer can show the frames of a capture that is still running.
    static uint32_t lastFlush = 0;
    if (PktCaptDumpIsOpen() && clock_ms() - lastFlush >= FLUSH_MS) {
        PktCaptDumpFlush();
        lastFlush = clock_ms();
    }
    if (StatusWin != nullptr) {
        StatusCounts();
        StatusState();
    }
    if (ReceivedWinOpen && ReceivedWin != nullptr && Drawn.recent != PacketCount) {
        Drawn.recent = PacketCount;
        int rows = 0;
        pw_inner(ReceivedWin, &rows, nullptr);
        const uint32_t n = std::min<uint32_t>({PacketCount, RECENT, static_cast<uint32_t>(rows)});
        const uint32_t first = (PacketCount - n) % RECENT;
        for (uint32_t i = 0; i < n; i++) {
            const unsigned char* e = RecentFrames[(first + i) % RECENT];
            pw_printfat(ReceivedWin, static_cast<int>(i), 0,
                        "%02x:%02x:%02x:%02x:%02x:%02x\xB3%02x:%02x:%02x:%02x:%02x:%02x\xB3%02x%02x",
                        e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11],
                        e[12], e[13]);
        }
    }
}

void Reset() {
    ClearStatusRows();
    DumpClose();
    FileSize = 0;  // no file open: a later stop shows 0, not the closed file's size
    SetDefaults();
    // A fresh window in the same place; the old one goes, so resets do not pile up windows.
    if (StatusWin != nullptr) pw_close(StatusWin);
    OpenStatusWin();
    StatusLabels(0, 0, PktCaptGetRuntime());
}

void Show() {
    ReceivedWin = pw_open(2, 1, 10, 41, "Received packets", 0x20, 1);
    Drawn.recent = -1;
    if (ReceivedWin != nullptr)
        pw_putsat(ReceivedWin, -1, 0,
                  "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCDSource\xD1\xCD\xCD\xCD\xCD\xCD\xCD"
                  "Destination\xD1\xCDProt");
    ReceivedWinOpen = 1;
}

void Hide() {
    if (ReceivedWin != nullptr) pw_close(ReceivedWin);
    ReceivedWin = nullptr;
    ReceivedWinOpen = 0;
}

// One-row input window for the Capture menu's items.
void EditLine(int16_t item, int colour, char* text, int maxlen, const char* allowed) {
    PW_WIN w = pw_open(10, 12, 1, 52, CaptureMenu[item], 0, colour);
    if (w == nullptr) return;
    pw_shade(w);
    pw_input(w, 0, 1, "", 0, 1, 50, text, maxlen, allowed, 7);
    pw_close(w);
}

}  // namespace

void PktCaptSync() { PktCaptDumpSync(); }

int16_t PktCaptGetState() { return State; }

int PktCaptGetError() { return StateError; }

bool PktCaptRan()
{
    return Ran || State != CAPT_WAITING;
}

uint64_t PktCaptWritten()
{
    return Written + PacketCount;
}

void PktCaptSetSeries(int32_t maxFileSize, uint32_t files, uint32_t seconds)
{
    if (maxFileSize > 0) SeriesMaxFileSize = maxFileSize;
    DefaultDumpFiles = files;
    DefaultSecondsPerFile = seconds;
}

void PktCaptSetCount(uint32_t frames)
{
    StopCount = frames;
}

void PktCaptSetUnattended(bool on)
{
    Unattended = on;
}

bool PktCaptSetDumpFile(const char* name)
{
    if (name == nullptr || *name == '\0' || std::strlen(name) >= sizeof DefaultDumpFile)
        return false;
    std::strcpy(DefaultDumpFile, name);
    return true;
}

const char* PktCaptCurrentFile() { return CurrentFile; }

int32_t PktCaptGetRuntime() { return Runtime.load(std::memory_order_relaxed); }

int16_t PktCaptProcessEvent(uint16_t event) {
    switch (event) {
    case DPEV_INIT:
        if (!ReadSettings()) return -1;
        SetDefaults();
        OpenStatusWin();
        return 0;
    case DPEV_START:
        return Start();
    case DPEV_RECEIVEPKT:
        ReceiveFrame();
        return 0;
    case DPEV_UPDATE:
        // The Filter Status window follows the lists in the free turn, on the
        // main flow, so that delivering a frame never draws.
        if (StatusRedraw) FilterStatusRedraw();
        Update();
        return 0;
    case DPEV_EVERYSECOND:
        Runtime.fetch_add(1, std::memory_order_relaxed);
        return 0;
    case DPEV_STOP:
        if (State == CAPT_RUNNING) State = CAPT_STOPPED;
        DumpClose();
        StatusCounts();  // the window keeps the last values
        StatusState();
        Written += PacketCount;
        PacketCount = 0;
        Runtime.store(0, std::memory_order_relaxed);
        return 0;
    case DPEV_RESET:
        Reset();
        return 0;
    case DPEV_SHOW:
        Show();
        return 0;
    case DPEV_HIDE:
        Hide();
        return 0;
    default:
        return 0;
    }
}

namespace {

// Edits a limit in its 9-digit field (the value is cut to 9 digits for the
// editor) and returns what the field holds afterwards.
uint32_t EditLimit(int16_t item, int colour, unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lu", value);
    text[9] = 0;
    EditLine(item, colour, text, 9, "0123456789");
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int16_t PwmCaptureMenu(int16_t item) {
    switch (item) {
    case 0:
        MaxFileSize = static_cast<int32_t>(EditLimit(item, 5, static_cast<unsigned long>(MaxFileSize)));
        MenuValues();
        return PWM_REDRAW;
    case 1:
        MaxPackets = EditLimit(item, 1, MaxPackets);
        MenuValues();
        return PWM_REDRAW;
    case 2:
        MaxRuntime = static_cast<int32_t>(EditLimit(item, 1, static_cast<unsigned long>(MaxRuntime)));
        MenuValues();
        return PWM_REDRAW;
    case 3:
        EditLine(item, 1, DumpFileName, 79, nullptr);
        MenuValues();
        return PWM_REDRAW;
    case 4:
        pw_menu(10, 14, 0, 0, "Filters", FiltersMenu, PwmFiltersMenu, &FiltersMenuPos);
        return 4;
    case 5:
        DumpFiles = EditLimit(item, 1, DumpFiles);
        MenuValues();
        return PWM_REDRAW;
    case 6:
        SecondsPerFile = EditLimit(item, 1, SecondsPerFile);
        MenuValues();
        return PWM_REDRAW;
    case 7:
        PacketsPerFile = EditLimit(item, 1, PacketsPerFile);
        MenuValues();
        return PWM_REDRAW;
    default:
        return item;
    }
}
