// Capture application PktCapt: the capture itself, each frame written to the
// dump file (through the block writer of pktcapt_write.cpp) under its limits
// on file size, frame count and run time, and why it stopped. The file
// series, the status windows and the Capture menu are in pktseries.cpp,
// pktstatus.cpp and pktmenu.cpp.
#include "apps/capture/pktcapt.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/capture/dpfpkt.h"
#include "apps/capture/pktcapt_write.h"
#include "apps/capture/pktcaptint.h"
#include "apps/filtedit/filtmenu.h"
#include "log/err.h"
#include "platform/dos/files.h"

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

namespace {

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

// The capture: its settings and the limits init and reset restore of them,
// how it stands, and its progress.
struct Capture {
    PktCaptLimits settings{
        BUILTIN_FILESIZE, BUILTIN_PACKETS, BUILTIN_RUNTIME, "pktcapt.dmp", 1, 0, 0};
    int32_t confMaxFileSize = BUILTIN_FILESIZE;
    uint32_t confMaxPackets = BUILTIN_PACKETS;
    int32_t confMaxRuntime = BUILTIN_RUNTIME;
    // -c: the capture and the program end once this many frames are written; 0: never.
    uint32_t stopCount = 0;
    bool unattended = false;  // PktCaptSetUnattended
    // The capture's state and the reason of a failed write or create.
    int16_t state = CAPT_WAITING;
    int stateError = 0;
    // Over the whole run: whether a capture ran, and the frames the captures
    // that ended wrote.
    bool ran = false;
    uint64_t written = 0;
    uint64_t bytesOut = 0;  // into the dump files, headers included
    uint32_t filesMade = 0;
    bool endSeen = false;  // a free turn found every source at its end
    // The recorded time of the last frame written, 0 for none.
    int64_t lastStamp = 0;
    int32_t fileSize = 0;
    uint32_t packetCount = 0;
    // Counted by the tick thread, read by the main flow.
    std::atomic<int32_t> runtime{0};
    // The run time of the last clock origin record a free turn asked for, and
    // the last free turn's flush.
    int32_t anchoredAt = 0;
    uint32_t lastFlush = 0;
};
Capture Cap;

// Stops the capture, saying why (the first reason counts).
void SelfStop(int16_t why)
{
    if (Cap.state == CAPT_RUNNING) Cap.state = why;
    int16_t app = DpAppsGetApps("PktCapt");
    if (app >= 0) DpAppsEvent(app, DPEV_STOP);
    // Nobody can start the next capture: the run is over.
    if (Cap.unattended) DpQuit();
}

// A write error outweighs any other reason: the file is shorter than counted.
// It also ends the program, as it ends a command-line capture: the frames
// that follow would be lost without a word.
void WriteFailed(int err)
{
    Cap.state = CAPT_WRITEERROR;
    Cap.stateError = err;
    ErrError(ERR_MOD_CAPTURE, ERR_CRITICAL, "Can't write dump file %s: %s",
             Cap.settings.DumpFileName, std::strerror(err));
    DpQuit();
}

void CreateFailed(int err)
{
    Cap.state = CAPT_NOFILE;
    Cap.stateError = err;
    ErrError(ERR_MOD_CAPTURE, ERR_CRITICAL, "Can't create dump file %s: %s", PktCaptCurrentFile(),
             DosFileError(err));
}

// Writes out what is buffered and closes the dump file; a failed write is
// reported, and the file then ends with its last complete record. The
// figures shown are then what the file holds.
void DumpClose()
{
    off_t size = 0;
    if (int err = PktCaptDumpClose(&size)) {
        Cap.fileSize = static_cast<int32_t>(size);
        Cap.packetCount = PktCaptDumpFrames();
        WriteFailed(err);
    }
}

// Creates the dump file, or the first file of the series, with its header.
// False, reported, when the file cannot be created or written.
bool DumpCreate()
{
    int err = 0;
    switch (PktCaptSeriesOpen(&err)) {
        case 0:
            Cap.fileSize = static_cast<int32_t>(PktCaptDumpHeader());
            Cap.bytesOut += static_cast<uint64_t>(Cap.fileSize), ++Cap.filesMade;
            return true;
        case -2:
            WriteFailed(err);
            return false;
        default:
            CreateFailed(err);
            return false;
    }
}

// The capture goes on in the next file of the series. False, reported, when
// the next file cannot be made.
bool NextFile()
{
    int err = 0;
    const int r = PktCaptSeriesNext(&err);
    if (r != 0) {
        if (r == -2)
            WriteFailed(PktCaptDumpFailed() ? PktCaptDumpFailed() : err);
        else
            CreateFailed(err);
        return false;
    }
    Cap.fileSize = static_cast<int32_t>(PktCaptDumpHeader());
    Cap.bytesOut += static_cast<uint64_t>(Cap.fileSize), ++Cap.filesMade;
    PktCaptStatusFile();
    return true;
}

void SetDefaults()
{
    PktCaptLimits& s = Cap.settings;
    s.MaxFileSize = Cap.confMaxFileSize;
    s.MaxPackets = Cap.confMaxPackets;
    s.MaxRuntime = Cap.confMaxRuntime;
    PktCaptSeriesDefaults(s);
    Cap.state = CAPT_WAITING;
    Cap.stateError = 0;
    Cap.packetCount = 0;
    Cap.runtime.store(0, std::memory_order_relaxed);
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
        limit("MaxFileSize", "bytes", &Cap.confMaxFileSize);
        limit("MaxPackets", "frames", &Cap.confMaxPackets);
        limit("MaxRuntime", "seconds", &Cap.confMaxRuntime);
    }
    std::fclose(f);
    return ok;
}

