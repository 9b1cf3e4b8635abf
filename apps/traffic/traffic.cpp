// Traffic application: counts every frame it is given, rolls its counts once
// a second and draws the chosen view; the tick thread only counts seconds.
#include "apps/traffic/traffic.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpclock.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpinfo.h"
#include "NPD/DP/dpkey.h"
#include "NPD/DPU/dpuini.h"
#include "apps/traffic/ipfix.h"
#include "apps/traffic/ipfixexp.h"
#include "apps/traffic/trclass.h"
#include "apps/traffic/trexport.h"
#include "apps/traffic/trgraph.h"
#include "apps/traffic/trproc.h"
#include "apps/traffic/trstats.h"
#include "apps/traffic/trview.h"
#include "log/err.h"
#include "platform/dos/files.h"
#include "platform/privs/privs.h"
#include "platform/pw/pw.h"
#include "platform/sockowner/sockowner.h"

_DPAPPS DpaTraffic = {
    "Traffic",
    TrafficProcessEvent,
    0,                                 // Status
    uint16_t(DPEV_ALL & ~DPEV_TIMER),  // EventMask
    DPEV_START,                        // StartMask: the window opens on Show
    0,
    0,  // TimerMask, TimerValue
    0,
    0,
    0,
    0,
    {},  // no pre-filter: every frame counts
    {},
};

