// The dump file viewer application: its "File view" menu and the frame list.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/DPU/dpufile.h"
#include "NPD/DPU/dpuini.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"

_DPAPPS DpaFileView = {
    "FileView", FvProcessEvent,
    0,       // Status
    0x00DF,  // EventMask: SHOW, START, STOP, HIDE, RESET, INIT, END
    0x0011,  // StartMask: SHOW, RESET
    0, 0, 0, 0, 0,
    0, {}, {},
};

namespace {

constexpr int kMaxFrames = 1000;
constexpr int kListRows = 21;
constexpr int kListCols = 78;
constexpr int kNameLen = 80;
constexpr const char* kDefaultName = "pktcapt.dmp";

char DumpName[kNameLen];
int16_t FileListPosition;
int16_t MenuPosition;
uint32_t FrameOffsets[kMaxFrames];
int16_t FrameCount;
char CaptureDate[DPU_DATELEN];
_DPBUF FrameRecord;
uint8_t FrameData[FV_FRAMESIZE];
const char* ShownName;

// Reads frame index into FrameRecord and FrameData. A frame that cannot be
// reached reads as empty.
void ReadFrame(int16_t index)
{
    FrameRecord = _DPBUF{};
    FrameRecord.pData = FrameData;
    if (index < 0 || index >= FrameCount || DpuDumpSeek(FrameOffsets[index]) != 0) return;
    // Sets pData and cuts the frame to the buffer.
    DpuDumpReadFrame(&FrameRecord, FrameData, FV_FRAMESIZE);
}

void WriteBottomLine(PW_WIN w)
{
    char line[kListCols + 1];
    char dir[PATH_MAX];
    const bool bare = !std::strchr(ShownName, '/') && !std::strchr(ShownName, ':');
    if (bare && getcwd(dir, sizeof dir))
        std::snprintf(line, sizeof line, "%s%s%s", dir,
                      dir[0] && dir[std::strlen(dir) - 1] == '/' ? "" : "/", ShownName);
    else
        std::snprintf(line, sizeof line, "%s", ShownName);
    // The name ends where the date begins.
    line[kListCols - 17] = 0;
    pw_putsat(w, kListRows, 0, line);
    char date[DPU_DATELEN + 1] = {};
    std::memcpy(date, CaptureDate, DPU_DATELEN);
    pw_putsat(w, kListRows, kListCols - 17, date);
}

int16_t ListCallback(PW_WIN w, int16_t op, int16_t index)
{
    switch (op) {
    case PWS_OPEN: {
        // The heads take the whole top line: the list's title would run into them.
        char line[kListCols + 1];
        std::memset(line, 0xCD, kListCols);
        line[kListCols] = 0;
        pw_putsat(w, -1, 0, line);
        pw_putsat(w, -1, 16, "\xE6S");
        pw_putsat(w, -1, 19, "Source");
        pw_putsat(w, -1, 33, "Dest");
        pw_putsat(w, -1, 47, "Type");
        pw_putsat(w, -1, 56, "Len");
        pw_putsat(w, -1, 60, "Info");
        WriteBottomLine(w);
        return index;
    }
    case PWS_COUNT:
        return FrameCount;
    case PWS_DRAW:
        ReadFrame(index);
        pw_printf(w, "%05d ", index + 1);
        FvPrintSummary(w, &FrameRecord, index);
        FvPrintInfo(w, &FrameRecord);
        return index;
    case PWS_ENTER:
        ReadFrame(index);
        FvShowDetail(&FrameRecord);
        return index;
    default:
        return index;
    }
}

int16_t ViewFile(const char* name)
{
    int16_t r = DpuDumpInit(name, DPU_READ);
    if (r != 0) return r;
    pw_waiton();
    std::memset(CaptureDate, 0, sizeof CaptureDate);
    FrameCount = int16_t(DpuDumpCount(FrameOffsets, kMaxFrames, CaptureDate));
    pw_waitoff();
    ShownName = name;
    int16_t current = 0;
    pw_select(2, 1, kListRows, kListCols, "Frame", ListCallback, &current);
    DpuDumpEnd();
    return 0;
}

int16_t MenuHandler(int16_t item)
{
    if (item == 0) {
        if (ViewFile(DumpName) != 0) pw_error("Can't open data file '%s'", DumpName);
    } else if (item == 1) {
        DpuGetFile("Dumpfile", "*.DMP", DumpName, &FileListPosition, kNameLen);
    }
    return item;
}

int16_t Start()
{
    if (DpuIniInit("DP.INI") != 0) {
        pw_error("Can't open init file DP.INI");
        return 1;
    }
    std::snprintf(DumpName, sizeof DumpName, "%s", kDefaultName);
    static const char* const items[] = {"View", "Dumpfile", nullptr};
    pw_menu(10, 14, 0, 0, "File view", items, MenuHandler, &MenuPosition);
    const int16_t self = DpAppsGetApps("FileView");
    if (self >= 0) DpAppsEvent(self, DPEV_STOP);
    return 0;
}

}  // namespace

int16_t FvProcessEvent(uint16_t event)
{
    return event == DPEV_START ? Start() : 0;
}