// Nothing more can come: every device at its end or failed. CAPT_RUNNING
// while one runs (or there is none), else why the sources are done.
int16_t SourcesDone()
{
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

int16_t Start()
{
    PktCaptStatusBegin();
    if (!Cap.unattended) PktCaptMenuRun();
    // A start or stop trigger of an earlier capture does not carry over.
    FiltRestart();
    Cap.stateError = 0;
    Cap.endSeen = false;
    Cap.lastStamp = 0;
    if (!DumpCreate()) {
        PktCaptStatusState();
        return -1;
    }
    Cap.state = CAPT_RUNNING;
    Cap.ran = true;
    PktCaptStatusClear();
    PktCaptStatusLabels(Cap.fileSize, Cap.packetCount, PktCaptGetRuntime());
    PktCaptStatusState();
    return 0;
}

void ReceiveFrame()
{
    const _DPBUF* b = DpReceivePkt();
    if (!PktCaptDumpIsOpen() || b == nullptr) {
        // After a reset (the file closed, the capture still started) the
        // state line said "waiting" for good.
        if (Cap.state == CAPT_WAITING) Cap.state = CAPT_NOFILE;
        SelfStop(CAPT_STOPPED);
        return;
    }
    // A block written in the background failed: say so and stop.
    if (PktCaptDumpFailed() != 0) {
        DumpClose();
        SelfStop(CAPT_WRITEERROR);
        return;
    }
    const PktCaptLimits& s = Cap.settings;
    const int32_t len = b->Length;
    // A frame whose time a reader cannot step to from the one before gets a
    // clock origin record of its own: the first of a replay that keeps its
    // recorded times, the first after one, one recorded long before or after
    // the frame before. Recorded times of every device share one scale.
    if (b->Stamp > 0 || Cap.lastStamp > 0) {
        const int64_t step = b->Stamp - Cap.lastStamp;
        if (b->Stamp == 0 || Cap.lastStamp == 0 || step <= -STEPBACK_US ||
            step >= int64_t{ANCHOR_S} * 1000000)
            PktCaptDumpAnchor();
    }
    // A series goes on in its next file where this one is full, holds its
    // frames or has run its seconds.
    if (PktCaptSeriesDue(Cap.fileSize, len) && !NextFile()) {
        DumpClose();
        SelfStop(CAPT_NOFILE);
        return;
    }
    // What the frame adds to the file, the clock origin before a file's first.
    // Of a series the size limit is each file's: it never ends the capture.
    const int32_t cost = int32_t(PktCaptDumpCost(len));
    if (s.MaxFileSize > 0 && Cap.fileSize + cost > s.MaxFileSize && !PktCaptSeriesOn()) {
        SelfStop(CAPT_SIZELIMIT);
        return;
    }
    if (s.MaxPackets > 0 && Cap.packetCount > s.MaxPackets) {
        SelfStop(CAPT_FRAMELIMIT);
        return;
    }
    if (s.MaxRuntime > 0 && PktCaptGetRuntime() > s.MaxRuntime) {
        SelfStop(CAPT_TIMELIMIT);
        return;
    }
    if (!PktCaptDumpPut(b)) {
        DumpClose();
        SelfStop(CAPT_WRITEERROR);
        return;
    }
    Cap.fileSize += cost;
    Cap.bytesOut += static_cast<uint64_t>(cost);
    PktCaptSeriesCounted();
    Cap.lastStamp = b->Stamp;

    PktCaptStatusKeep(b->pData, len, Cap.packetCount);
    Cap.packetCount++;

    // The screen is drawn at most every 50 ms, so formatting the counts for
    // every frame would only cost time at high rates: they are written for
    // the first frame and every STATUS_EVERY frames, and by every update and
    // the stop, so the window is exact as soon as the flow pauses.
    if (Cap.packetCount % STATUS_EVERY == 1 || STATUS_EVERY == 1) PktCaptStatusCounts();

    // -c's count written: the capture stops and the program ends, as
    // tcpdump -c does, whatever the other limits say.
    if (Cap.stopCount > 0 && Cap.packetCount >= Cap.stopCount) {
        SelfStop(CAPT_COUNTED);
        DpQuit();
        return;
    }
    // The frame limit reached, or a stop filter matched: the capture stops
    // now, not when a frame that no longer fits comes.
    if (s.MaxPackets > 0 && Cap.packetCount > s.MaxPackets)
        SelfStop(CAPT_FRAMELIMIT);
    else if (Filtering == 2)
        SelfStop(CAPT_STOPFILTER);
}

void Update()
{
    if (Cap.settings.MaxRuntime > 0 && PktCaptGetRuntime() > Cap.settings.MaxRuntime) {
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
    if (done != CAPT_RUNNING && std::exchange(Cap.endSeen, true)) {
        SelfStop(done);
        return;
    }
    Cap.endSeen = done != CAPT_RUNNING;
    // Every ten minutes of run time the next frame gets a clock origin record,
    // so that one after a silence longer than the clock's hourly wrap is
    // still placed at its own time of day.
    const int32_t run = PktCaptGetRuntime();
    if (run < Cap.anchoredAt) Cap.anchoredAt = run;  // a new capture
    if (PktCaptDumpIsOpen() && run - Cap.anchoredAt >= ANCHOR_S) {
        PktCaptDumpAnchor();
        Cap.anchoredAt = run;
    }
    // When the flow pauses, what is buffered goes to the file within a moment,
    // so the viewer can show the frames of a capture that is still running.
    if (PktCaptDumpIsOpen() && clock_ms() - Cap.lastFlush >= FLUSH_MS) {
        PktCaptDumpFlush();
        Cap.lastFlush = clock_ms();
    }
    PktCaptStatusUpdate();
}

void Reset()
{
    PktCaptStatusClear();
    DumpClose();
    Cap.fileSize = 0;  // no file open: a later stop shows 0, not the closed file's size
    SetDefaults();
    PktCaptStatusReopen();
}

}  // namespace

PktCaptLimits& PktCaptSettings()
{
    return Cap.settings;
}

void PktCaptSync()
{
    PktCaptDumpSync();
}

int16_t PktCaptGetState()
{
    return Cap.state;
}

int PktCaptGetError()
{
    return Cap.stateError;
}

bool PktCaptRan()
{
    return Cap.ran || Cap.state != CAPT_WAITING;
}

uint64_t PktCaptWritten()
{
    return Cap.written + Cap.packetCount;
}

uint64_t PktCaptBytesWritten()
{
    return Cap.bytesOut;
}

uint32_t PktCaptFiles()
{
    return Cap.filesMade;
}

void PktCaptSetCount(uint32_t frames)
{
    Cap.stopCount = frames;
}

void PktCaptSetUnattended(bool on)
{
    Cap.unattended = on;
}

int32_t PktCaptGetFileSize()
{
    return Cap.fileSize;
}

uint32_t PktCaptGetPacketCount()
{
    return Cap.packetCount;
}

int32_t PktCaptGetRuntime()
{
    return Cap.runtime.load(std::memory_order_relaxed);
}

int16_t PktCaptProcessEvent(uint16_t event)
{
    switch (event) {
        case DPEV_INIT:
            if (!ReadSettings()) return -1;
            SetDefaults();
            PktCaptStatusOpen();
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
            Cap.runtime.fetch_add(1, std::memory_order_relaxed);
            return 0;
        case DPEV_STOP:
            if (Cap.state == CAPT_RUNNING) Cap.state = CAPT_STOPPED;
            DumpClose();
            PktCaptStatusCounts();  // the window keeps the last values
            PktCaptStatusState();
            Cap.written += Cap.packetCount;
            Cap.packetCount = 0;
            Cap.runtime.store(0, std::memory_order_relaxed);
            return 0;
        case DPEV_RESET:
            Reset();
            return 0;
        case DPEV_SHOW:
            PktCaptStatusShow();
            return 0;
        case DPEV_HIDE:
            PktCaptStatusHide();
            return 0;
        default:
            return 0;
    }
}