namespace {

// The settings of section [Traffic] as read at initialisation.
struct TrSettings {
    int refresh;                                      // seconds between two drawings
    int protocols, macHosts, ipHosts, conversations;  // table rows
    char exportFile[256];                             // default name of the export
    // Bars of block characters, or of '#' and '_'; AUTO: blocks where the
    // screen shows them as themselves (a half block has no ASCII form).
    enum Graph { AUTO, BLOCKS, ASCII } graph;
    IpfixSettings ipfix;  // flow export to a collector
    int processes;        // 1: keep the capabilities that name other users' processes
};

// The window at 80x25: screen rows 2 to 22 and columns 1 to 78 inside its
// frame, so that it reaches the layout's bottom and right edges (and grows
// with a larger terminal).
constexpr int kRow = 2, kCol = 1, kRows = 21, kCols = 78;
constexpr int kColour = 3;
constexpr uint32_t kShortestSecondMs = 500;  // a shorter first second joins the next
constexpr int kAxis = 7;                     // graph labels left of the bars
constexpr int kMaxWidth = 512;
// The Processes view's tables: 5-tuples, owners, sockets held, processes.
constexpr int kProcFlows = 32768, kProcOwners = 1024, kSockets = 32768, kSockProcs = 4096;

TrSettings Settings{1, 256, 256, 1024, 2048, "traffic.tsv", TrSettings::AUTO, {}, 0};
// --ipfix, which counts before the section's IPFIX.
char IpfixTarget[sizeof IpfixSettings::target];

std::atomic<uint32_t> TickSeconds{0};  // counted by the tick thread
uint32_t SeenSeconds = 0;
uint32_t LastRollMs = 0;
int SinceDraw = 0;
bool DrawDue = false;
bool Ready = false;  // the tables have their room

PW_WIN Win = nullptr;
int Rows = kRows, Cols = kCols;  // the window's inner size at the last drawing
TrViewId View = TRV_LOAD;
TrViewId Talkers = TRV_IPHOSTS;  // the Talkers view last chosen
TrSort Sort = TRS_ALL;
int Top[TRV_COUNT];  // first row shown, per view
int RowsShown = 0;   // rows of the current view at its last drawing
uint32_t MissedBase[TR_DEVICES];
bool Live[TR_DEVICES];  // the device captures live: its frames may be this host's sockets'

// Which devices capture live, as their drivers say (a file replayed is no
// traffic of this host's sockets).
void FindLive()
{
    for (int d = 0; d < TR_DEVICES; ++d) {
        const char* source = nullptr;
        Live[d] = d < DpDevGetCount() &&
                  DpDevGetState(static_cast<int16_t>(d), &source, nullptr) != DPDEV_NONE &&
                  source != nullptr && std::strncmp(source, "live:", 5) == 0;
    }
}

uint32_t Missed(int dev)
{
    const _DPSTAT* s = DpDevGetStatistics(static_cast<int16_t>(dev));
    return s != nullptr ? static_cast<uint32_t>(s->MissedPackets) : 0;
}

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Section [Traffic]: the dispatcher reads the event masks; these are ours.
// A value the section cannot take is refused with its place named: false.
bool ReadSettings()
{
    FILE* f = std::fopen(ConfigFile, "r");
    if (f == nullptr) return true;
    bool ok = true;
    if (FFindSection(f, "Traffic") > 0) {
        char v[256];
        FSetting s;
        auto number = [&](const char* key, int* out, int lo, int hi) {
            long long n = 0;
            if (FGetNumber(f, key, 10, lo, hi, &n, &s) == FERR_VALUE) {
                ErrSetting(ERR_MOD_TRAFFIC, "Traffic", key, s, "%d to %d", lo, hi);
                ok = false;
                return;
            }
            if (s.line > 0) *out = static_cast<int>(n);
        };
        number("REFRESH", &Settings.refresh, 1, 3600);
        number("PROTOCOLS", &Settings.protocols, TR_MINROWS, TR_MAXROWS);
        number("MACHOSTS", &Settings.macHosts, TR_MINROWS, TR_MAXROWS);
        number("IPHOSTS", &Settings.ipHosts, TR_MINROWS, TR_MAXROWS);
        number("CONVERSATIONS", &Settings.conversations, TR_MINROWS, TR_MAXROWS);
        number("PROCESSES", &Settings.processes, 0, 1);
        if (FGetText(f, "EXPORTFILE", v, sizeof Settings.exportFile, 1, &s) == FERR_VALUE) {
            ErrSetting(ERR_MOD_TRAFFIC, "Traffic", "EXPORTFILE", s,
                       "a file name of at most %d characters", int(sizeof Settings.exportFile) - 1);
            ok = false;
        } else if (s.line > 0 && v[0] != 0) {
            std::snprintf(Settings.exportFile, sizeof Settings.exportFile, "%s", v);
        }
        IpfixSettings& x = Settings.ipfix;
        if (FGetText(f, "IPFIX", v, sizeof x.target, 1, &s) == FERR_VALUE) {
            ErrSetting(ERR_MOD_TRAFFIC, "Traffic", "IPFIX", s,
                       "HOST[:PORT] of at most %d characters", int(sizeof x.target) - 1);
            ok = false;
        } else if (s.line > 0 && v[0] != 0) {
            char host[sizeof x.target];
            uint16_t port = 0;
            if (!IpfixParseTarget(v, host, sizeof host, &port)) {
                ErrSetting(ERR_MOD_TRAFFIC, "Traffic", "IPFIX", s,
                           "HOST[:PORT], a port of 1 to 65535");
                ok = false;
            } else {
                std::snprintf(x.target, sizeof x.target, "%s", v);
            }
        }
        number("IPFIXFLOWS", &x.flows, 16, 1 << 22);
        number("IPFIXIDLE", &x.idleSeconds, 1, 86400);
        number("IPFIXACTIVE", &x.activeSeconds, 1, 86400);
        number("IPFIXMTU", &x.mtu, IPFIX_MINMESSAGE, 65507);
        number("IPFIXTEMPLATESECONDS", &x.templateSeconds, 1, 86400);
        number("IPFIXTEMPLATEMESSAGES", &x.templateMessages, 1, 1000000);
        if (FGetVar(f, "GRAPH", v, sizeof v, 0) > 0) {
            if (std::strcmp(v, "ASCII") == 0)
                Settings.graph = TrSettings::ASCII;
            else if (std::strcmp(v, "BLOCKS") == 0)
                Settings.graph = TrSettings::BLOCKS;
            else if (std::strcmp(v, "AUTO") == 0)
                Settings.graph = TrSettings::AUTO;
            else
                ErrError(ERR_MOD_TRAFFIC, ERR_WARNING,
                         "[Traffic] GRAPH: '%s' is none of AUTO, BLOCKS and ASCII", v);
        }
    }
    std::fclose(f);
    return ok;
}

// Ports named in the definition file count as well known.
void LoadNames()
{
    TrClassClearWellKnown();
    if (DpuIniInit("DP.INI") != 0) {
        ErrError(ERR_MOD_TRAFFIC, ERR_MESSAGE, "DP.INI not found: types and ports show as numbers");
        return;
    }
    TrViewNames();
    const int16_t id = DpuIniFindId("TCPPORT");
    if (id < 0 || fieldinfo[id].KeyLen != 2) return;
    for (const _DPUDEF* d = fieldinfo[id].pDefs; d != nullptr; d = d->pNext)
        TrClassSetWellKnown(static_cast<uint16_t>(d->Key[0] << 8 | d->Key[1]));
}

// The Info window's line on what the drop of privileges kept for the Processes view.
void PrivilegesLine(char* out, int size)
{
    const char* kept = "Kept CAP_SYS_PTRACE, CAP_DAC_READ_SEARCH";
    std::snprintf(out, static_cast<size_t>(size), "%s", PrivsProcessReading() ? kept : "");
}

int16_t Init()
{
    if (!ReadSettings()) return -1;
    LoadNames();
    TrSizes z;
    z.protocols = Settings.protocols;
    z.macHosts = Settings.macHosts;
    z.ipHosts = Settings.ipHosts;
    z.conversations = Settings.conversations;
    int most = z.protocols;
    for (int n : {z.macHosts, z.ipHosts, z.conversations, kProcOwners + 8})
        most = n > most ? n : most;
    Ready = TrStatsInit(z) && TrViewInit(most) && TrProcInit(kProcFlows, kProcOwners) &&
            SoInit(kSockets, kSockProcs);
    if (!Ready) {
        ErrError(ERR_MOD_TRAFFIC, ERR_CRITICAL, "Not enough memory for the traffic tables");
        TrStatsEnd();
        TrViewEnd();
        TrProcEnd();
        SoEnd();
        return -1;
    }
    // Read before the drop of privileges, which keeps these two or none.
    PrivsKeepProcessReading(Settings.processes == 1);
    DpInfoAddLine(PrivilegesLine);
    if (IpfixTarget[0] != 0)
        std::snprintf(Settings.ipfix.target, sizeof Settings.ipfix.target, "%s", IpfixTarget);
    if (!IpfixInit(Settings.ipfix)) {
        TrStatsEnd();
        TrViewEnd();
        TrProcEnd();
        SoEnd();
        Ready = false;
        return -1;
    }
    for (uint32_t& m : MissedBase) m = 0;
    FindLive();
    return 0;
}

// ---- Drawing ---------------------------------------------------------------

// A line of exactly width characters: text cut or padded with blanks.
void PutLine(int row, const char* text, int width)
{
    char line[kMaxWidth + 1];
    std::snprintf(line, sizeof line, "%-*.*s", width, width, text);
    pw_putsat(Win, row, 0, line);
}

// The cells of one row at their columns, as wide as the columns say.
void FormatRow(const TrColumn* cols, int n, const char (*cells)[TR_CELL], char* line, int width)
{
    int at = 0;
    line[0] = 0;
    for (int c = 0; c < n && at < width && at < kMaxWidth; ++c) {
        const int w = cols[c].width;
        const int wrote = std::snprintf(line + at, static_cast<size_t>(kMaxWidth + 1 - at),
                                        cols[c].right ? "%*.*s" : "%-*.*s", w, w, cells[c]);
        at = wrote < kMaxWidth + 1 - at ? at + wrote : kMaxWidth;
        if (c + 1 < n && at < kMaxWidth) line[at++] = ' ', line[at] = 0;
    }
}

void DrawTitle()
{
    char t[kMaxWidth + 1];
    const char* sort =
        View >= TRV_MACHOSTS ? (Sort == TRS_LAST ? ", by last second" : ", by all") : "";
    std::snprintf(t, sizeof t, " Traffic: %s%s ", TrViewName(View), sort);
    char line[kMaxWidth + 1];
    std::memset(line, 0xCD, Cols);
    line[Cols] = 0;
    int len = static_cast<int>(std::strlen(t));
    if (len > Cols) len = Cols;
    std::memcpy(line + (Cols - len) / 2, t, static_cast<size_t>(len));
    pw_putsat(Win, -1, 0, line);
}

void DrawGraph(int first, int last)
{
    const TrStats& s = TrStatsGet();
    const int rows = last - first;  // bar rows; the axis line below them
    if (rows < 2) return;
    const int width = Cols - kAxis;
    static char bars[200][kMaxWidth + 1];
    const int barRows = rows - 1;
    uint64_t bits[TR_HISTORY];
    for (int i = 0; i < TR_HISTORY; ++i) bits[i] = s.history[i] * 8;
    const uint64_t top = TrGraph(bits, TR_HISTORY, s.histCount, s.histNext, width, barRows,
                                 Settings.graph == TrSettings::ASCII ||
                                     (Settings.graph == TrSettings::AUTO && !pw_unicode()),
                                 &bars[0][0], kMaxWidth + 1);
    const int shown = s.histCount < width ? s.histCount : width;
    char label[16], line[2 * kMaxWidth];
    TrShortNumber(top, label, sizeof label);
    for (int r = 0; r < barRows; ++r) {
        const char* l = r == 0 ? label : r == barRows - 1 ? "0" : "";
        std::snprintf(line, sizeof line, "%*s \xB3%.*s", kAxis - 2, l, width, bars[r]);
        PutLine(first + r, line, Cols);
    }
    std::snprintf(line, sizeof line, "%*s \xC0 bits/s of the last %d s, all devices", kAxis - 2, "",
                  shown);
    const int len = static_cast<int>(std::strlen(line));
    if (len + 4 <= Cols)
        std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%*s", Cols - len, "now");
    PutLine(first + barRows, line, Cols);
}

void Draw()
{
    DrawDue = false;
    SinceDraw = 0;
    if (Win == nullptr) return;
    // The kit may have grown the window with the terminal.
    pw_inner(Win, &Rows, &Cols);
    Rows = Clamp(Rows, 4, 200);
    Cols = Clamp(Cols, 40, kMaxWidth);
    TrViewSetWidth(Cols);
    for (int d = 0; d < DpDevGetCount() && d < TR_DEVICES; ++d)
        TrViewSetDevice(d, DpDevGetName(static_cast<int16_t>(d)), Missed(d) - MissedBase[d]);
    const int rows = TrViewPrepare(View, Sort);
    RowsShown = rows;
    DrawTitle();
    const TrColumn* cols = nullptr;
    const int n = TrViewColumns(View, &cols);
    char line[kMaxWidth + 1];
    char titles[TR_MAXCOLS][TR_CELL] = {};
    for (int c = 0; c < n; ++c) std::snprintf(titles[c], TR_CELL, "%s", cols[c].title);
    FormatRow(cols, n, titles, line, Cols);
    PutLine(0, line, Cols);
    // The Load view's rows sit above its graph; the tables page.
    const int room = View == TRV_LOAD ? rows : Rows - 1;
    int& top = Top[View];
    top = Clamp(top, 0, rows > room ? rows - room : 0);
    TrCells cells;
    int r = 0;
    for (; r < room && top + r < rows; ++r) {
        TrViewRow(top + r, &cells);
        FormatRow(cols, n, cells.c, line, Cols);
        PutLine(1 + r, line, Cols);
    }
    if (View == TRV_LOAD) {
        char ipfix[kMaxWidth + 1];
        IpfixStatus(ipfix, sizeof ipfix);
        if (ipfix[0] != 0 && 2 + r < Rows) {
            PutLine(1 + r, "", Cols);
            PutLine(2 + r, ipfix, Cols);
            r += 2;
        }
        PutLine(1 + r, "", Cols);
        DrawGraph(2 + r, Rows);
        return;
    }
    for (; r < room; ++r) PutLine(1 + r, "", Cols);
}

constexpr const char* kHelp =
    "Traffic: what the devices carry, counted as it comes.\n"
    "Views: L the load of each device with its history,\n"
    "P the protocols (types, IP protocols, applications,\n"
    "ports), T the talkers (pressed again: the next of\n"
    "by MAC, by IP and conversations); M, I and C choose\n"
    "one of them. W the processes of this host: PID,\n"
    "user, command, frames and bytes out and in, with\n"
    "rows for what no local socket owns and for other\n"
    "hosts' traffic, which add up to the load. S sorts\n"
    "by the last second or by all counted; Up, Down,\n"
    "PgUp, PgDn, Home and End scroll;\n"
    "E writes the table shown to a tab-separated file.\n"
    "Tab gives the keys to the next application; Esc the\n"
    "control menu (Hide, Reset, Stop, Start).";

void Show()
{
    if (Win != nullptr) return;
    Win = pw_open(kRow, kCol, kRows, kCols, "Traffic", PWF_UNDERMENUS, kColour);
    if (Win == nullptr) return;
    pw_keyinfo(Win, "L=Load P=Protocols T=Talkers W=Processes E=Export", "Tab=Next app");
    pw_helptext(Win, kHelp);
    Draw();
}

void Hide()
{
    if (Win != nullptr) pw_close(Win);
    Win = nullptr;
}

// ---- Seconds -----------------------------------------------------------------

// Called by the main flow when the tick thread has counted a second: the
// counts of the second that ended become the last second's.
void Second()
{
    SeenSeconds = TickSeconds.load(std::memory_order_relaxed);
    const uint32_t now = clock_ms();
    const uint32_t ms = now - LastRollMs;
    if (ms < kShortestSecondMs) return;
    LastRollMs = now;
    TrStatsRoll(ms);
    TrProcRoll();
    IpfixSend(true);
    if (++SinceDraw >= Settings.refresh) {
        // A drawing still due from the last second means no free turn came
        // for a whole second: draw now rather than never.
        if (DrawDue) Draw();
        DrawDue = true;
    }
}

void Restart()
{
    SeenSeconds = TickSeconds.load(std::memory_order_relaxed);
    LastRollMs = clock_ms();
}

void Reset()
{
    TrStatsClear();
    TrProcClear();
    for (int d = 0; d < TR_DEVICES; ++d) MissedBase[d] = Missed(d);
    for (int& t : Top) t = 0;
    Restart();
    Draw();
}

// ---- Keys and export ---------------------------------------------------------

void Export()
{
    char name[256];
    std::snprintf(name, sizeof name, "%s", Settings.exportFile);
    PW_WIN w = pw_open(10, 12, 1, 52, "Export to file", 0, 1);
    if (w == nullptr) return;
    pw_shade(w);
    const int key = pw_input(w, 0, 1, "", 0, 1, 50, name, 79, nullptr, 7);
    pw_close(w);
    if (key != PWK_ENTER || name[0] == 0) return;
    std::snprintf(Settings.exportFile, sizeof Settings.exportFile, "%s", name);
    // Drawn and written from the same rows, with no frame counted between.
    Draw();
    int rows = 0;
    const int err = TrExport(name, View, RowsShown, &rows);
    if (err != 0) {
        const char* why = DosFileError(err);
        ErrError(ERR_MOD_TRAFFIC, ERR_CRITICAL, "Can't write export file %s: %s", name, why);
        pw_error("Can't write export file %s: %s", name, why);
        return;
    }
    char msg[kMaxWidth + 1];
    std::snprintf(msg, sizeof msg, " %d rows written to %s ", rows, name);
    pw_putsat(Win, Rows, 2, msg);
}

void Key(int key)
{
    const int page = Rows - 2;
    int& top = Top[View];
    switch (key >= 'a' && key <= 'z' ? key - 32 : key) {
        case 'L':
            View = TRV_LOAD;
            break;
        case 'P':
            View = TRV_PROTOCOLS;
            break;
        case 'T':  // to the Talkers view last seen, then on to the next of the three
            if (View < TRV_MACHOSTS || View > TRV_CONVERSATIONS)
                View = Talkers;
            else
                View = View == TRV_CONVERSATIONS ? TRV_MACHOSTS : static_cast<TrViewId>(View + 1);
            break;
        case 'M':
            View = Talkers = TRV_MACHOSTS;
            break;
        case 'I':
            View = Talkers = TRV_IPHOSTS;
            break;
        case 'C':
            View = Talkers = TRV_CONVERSATIONS;
            break;
        case 'W':
            View = TRV_PROCESSES;
            break;
        case 'S':
            Sort = Sort == TRS_ALL ? TRS_LAST : TRS_ALL;
            break;
        case PWK_UP:
            --top;
            break;
        case PWK_DOWN:
            ++top;
            break;
        case PWK_PGUP:
            top -= page;
            break;
        case PWK_PGDN:
            top += page;
            break;
        case PWK_HOME:
            top = 0;
            break;
        case PWK_END:
            top = RowsShown;
            break;
        case 'E':
            if (Win != nullptr) Export();
            return;
        default:
            return;
    }
    if (View >= TRV_MACHOSTS && View <= TRV_CONVERSATIONS) Talkers = View;
    Draw();
}

}  // namespace

