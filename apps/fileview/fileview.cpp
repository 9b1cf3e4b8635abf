// The dump file viewer application: its "File view" menu and the frame list.
#include "apps/fileview/fileview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/DPU/dpuini.h"
#include "apps/fileview/fvexpr.h"
#include "apps/fileview/fvindex.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvjob.h"
#include "apps/fileview/fvlist.h"

_DPAPPS DpaFileView = {
    "FileView",
    FvProcessEvent,
    0,  // Status
    DPEV_SHOW | DPEV_START | DPEV_STOP | DPEV_HIDE | DPEV_RESET | DPEV_INIT |
        DPEV_END,            // EventMask
    DPEV_SHOW | DPEV_RESET,  // StartMask
    0,
    0,
    0,
    0,
    0,
    0,
    {},
    {},
};

namespace {

constexpr int kListRows = 21;
constexpr int kListCols = 78;
constexpr int kLineMax = 1000;  // the widest bottom line the list writes
constexpr const char* kListHelp =
    "The frame list: one line per frame of the file, with\n"
    "its time, addresses, type, length and a description.\n"
    "Up, Down, PgUp, PgDn, Home and End (or the mouse)\n"
    "move; Enter (or a double click) decodes the frame.\n"
    "V switches between the link and the network view,\n"
    "T between time since the start and time of day;\n"
    "G goes to a frame, / finds a text, X hexadecimal\n"
    "bytes, N and P the next and previous find; F sets a\n"
    "display filter (records, and an expression such as\n"
    "udp port 53), which the bottom line names and counts;\n"
    "S shows the TCP or UDP stream of the frame; R shows\n"
    "addresses in the network view by name where one is\n"
    "known. Names come only from DNS answers in the file\n"
    "and from /etc/hosts: the program never sends a query\n"
    "of its own (that would be the monitor's own traffic,\n"
    "and waiting for an answer could stall the screen).\n"
    "A running capture's new frames come in as they are\n"
    "written; when it goes on to the next file of its\n"
    "series, the list goes with it. Esc goes back, and\n"
    "stops a long search or filter (its progress below).";
// As long as a path the file choice gives.
constexpr int kNameLen = PW_PATH_MAX;
// The columns the file name keeps on the bottom line beside a filter's text.
constexpr int kNameRoom = 16;
// The file choice takes dump files and the capture files libpcap reads.
constexpr const char* kFileMask = "*.DMP;*.PCAP;*.PCAPNG";
// How often an open list looks for frames a running capture has added.
constexpr auto kGrowLook = std::chrono::milliseconds(200);

char DumpName[kNameLen];
char AtStart[kNameLen];  // the file the next start lists at once (-V)
int16_t FileListPosition;
int16_t MenuPosition;
const char* ShownName;
PW_WIN ListWin;    // the open list, for its bottom line
PwWaitFn Chained;  // the wait function the list runs under
// The file of a capture's series the list shows while the capture writes
// it; empty when the list shows another file.
char Following[kNameLen];
unsigned WaitTurns;
std::chrono::steady_clock::time_point NextLook;

// The file name, where the file is damaged, the display filter with its
// counts and the capture date on the bottom frame line, as wide as the list
// is now.
void WriteBottomLine(PW_WIN w)
{
    int rows = 0, cols = 0;
    pw_inner(w, &rows, &cols);
    // The whole line anew: the filter's text before may have been longer.
    std::vector<char> rule(size_t(std::max(cols, 0)) + 1, char(0xCD));
    rule.back() = 0;
    pw_putsat(w, rows, 0, rule.data());
    const int dateCol = cols - 17;
    // The filter's text, a blank either side, ends one column before the date.
    char filter[kLineMax + 1];
    const int room = std::min(dateCol - 3 - kNameRoom, kLineMax - 2);
    int nameEnd = dateCol;
    // A damaged file says so first: what follows the damage is not listed.
    int n =
        std::snprintf(filter + 1, sizeof filter - 2, "%.*s", std::max(0, room), FvIndexDamage());
    if (n > 0 && n + 2 < room)
        n += std::snprintf(filter + 1 + n, sizeof filter - 2 - size_t(n), "  ");
    // A job's progress stands in the filter's place while it runs.
    if (FvJobText()[0] && n + 2 < room)
        n += std::snprintf(filter + 1 + n, sizeof filter - 2 - size_t(n), "%.*s", room - n,
                           FvJobText());
    else if (n + 2 < room)
        n += FvListFilterText(filter + 1 + n, int(sizeof filter) - 2 - n, room - n);
    while (n > 0 && filter[n] == ' ') filter[n--] = 0;
    if (n > 0) {
        filter[0] = ' ';
        filter[n + 1] = ' ';
        filter[n + 2] = 0;
        nameEnd = std::max(0, dateCol - 1 - (n + 2));
        pw_putsat(w, rows, nameEnd, filter);
    }
    char line[kLineMax + 1];
    char dir[PATH_MAX];
    const bool bare = !std::strchr(ShownName, '/') && !std::strchr(ShownName, ':');
    if (bare && getcwd(dir, sizeof dir))
        std::snprintf(line, sizeof line, "%s%s%s", dir,
                      dir[0] && dir[std::strlen(dir) - 1] == '/' ? "" : "/", ShownName);
    else
        std::snprintf(line, sizeof line, "%s", ShownName);
    // The name ends where the filter's text or the date begins; one too long
    // for that keeps its end, the file's own name, after "...".
    nameEnd = std::clamp(nameEnd, 0, kLineMax);
    const int nameLen = int(std::strlen(line));
    if (nameLen > nameEnd && nameEnd > 3) {
        std::memmove(line + 3, line + nameLen - (nameEnd - 3), size_t(nameEnd - 3));
        std::memcpy(line, "...", 3);
    }
    line[nameEnd] = 0;
    pw_putsat(w, rows, 0, line);
    pw_putsat(w, rows, dateCol, FvIndexDate());
    ListWin = w;
}

// Whether a and b name the same file, by name or as the file system has it.
bool SameFile(const char* a, const char* b)
{
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa {
    }, sb{};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The capture writing the listed file has gone on to the next of its series
// (rotation may delete the one listed): the list goes on to that file, in
// the same view and with the same display filter. True when it did; false
// while the next file is not there yet.
bool FollowSeries()
{
    const char* next = DpuDumpWriting();
    struct stat st {};
    if (stat(next, &st) != 0) return false;
    char err[256] = "";
    if (FvIndexOpen(next, err, sizeof err) != 0) {
        // Not readable yet (no header written): the file listed until then.
        FvIndexOpen(DumpName, err, sizeof err);
        FvListReopen();
        return false;
    }
    std::snprintf(DumpName, sizeof DumpName, "%s", next);
    std::snprintf(Following, sizeof Following, "%s", next);
    ShownName = DumpName;
    FvListReopen();
    return true;
}

// Runs the turn the list was opened under, and every 200 ms indexes what a
// running capture has added; a non-zero result makes the list count again.
int16_t ListWait()
{
    const int16_t r = Chained ? Chained() : 0;
    // The clock is read on every 16th turn only: turns come at capture rate.
    // While a job runs, the index and the list stay as the job found them.
    if (++WaitTurns % 16 != 0 || DpJobRunning()) return r;
    const auto now = std::chrono::steady_clock::now();
    if (now < NextLook) return r;
    NextLook = now + kGrowLook;
    if (Following[0] && std::strcmp(DpuDumpWriting(), Following) != 0 && FollowSeries()) {
        if (ListWin) WriteBottomLine(ListWin);
        return 1;
    }
    if (!FvListGrow()) return r;
    // The filter's counts go on with the file; a file begun anew by another
    // capture has a date of its own.
    if (ListWin) WriteBottomLine(ListWin);
    return 1;
}

int ListCols(PW_WIN w)
{
    int cols = 0;
    pw_inner(w, nullptr, &cols);
    return cols;
}

int32_t ListCallback(PW_WIN w, int16_t op, int32_t index, int key)
{
    switch (op) {
        case PWS_OPEN:
            // Also after a resize: the frame lines as wide as the list is now.
            FvListHeads(w, ListCols(w));
            WriteBottomLine(w);
            FvJobList(w, WriteBottomLine);
            pw_helptext(w, kListHelp);
            return index;
        case PWS_COUNT:
            return FvListCount();
        case PWS_DRAW:
            FvListDraw(w, index);
            return index;
        case PWS_ENTER:
            FvListEnter(index);
            return index;
        case PWS_KEY: {
            const int32_t r = FvListKey(w, key, index);
            if (r != PWL_NOTMINE) {
                // A key that changed the view may have changed the heads too.
                FvListHeads(w, ListCols(w));
                WriteBottomLine(w);
            }
            return r;
        }
        default:
            return index;
    }
}

// Indexing the file being opened, a slice at a time.
class OpenJob final : public DpJob {
public:
    bool Step(DpDeadline& deadline) override { return FvIndexMore(deadline); }
    int Percent() const override { return FvIndexPercent(); }
};

int16_t ViewFile(const char* name)
{
    char err[256] = "";
    const int16_t r = FvIndexBegin(name, err, sizeof err);
    if (r != 0) {
        pw_error("Can't open data file '%s': %s", name, err);
        return r;
    }
    // Stopped, the menu the file was chosen from stands again.
    OpenJob job;
    if (!FvJobRun(job, "Opening")) {
        FvIndexClose();
        return 0;
    }
    FvListOpen(kListCols);
    ShownName = name;
    // The file a capture writes now is followed through its series.
    if (SameFile(name, DpuDumpWriting()))
        std::snprintf(Following, sizeof Following, "%s", DpuDumpWriting());
    else
        Following[0] = 0;
    // Frames past the damage are not listed: said whole once, then on the
    // list's bottom line.
    if (FvIndexDamage()[0]) pw_warning("%s: %s", name, FvIndexDamage());
    int32_t current = 0;
    Chained = pwl_kbwait(ListWait);
    NextLook = std::chrono::steady_clock::now() + kGrowLook;
    pw_list(2, 1, kListRows, kListCols, "Frame", ListCallback, &current);
    pwl_kbwait(Chained);
    Chained = nullptr;
    ListWin = nullptr;
    FvJobList(nullptr, nullptr);
    Following[0] = 0;
    FvListClose();
    FvIndexClose();
    return 0;
}

int16_t MenuHandler(int16_t item)
{
    if (item == 0) {
        ViewFile(DumpName);
    } else if (item == 1) {
        // A file chosen is listed at once, and the menu then stands on
        // "View", which lists it again.
        if (pw_getfile("Dumpfile", kFileMask, DumpName, &FileListPosition, kNameLen) == 13) {
            ViewFile(DumpName);
            return 0;
        }
    }
    return item;
}

int16_t Start()
{
    if (DpuIniInit("DP.INI") != 0) {
        pw_error("Can't open init file DP.INI");
        return 1;
    }
    // "View" lists the file the capture writes (-w, a series' current file),
    // or the one the command line names, which is listed at once.
    std::snprintf(DumpName, sizeof DumpName, "%s", DpuDumpWriting());
    if (AtStart[0]) {
        std::snprintf(DumpName, sizeof DumpName, "%s", AtStart);
        AtStart[0] = 0;
        ViewFile(DumpName);
    }
    static const char* const items[] = {"View", "Dumpfile", nullptr};
    pw_menu(10, 14, 0, 0, "File view", items, MenuHandler, &MenuPosition);
    const int16_t self = DpAppsGetApps("FileView");
    if (self >= 0) DpAppsEvent(self, DPEV_STOP);
    return 0;
}

}  // namespace

bool FvCheckFile(const char* name, const char* expr, std::string& why)
{
    if (std::strlen(name) >= size_t(kNameLen)) {
        why = std::string("file name longer than ") + std::to_string(kNameLen - 1) +
              " characters: " + name;
        return false;
    }
    if (std::strlen(expr) > size_t(FV_EXPR_MAX)) {
        why = "display filter longer than " + std::to_string(FV_EXPR_MAX) + " characters";
        return false;
    }
    char err[FV_EXPR_ERRLEN] = "";
    if (FvIndexOpen(name, err, sizeof err) != 0) {
        why = std::string("can't open '") + name + "': " + err;
        return false;
    }
    const int linktype = FvIndexLinkType();
    FvIndexClose();
    if (!FvExprCheck(expr, linktype, err, sizeof err)) {
        why = std::string("display filter '") + expr + "': " + err;
        return false;
    }
    return true;
}

void FvViewAtStart(const char* name, const char* expr)
{
    std::snprintf(AtStart, sizeof AtStart, "%s", name);
    FvListSetExpression(expr);
}

int16_t FvProcessEvent(uint16_t event)
{
    return event == DPEV_START ? Start() : 0;
}
