// Capture application PktCapt: the Capture menu before each capture, the dump
// file written frame by frame under three limits, and the status windows.
#include "apps/capture/pktcapt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpdev.h"
#include "apps/capture/filtmenu.h"
#include "apps/capture/pktfilt.h"
#include "log/err.h"
#include "platform/pw/pw.h"

_DPAPPS DpaPktCapt = {
    "PktCapt", PktCaptProcessEvent,
    0,       // Status
    0x07FF,  // EventMask: every event but DPEV_TIMER
    0x0013,  // StartMask: DPEV_START, DPEV_RESET, DPEV_SHOW
    0, 0,    // TimerMask, TimerValue
    0, 0, 0,
    1, {0},  // one pre-filter: DpfPkt
    {},
};

const char* const CaptureMenu[] = {
    "Max. dumpfile size", "Max. number of packets", "Max. runtime", "Dumpfile name", "Filters",
    nullptr,
};

int32_t MaxFileSize = 10240;
uint32_t MaxPackets = 100;
int32_t MaxRuntime = 100;
char DumpFileName[80] = "pktcapt.dmp";
int32_t FileSize;
uint32_t PacketCount;

namespace {

constexpr int FRAME_EXTRA = 21;   // type byte, record length, buffer image
constexpr int HEADER_SIZE = 63;   // the four header records
constexpr int STATUS_ROWS = 10;
constexpr int RECENT = 10;
constexpr uint32_t STATUS_EVERY = 256;  // frames between two writes of the counts
constexpr const char* BLANKS35 = "                                   ";

// Counted by the tick thread, read by the main flow.
std::atomic<int32_t> Runtime{0};

uint32_t BaseReceived, BaseMissed;
PW_WIN StatusWin;
PW_WIN ReceivedWin;
int16_t ReceivedWinOpen;
// Per frame written: source address, destination address, protocol type.
unsigned char RecentFrames[RECENT][14];
int16_t CaptureMenuPos, FiltersMenuPos;

// The dump file writer. Records are copied into WriteBuf, which goes out in
// whole blocks at file offsets that are multiples of PKTCAPT_BLOCK; a record
// may straddle two blocks. After a failed write the file is cut back to the
// end of its last complete record.
int DumpFd = -1;
alignas(4096) unsigned char WriteBuf[PKTCAPT_BLOCK];
off_t BlockOff;       // file offset of WriteBuf[0]
size_t Fill;          // bytes in WriteBuf
size_t Limit;         // bytes of the current block
off_t ContStart;      // the record that continues at WriteBuf[0] (== BlockOff: none)
off_t ContEnd;        // and its end
off_t RecStart;       // the record being appended
size_t RecLen;

void SelfStop() {
    int16_t app = DpAppsGetApps("PktCapt");
    if (app >= 0) DpAppsEvent(app, DPEV_STOP);
}

void CloseOnError(int err) {
    ErrError(ERR_MOD_CAPTURE, ERR_CRITICAL, "Can't write dump file %s: %s", DumpFileName,
             std::strerror(err));
    close(DumpFd);
    DumpFd = -1;
}

// Writes WriteBuf[0, Fill). On failure the file is cut back to its last
// complete record, closed and the fault reported; returns false then.
bool WriteOut() {
    size_t done = 0;
    while (done < Fill) {
        ssize_t n = write(DumpFd, WriteBuf + done, Fill - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int err = (n < 0) ? errno : ENOSPC;

        // The last record boundary within what reached the file.
        const off_t end = BlockOff + static_cast<off_t>(done);
        off_t good = ContStart;
        if (ContEnd <= end) {
            good = ContEnd;
            size_t r = static_cast<size_t>(ContEnd - BlockOff);
            while (r + 3 <= Fill) {
                size_t len = WriteBuf[r + 1] | (WriteBuf[r + 2] << 8);
                if (len < 3 || BlockOff + static_cast<off_t>(r + len) > end) break;
                r += len;
                good = BlockOff + static_cast<off_t>(r);
            }
        }
        if (ftruncate(DumpFd, good) == 0) FileSize = static_cast<int32_t>(good);
        CloseOnError(err);
        return false;
    }
    return true;
}

// Sends out the full block and starts the next one.
bool NextBlock(bool recordOpen) {
    if (!WriteOut()) return false;
    BlockOff += static_cast<off_t>(Fill);
    Fill = 0;
    Limit = PKTCAPT_BLOCK;
    if (recordOpen) {
        ContStart = RecStart;
        ContEnd = RecStart + static_cast<off_t>(RecLen);
    } else {
        ContStart = ContEnd = BlockOff;
    }
    return true;
}

bool Put(const unsigned char* p, size_t n, bool lastPart) {
    while (n > 0) {
        size_t k = Limit - Fill;
        if (k > n) k = n;
        std::memcpy(WriteBuf + Fill, p, k);
        Fill += k;
        p += k;
        n -= k;
        if (Fill == Limit && !NextBlock(n > 0 || !lastPart)) return false;
    }
    return true;
}

void Put16(unsigned char* at, uint16_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* at, uint32_t v) {
    Put16(at, static_cast<uint16_t>(v));
    Put16(at + 2, static_cast<uint16_t>(v >> 16));
}

// Appends one frame record: type 0xF8, length, the 18-byte buffer image
// (the two link fields as zeros) and the frame. False after a write error.
bool PutFrame(const _DPBUF* b) {
    unsigned char head[FRAME_EXTRA] = {};
    head[0] = 0xF8;
    Put16(head + 1, static_cast<uint16_t>(b->Length + FRAME_EXTRA));
    Put16(head + 3, static_cast<uint16_t>(b->Device));
    Put32(head + 5, b->Time);
    Put16(head + 9, b->Flags);
    Put16(head + 11, b->Length);
    RecStart = BlockOff + static_cast<off_t>(Fill);
    RecLen = b->Length + FRAME_EXTRA;
    return Put(head, FRAME_EXTRA, b->Length == 0) && Put(b->pData, b->Length, true);
}

// Writes out what is buffered and closes the dump file.
void DumpClose() {
    if (DumpFd < 0) return;
    if (Fill > 0 && !WriteOut()) return;
    Fill = 0;
    close(DumpFd);
    DumpFd = -1;
}

// Creates the dump file and writes its four header records. False when the
// file cannot be created (silently) or written (reported).
bool DumpCreate() {
    DumpFd = open(DumpFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (DumpFd < 0) return false;

    unsigned char h[HEADER_SIZE] = {};
    unsigned char* p = h;
    auto record = [&](unsigned char type, const void* body, size_t len) {
        p[0] = type;
        Put16(p + 1, static_cast<uint16_t>(len + 3));
        std::memcpy(p + 3, body, len);
        p += len + 3;
    };
    record(0xFE, "FRAME dumpfile", 15);
    record(0xFD, "v1.00", 6);
    unsigned char words[12];
    const uint16_t w[6] = {hdrinfo->DestOffset,   hdrinfo->SrcOffset,     hdrinfo->TypeOffset,
                           hdrinfo->HeaderLength, hdrinfo->AddressLength, hdrinfo->TypeLength};
    for (int i = 0; i < 6; i++) Put16(words + 2 * i, w[i]);
    record(0xFC, words, sizeof words);
    char date[18] = {};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
    std::snprintf(date, sizeof date, "%02u/%02u/%02u %02u:%02u:%02u", two(tm.tm_mon + 1),
                  two(tm.tm_mday), two(tm.tm_year), two(tm.tm_hour), two(tm.tm_min),
                  two(tm.tm_sec));
    record(0xFB, date, sizeof date);

    size_t done = 0;
    while (done < sizeof h) {
        ssize_t n = write(DumpFd, h + done, sizeof h - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : ENOSPC;
            if (ftruncate(DumpFd, 0) != 0) { /* the file is unusable either way */ }
            CloseOnError(err);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    struct stat st{};
    FileSize = (fstat(DumpFd, &st) == 0 && S_ISREG(st.st_mode)) ? static_cast<int32_t>(st.st_size)
                                                                : HEADER_SIZE;
    BlockOff = FileSize;
    Fill = 0;
    Limit = PKTCAPT_BLOCK - static_cast<size_t>(BlockOff % PKTCAPT_BLOCK);
    ContStart = ContEnd = BlockOff;
    return true;
}

_DPSTAT* DeviceStatistics() {
    _DPSTAT* s = DpDevGetStatistics(0);
    return s != nullptr ? s : DpDevGetStatistics(1);
}

void SetDefaults() {
    MaxFileSize = 10240;
    MaxPackets = 100;
    MaxRuntime = 100;
    std::strcpy(DumpFileName, "pktcapt.dmp");
    PacketCount = 0;
    Runtime.store(0, std::memory_order_relaxed);
}

void OpenStatusWin() { StatusWin = pw_open(2, 44, STATUS_ROWS, 35, "Capture Status", 0x20, 5); }

void ClearStatusRows() {
    if (StatusWin == nullptr) return;
    for (int row = 0; row < STATUS_ROWS; row++) pw_putsat(StatusWin, row, 0, BLANKS35);
}

// Rows 0 to 7 of the Capture Status window.
void StatusLabels(long fileSize, unsigned long packets) {
    PW_WIN w = StatusWin;
    if (w == nullptr) return;
    pw_printfat(w, 0, 1, "Dumpfile: %s", DumpFileName);
    pw_printfat(w, 1, 1, "Filesize: %ld", fileSize);
    pw_printfat(w, 1, 21, "Max: %ld", static_cast<long>(MaxFileSize));
    pw_printfat(w, 2, 1, "Runtime: %ld", static_cast<long>(PktCaptGetRuntime()));
    pw_printfat(w, 2, 21, "Max: %ld", static_cast<long>(MaxRuntime));
    pw_printfat(w, 3, 1, "#Packets: %lu", packets);
    pw_printfat(w, 3, 21, "Max: %lu", static_cast<unsigned long>(MaxPackets));
    pw_putsat(w, 4, 1, "Positive filters: ");
    pw_printfat(w, 5, 1, "%d start", NrOf_Filters[FILT_POS_START]);
    pw_printfat(w, 5, 13, "%d packet", NrOf_Filters[FILT_POS_PACKET]);
    pw_printfat(w, 5, 26, "%d stop", NrOf_Filters[FILT_POS_STOP]);
    pw_putsat(w, 6, 1, "Negative filters: ");
    pw_printfat(w, 7, 1, "%d start", NrOf_Filters[FILT_NEG_START]);
    pw_printfat(w, 7, 13, "%d packet", NrOf_Filters[FILT_NEG_PACKET]);
    pw_printfat(w, 7, 26, "%d stop", NrOf_Filters[FILT_NEG_STOP]);
}

// FileSize, Runtime and PacketCount in rows 1 to 3 of the Capture Status window.
void StatusCounts() {
    if (StatusWin == nullptr) return;
    pw_printfat(StatusWin, 1, 11, "%ld", static_cast<long>(FileSize));
    pw_printfat(StatusWin, 2, 10, "%ld", static_cast<long>(PktCaptGetRuntime()));
    pw_printfat(StatusWin, 3, 11, "%lu", static_cast<unsigned long>(PacketCount));
}

int16_t Start() {
    if (_DPSTAT* s = DeviceStatistics()) {
        BaseReceived = s->Packets;
        BaseMissed = s->MissedPackets;
    }
    pw_menu(8, 12, 0, 0, "Capture", CaptureMenu, PwmCaptureMenu, &CaptureMenuPos);
    // A start or stop trigger of an earlier capture does not carry over.
    FiltRestart();
    if (!DumpCreate()) return -1;
    ClearStatusRows();
    StatusLabels(FileSize, PacketCount);
    return 0;
}

void ReceiveFrame() {
    const _DPBUF* b = DpReceivePkt();
    if (DumpFd < 0 || b == nullptr) {
        SelfStop();
        return;
    }
    const int32_t len = b->Length;
    if (FileSize + len + FRAME_EXTRA > MaxFileSize || PacketCount > MaxPackets ||
        PktCaptGetRuntime() > MaxRuntime) {
        SelfStop();
        return;
    }
    if (!PutFrame(b)) {
        SelfStop();
        return;
    }
    FileSize += len + FRAME_EXTRA;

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
}

void Update() {
    if (PktCaptGetRuntime() > MaxRuntime) {
        SelfStop();
        return;
    }
    if (StatusWin != nullptr) {
        if (_DPSTAT* s = DeviceStatistics()) {
            pw_printfat(StatusWin, 8, 1, "Received packets: %ld",
                        static_cast<long>(static_cast<uint32_t>(s->Packets) - BaseReceived));
            pw_printfat(StatusWin, 9, 1, "Missed packets: %ld",
                        static_cast<long>(static_cast<uint32_t>(s->MissedPackets) - BaseMissed));
        }
        StatusCounts();
        pw_putsat(StatusWin, 2, 1, "Runtime: ");
        pw_printf(StatusWin, "%ld", static_cast<long>(PktCaptGetRuntime()));
    }
    if (ReceivedWinOpen && ReceivedWin != nullptr) {
        const uint32_t n = PacketCount < RECENT ? PacketCount : RECENT;
        const uint32_t first = PacketCount > RECENT ? PacketCount % RECENT : 0;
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
    SetDefaults();
    // A fresh window in the same place; the old one goes, so resets do not pile up windows.
    if (StatusWin != nullptr) pw_close(StatusWin);
    OpenStatusWin();
    StatusLabels(0, 0);
}

void Show() {
    ReceivedWin = pw_open(2, 1, 10, 41, "Received packets", 0x20, 1);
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

int32_t PktCaptGetRuntime() { return Runtime.load(std::memory_order_relaxed); }

int16_t PktCaptProcessEvent(uint16_t event) {
    switch (event) {
    case DPEV_INIT:
        SetDefaults();
        OpenStatusWin();
        return 0;
    case DPEV_START:
        return Start();
    case DPEV_RECEIVEPKT:
        ReceiveFrame();
        return 0;
    case DPEV_UPDATE:
        Update();
        return 0;
    case DPEV_EVERYSECOND:
        Runtime.fetch_add(1, std::memory_order_relaxed);
        return 0;
    case DPEV_STOP:
        if (DumpFd >= 0) StatusCounts();  // the window keeps the last values
        PacketCount = 0;
        Runtime.store(0, std::memory_order_relaxed);
        DumpClose();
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

int16_t PwmCaptureMenu(int16_t item) {
    // The field holds 9 digits; the text is formatted wider and cut to them.
    char text[24];
    switch (item) {
    case 0:
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(MaxFileSize));
        text[9] = 0;
        EditLine(item, 5, text, 9, "0123456789");
        MaxFileSize = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        return -2;
    case 1:
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(MaxPackets));
        text[9] = 0;
        EditLine(item, 1, text, 9, "0123456789");
        MaxPackets = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
        return -2;
    case 2:
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(MaxRuntime));
        text[9] = 0;
        EditLine(item, 1, text, 9, "0123456789");
        MaxRuntime = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        return -2;
    case 3:
        EditLine(item, 1, DumpFileName, 79, nullptr);
        return -2;
    case 4:
        pw_menu(10, 14, 0, 0, "Filters", FiltersMenu, PwmFiltersMenu, &FiltersMenuPos);
        return 4;
    default:
        return item;
    }
}
