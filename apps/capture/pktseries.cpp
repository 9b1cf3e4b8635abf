// Capture application PktCapt: the dump file it writes, or the numbered
// series of files ("pktcapt-00001.dmp", ...) it goes on in where one is full,
// holds its frames or has run its seconds, of a ring only the last ones kept.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "NPD/DPU/dpudump.h"
#include "apps/capture/pktcapt.h"
#include "apps/capture/pktcapt_write.h"
#include "apps/capture/pktcaptint.h"

namespace {

// The series' settings that init and reset restore, and the file being
// written.
struct Series {
    // The command line's -w, -C (0: the section's size), -W and -G.
    char defaultName[sizeof PktCaptLimits::DumpFileName] = "pktcapt.dmp";
    int32_t maxFileSize = 0;
    uint32_t files = 1, secondsPerFile = 0;
    // The file being written: its name (of the series, where there is one),
    // its number in the series (0: no series), its frames and the second it
    // began.
    char current[sizeof PktCaptLimits::DumpFileName + 8] = "pktcapt.dmp";
    uint32_t number = 0;
    uint32_t frames = 0;
    int32_t began = 0;
};
Series Ser;

// File n of the series of the dump file name: the number, five digits at
// least, stands before the extension ("pktcapt-00001.dmp"), so that the files
// of a series list in order and keep the extension a mask looks for.
void SeriesName(uint32_t n, char* out, size_t size)
{
    const char* name = PktCaptSettings().DumpFileName;
    const char* slash = std::strrchr(name, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : name, '.');
    const int stem = dot ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
    std::snprintf(out, size, "%.*s-%05u%s", stem, name, static_cast<unsigned>(n), dot ? dot : "");
}

// Whether the settings ask for a numbered series of files.
bool Numbered()
{
    const PktCaptLimits& s = PktCaptSettings();
    return s.DumpFiles != 1 || s.SecondsPerFile > 0 || s.PacketsPerFile > 0;
}

}  // namespace

void PktCaptSetSeries(int32_t maxFileSize, uint32_t files, uint32_t seconds)
{
    if (maxFileSize > 0) Ser.maxFileSize = maxFileSize;
    Ser.files = files;
    Ser.secondsPerFile = seconds;
}

bool PktCaptSetDumpFile(const char* name)
{
    if (name == nullptr || *name == '\0' || std::strlen(name) >= sizeof Ser.defaultName)
        return false;
    std::snprintf(Ser.defaultName, sizeof Ser.defaultName, "%s", name);
    return true;
}

const char* PktCaptCurrentFile()
{
    return Ser.current;
}

void PktCaptSeriesDefaults(PktCaptLimits& s)
{
    if (Ser.maxFileSize > 0) s.MaxFileSize = Ser.maxFileSize;
    std::snprintf(s.DumpFileName, sizeof s.DumpFileName, "%s", Ser.defaultName);
    s.DumpFiles = Ser.files;
    s.SecondsPerFile = Ser.secondsPerFile;
    s.PacketsPerFile = 0;
    std::snprintf(Ser.current, sizeof Ser.current, "%s", s.DumpFileName);
    DpuDumpSetWriting(Ser.current);
}

bool PktCaptSeriesOn()
{
    return Ser.number != 0;
}

int PktCaptSeriesOpen(int* err)
{
    Ser.number = Numbered() ? 1 : 0;
    if (Ser.number)
        SeriesName(Ser.number, Ser.current, sizeof Ser.current);
    else
        std::snprintf(Ser.current, sizeof Ser.current, "%s", PktCaptSettings().DumpFileName);
    DpuDumpSetWriting(Ser.current);
    Ser.frames = 0;
    Ser.began = PktCaptGetRuntime();
    return PktCaptDumpOpen(Ser.current, err);
}

bool PktCaptSeriesDue(int32_t fileSize, int32_t len)
{
    if (Ser.number == 0 || Ser.frames == 0) return false;
    const PktCaptLimits& s = PktCaptSettings();
    return (s.MaxFileSize > 0 && fileSize + int32_t(PktCaptDumpCost(len)) > s.MaxFileSize) ||
           (s.PacketsPerFile > 0 && Ser.frames >= s.PacketsPerFile) ||
           (s.SecondsPerFile > 0 &&
            PktCaptGetRuntime() - Ser.began >= static_cast<int32_t>(s.SecondsPerFile));
}

int PktCaptSeriesNext(int* err)
{
    SeriesName(++Ser.number, Ser.current, sizeof Ser.current);
    DpuDumpSetWriting(Ser.current);
    const int r = PktCaptDumpNext(Ser.current, err);
    if (r != 0) return r;
    Ser.frames = 0;
    Ser.began = PktCaptGetRuntime();
    const uint32_t files = PktCaptSettings().DumpFiles;
    if (files > 1 && Ser.number > files) {
        char old[sizeof Ser.current];
        SeriesName(Ser.number - files, old, sizeof old);
        PktCaptDumpRemove(old);
    }
    return 0;
}

void PktCaptSeriesCounted()
{
    Ser.frames++;
}
