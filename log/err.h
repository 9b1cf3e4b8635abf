// Error and debug log: every module reports through ErrError (always shown)
// and ErrDebug (trace, shown up to DebugLevel). Each line goes to the sink
// that shows it (the window kit's Debug and Errors windows) and, when the
// section ERRORS of the main configuration file names one, to a log file that
// is appended to across runs and flushed per line.
//
// Lines read "module: level: text" (debug) and "module: Class: text" (error).
// A message text is cut to 255 characters.
//
// Threads: both calls may be made from any thread; one lock guards the log's
// state. The sink is called on the thread that called ErrIni (the main flow)
// only; a line logged from another thread (receive, writer or tick thread)
// goes to the log file at once and waits in a small queue that the main flow
// hands to the sink with ErrShowWaiting (when it falls behind, the oldest
// lines go and the loss is said once).
#pragma once

#include <cstdint>
#include <cstdio>

// Error classes, the second argument of ErrError.
enum : int16_t {
    ERR_MESSAGE = 0,   // "Message"
    ERR_WARNING = 1,   // "Warning"
    ERR_CRITICAL = 2,  // "Critical"
    ERR_FATAL = 3,     // "FATAL"
};

// Module numbers, the first argument of both calls.
enum : int16_t {
    ERR_MOD_DP = 5,        // dispatcher, devices, packet driver client
    ERR_MOD_BUFFER = 6,    // memory buffer manager
    ERR_MOD_CAPTURE = 9,   // capture application and its filters
    ERR_MOD_TRAFFIC = 10,  // traffic application
};

// What a sink is handed a line for.
enum ErrShow : int8_t {
    ERR_SHOW_DEBUG,    // a trace line (the Debug window)
    ERR_SHOW_MESSAGE,  // an error line of class Message (the Errors window)
    ERR_SHOW_WARNING,  // an error line of class Warning or worse: to be seen now
};

// Where the log's lines are shown besides its files. The window kit registers
// one when it starts (its Debug and Errors windows, F3 and the key-help mark)
// and takes it back when it ends; a tool without the kit (kestrova-pcap)
// registers none. Standard error (ErrToStderr) and the files are the log's
// own outputs, written at once from any thread.
// open and close run in ErrIni and ErrEnd, line with each line as the files
// get it ("5: Warning: text"), box with a warning that waits for a key
// (ErrWarnBox). All on the main flow; open, close and line under the log's
// lock, so a sink must not log.
struct ErrSink {
    int16_t (*open)(void);  // 0, or -1 and ErrIni fails
    void (*close)(void);
    void (*line)(ErrShow kind, const char* line);
    void (*box)(const char* text);
};
// sink NULL: lines go to the files (and standard error) only. A sink replaced
// while the log is open is closed, and the new one opened.
void ErrSetSink(const ErrSink* sink);

// Highest debug level that is logged: 32767 without configuration, the
// DebugLevel key of section ERRORS (0, no trace, when the key is absent).
extern int16_t DebugLevel;

// The program's title and build date, written into new log files ("This
// version of TITLE was created on DATE"). The program gives them before
// ErrIni; the log knows nothing of the program's own modules.
void ErrSetProgram(const char* title, const char* date);

// Lines of class Warning and worse also go to standard error, one line each
// with the local time: "2027-01-05 00:40:01 kestrova: Warning: text" (a run
// without a screen). Off by default.
void ErrToStderr(bool on);

// Reads section ERRORS of ConfigFile, opens the log files and the sink. Call
// once, after the window kit has started and before anything logs. 0 on
// success, -1 when the sink could not be opened.
int16_t ErrIni(void);

// Opens log file name for appending and writes its heading: the version and
// "Logging started" lines for a new file, "Logging resumed" for an existing one.
// NULL for an empty name or a file that cannot be opened.
FILE* ErrOpen(const char* name);

// Logs a trace line when level is at most DebugLevel (returns before any
// formatting otherwise).
void ErrDebug(int16_t module, int16_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Logs an error line of class cls (ERR_MESSAGE .. ERR_FATAL).
void ErrError(int16_t module, int16_t cls, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Logs a setting of the main configuration file that was refused, as a
// Critical line that names the file, the line, the section, the key, the
// value as written and, formatted by allowed, what the key takes:
// "KESTROVA.INI line 7: [DISPATCHER] COUNTSMALL = 20000: 1 to 3611 buffers".
struct FSetting;
void ErrSetting(int16_t module, const char* section, const char* key, const FSetting& setting,
                const char* allowed, ...) __attribute__((format(printf, 5, 6)));

// Hands the sink the lines that other threads logged since the last call. The
// main flow calls it once per turn; it costs one atomic read when none wait.
void ErrShowWaiting(void);

// The lines of class Critical or worse logged so far, for the report of a
// start-up: the last 8 of them, joined by "\n", into text (cut to size), and
// their number in all as the result.
int ErrCriticalLines(char* text, size_t size);

// A warning the user must see at once: logged (class Warning) and shown by
// the sink in a message box that waits for a key. While a file is read (between
// ErrBoxesBegin and ErrBoxesEnd; calls nest) only the first ERR_BOXES boxes
// are shown; ErrBoxesEnd then says in one box how many more went to the log.
constexpr int ERR_BOXES = 3;
void ErrWarnBox(int16_t module, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ErrBoxesBegin(void);
// what names the file in the closing box ("DP.INI").
void ErrBoxesEnd(const char* what);

// Closes the log files and the sink and returns the log to its state before
// ErrIni. The program never calls it (the files close at exit); it lets a test
// start the log again.
void ErrEnd(void);