bool TrafficSetIpfix(const char* target)
{
    char host[sizeof IpfixTarget];
    uint16_t port = 0;
    if (std::strlen(target) >= sizeof IpfixTarget ||
        !IpfixParseTarget(target, host, sizeof host, &port))
        return false;
    std::snprintf(IpfixTarget, sizeof IpfixTarget, "%s", target);
    return true;
}

int TrafficProtocolRoom()
{
    return Settings.protocols;
}

void TrafficProtocolTotals(TrafficProtocolFn fn, void* ctx)
{
    if (!Ready) return;
    struct To {
        TrafficProtocolFn fn;
        void* ctx;
    } to{fn, ctx};
    TrStatsProtocolTotals(
        [](const TrKey* key, const TrCounts& c, void* p) {
            const To& t = *static_cast<const To*>(p);
            char name[3 * TR_CELL];
            if (key != nullptr) TrViewProtoName(*key, name, sizeof name);
            t.fn(key != nullptr ? name : "other", c.frames, c.bytes, t.ctx);
        },
        &to);
}

int16_t TrafficProcessEvent(uint16_t event)
{
    switch (event) {
        case DPEV_RECEIVEPKT: {
            // A second can end with no free turn for DPEV_UPDATE in sight.
            if (TickSeconds.load(std::memory_order_relaxed) != SeenSeconds) [[unlikely]]
                Second();
            if (!Ready) return 0;
            const _DPBUF* b = DpReceivePkt();
            if (b == nullptr) return 0;
            ProtoPath p;
            TrStatsCount(b->Device, b->pData, b->Length, &p);
            TrProcFrame(b->pData, b->Length, p, Live[b->Device & (TR_DEVICES - 1)]);
            IpfixFrame(b->Device, b->pData, b->Length, p, b->Time, b->Stamp);
            return 0;
        }
        case DPEV_EVERYSECOND:  // tick thread: count, nothing else
            TickSeconds.fetch_add(1, std::memory_order_relaxed);
            return 0;
        case DPEV_UPDATE:
            if (TickSeconds.load(std::memory_order_relaxed) != SeenSeconds) Second();
            IpfixSend(false);
            // The owners of new 5-tuples, asked in free time only.
            if (TrProcWork(clock_ms()) && View == TRV_PROCESSES && Win != nullptr) DrawDue = true;
            if (DrawDue) Draw();
            return 0;
        case DPEV_INIT:
            return Init();
        case DPEV_END:
            IpfixEnd();
            Hide();
            TrStatsEnd();
            TrViewEnd();
            TrProcEnd();
            SoEnd();
            DpInfoAddLine(nullptr);  // the lines are the ending program's
            Ready = false;
            return 0;
        case DPEV_START:
            FindLive();
            Restart();
            return 0;
        case DPEV_STOP:
            Draw();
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
        case DPEV_KEY:
            Key(DpGetKey());
            return 0;
        default:
            return 0;
    }
}
