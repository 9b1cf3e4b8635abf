// Capture application PktCapt: writes the frames that pass the packet filter
// into a dump file under limits on file size, frame count and run time, with
// the Capture menu, the Capture Status window and the Received packets window.
#pragma once

#include <cstdint>

#include "NPD/DP/dpapps.h"

// The application descriptor, listed in the program's link tables.
extern _DPAPPS DpaPktCapt;
int16_t PktCaptProcessEvent(uint16_t event);

// Handler of the Capture menu (pw_menu result convention) and its items:
// "Max. dumpfile size", "Max. number of packets", "Max. runtime",
// "Dumpfile name", "Filters", "Number of files", "Seconds per file",
// "Packets per file".
int16_t PwmCaptureMenu(int16_t item);

// Settings, as the Capture menu leaves them; 0 is no limit. Init and reset
// restore the limits of section [PktCapt] of the main configuration file
// (keys MaxFileSize, MaxPackets, MaxRuntime, 0 to 999999999; 10240, 100 and
// 100 where it names none; a bad value fails init) and "pktcapt.dmp".
struct PktCaptLimits {
    int32_t MaxFileSize;    // bytes; of a series, each file's
    uint32_t MaxPackets;    // frames; N lets N + 1 frames into the file
    int32_t MaxRuntime;     // seconds
    char DumpFileName[80];  // at most 79 characters
    // A series of files: with DumpFiles other than 1, or a limit per file, the
    // capture writes numbered files ("pktcapt-00001.dmp", ...) and goes on in the
    // next one where a file reaches MaxFileSize, holds PacketsPerFile frames or
    // has run SecondsPerFile seconds; MaxPackets and MaxRuntime still end the
    // capture where they are set, the size never does. DumpFiles 0 keeps every
    // file, N > 1 only the last N (a ring). Defaults 1, 0, 0: one file, which
    // ends the capture when it is full.
    uint32_t DumpFiles;
    uint32_t SecondsPerFile;
    uint32_t PacketsPerFile;
};
// The settings the next capture starts with, and the running one keeps to;
// the Capture menu edits them, a test or a benchmark may set them before a
// start.
PktCaptLimits& PktCaptSettings();

// What init and reset restore besides the configured values (the command
// line's -C, -W and -G): the largest file (0 keeps the configured size), the
// number of files and the seconds per file.
void PktCaptSetSeries(int32_t maxFileSize, uint32_t files, uint32_t seconds);
// The command line's -c: once frames frames are written the capture stops
// (CAPT_COUNTED) and the program ends; 0 (the default) never.
void PktCaptSetCount(uint32_t frames);
// A run with nobody at the screen: the capture starts without its Capture
// menu, with the settings it has, and when it stops by itself (every source
// ended, a limit) the program ends, as after -c.
void PktCaptSetUnattended(bool on);
// Makes name the dump file name that init and reset restore (the command
// line's -w). False when it is empty or longer than DumpFileName holds.
bool PktCaptSetDumpFile(const char* name);

// How the capture stands, as its status window shows it: running, or why it
// stopped.
enum : int16_t {
    CAPT_WAITING = 0,  // not started yet
    CAPT_RUNNING = 1,
    CAPT_FRAMELIMIT = 2,      // Max. number of packets reached
    CAPT_SIZELIMIT = 3,       // Max. dumpfile size reached
    CAPT_TIMELIMIT = 4,       // Max. runtime reached
    CAPT_STOPFILTER = 5,      // a stop filter matched
    CAPT_WRITEERROR = 6,      // the dump file could not be written: PktCaptGetError()
    CAPT_SOURCESDONE = 7,     // every replay has ended (and no live source is left)
    CAPT_STOPPED = 8,         // stopped from the menu (or by the program's end)
    CAPT_NOFILE = 9,          // the dump file could not be created: PktCaptGetError()
    CAPT_SOURCESFAILED = 10,  // every source failed for good (interfaces gone)
    CAPT_COUNTED = 11,        // the frames -c asked for are written
};
int16_t PktCaptGetState();
// The dump file the capture writes (of its series, where there is one), or
// wrote last; before the first start the name the Capture menu starts with.
const char* PktCaptCurrentFile();
// The system's reason of a write error or a failed create, else 0. A write
// error ends the program (the capture asks the dispatcher to end).
int PktCaptGetError();
// Whether a capture has run since the program started, and the frames all
// the captures of the run wrote.
bool PktCaptRan();
uint64_t PktCaptWritten();
// The bytes the captures of the run put into their dump files, headers
// included, and the files they created.
uint64_t PktCaptBytesWritten();
uint32_t PktCaptFiles();

// Progress of the running capture: the bytes in the dump file, written or
// buffered, and the frames written since the capture started.
int32_t PktCaptGetFileSize();
uint32_t PktCaptGetPacketCount();
// Seconds since the capture started, counted by DPEV_EVERYSECOND on the tick
// thread; read as one consistent value.
int32_t PktCaptGetRuntime();

// Size of the capture's write blocks: writes go out in whole blocks at file
// offsets that are multiples of it (the first one tops the header up), from
// a writer thread, so the main loop does not wait for the file system.
constexpr int PKTCAPT_BLOCK = 64 * 1024;
// Waits until every full block of the running capture is in the file.
void PktCaptSync();
