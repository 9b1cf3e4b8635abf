// Error and debug log: lines to the Debug and Errors windows and to log files
// that are appended to across runs.
#include "log/err.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "FUTIL/futil.h"
#include "main/kestrova.h"
#include "platform/pw/pw.h"

// The build date is the program entry's; programs that link the log without
// the entry (tests of other modules) fall back to the compiler's date.
#pragma weak KestrovaDate

int16_t DebugLevel = 32767;

namespace {

constexpr int16_t kNoConfigLevel = 32767;

std::mutex Lock;  // guards everything below and the file streams
FILE* ErrorStream = nullptr;
FILE* DebugStream = nullptr;
PW_WIN DebugWin = nullptr;
PW_WIN ErrorWin = nullptr;
char Text[256];  // the formatted message, shared by both calls
std::thread::id MainThread;
// A log call made while the same thread is inside one (a window kit hook, a
// signal) is dropped instead of deadlocking on the lock or clobbering Text.
thread_local bool InLog = false;

const char* const kClassNames[] = {"Message", "Warning", "Critical", "FATAL"};

// The line "module: tag: Text" into the window (from the main flow only: the
// kit is not shared between threads) and the file, flushed at once. Under Lock.
void PutLine(PW_WIN win, FILE* stream, int16_t module, const char* tag)
{
    if (win != nullptr && std::this_thread::get_id() == MainThread)
        pw_printf(win, "%d: %s: %s\n", module, tag, Text);
    if (stream != nullptr) {
        std::fprintf(stream, "%d: %s: %s\n", module, tag, Text);
        std::fflush(stream);
    }
}

int16_t LoadLevel() { return std::atomic_ref<int16_t>(DebugLevel).load(std::memory_order_relaxed); }
void StoreLevel(int16_t level)
{
    std::atomic_ref<int16_t>(DebugLevel).store(level, std::memory_order_relaxed);
}

// The number at the start of text as atoi reads it, held to 16 bits.
int16_t ParseLevel(const char* text)
{
    long n = std::strtol(text, nullptr, 10);
    if (n > INT16_MAX) n = INT16_MAX;
    if (n < INT16_MIN) n = INT16_MIN;
    return static_cast<int16_t>(n);
}

const char* BuildDate() { return &KestrovaDate != nullptr ? KestrovaDate : __DATE__; }

void CloseAll()
{
    if (ErrorStream != nullptr) std::fclose(ErrorStream);
    if (DebugStream != nullptr) std::fclose(DebugStream);
    ErrorStream = DebugStream = nullptr;
    if (DebugWin != nullptr) pw_close(DebugWin);
    if (ErrorWin != nullptr) pw_close(ErrorWin);
    DebugWin = ErrorWin = nullptr;
}

// A configuration line the reader had to cut: its tail is ignored, and the
// user is told where.
void ReportLongLine(const char* file, int16_t line, int kept)
{
    ErrError(ERR_MOD_DP, ERR_WARNING, "%s line %d: longer than %d characters, the rest is ignored",
             file, line, kept);
}

class LogScope {
public:
    LogScope() : lock_(Lock) { InLog = true; }
    ~LogScope() { InLog = false; }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

}  // namespace

FILE* ErrOpen(const char* name)
{
    std::time_t now = std::time(nullptr);
    if (name == nullptr || name[0] == '\0') return nullptr;
    FILE* probe = std::fopen(name, "r");
    bool existed = probe != nullptr;
    if (probe != nullptr) std::fclose(probe);
    FILE* f = std::fopen(name, "a");
    if (f == nullptr) return nullptr;
    char when[64];
    if (ctime_r(&now, when) == nullptr) std::snprintf(when, sizeof when, "%ld\n", static_cast<long>(now));
    if (existed) {
        std::fprintf(f, "Logging resumed on %s\n", when);
    } else {
        std::fprintf(f, "This version of The Kestrova was created on %s\n", BuildDate());
        std::fprintf(f, "Logging started on %s\n", when);
    }
    std::fflush(f);
    return f;
}

int16_t ErrIni(void)
{
    LogScope scope;
    CloseAll();
    char errorFile[80] = "";
    char debugFile[80] = "";
    int16_t level = kNoConfigLevel;

    FILE* config = std::fopen(ConfigFile, "r");
    if (config != nullptr) {
        if (FFindSection(config, "ERRORS") > 0) {
            Text[0] = '\0';
            FGetVar(config, "ErrorFile", errorFile, sizeof errorFile, 1);
            FGetVar(config, "DebugFile", debugFile, sizeof debugFile, 1);
            FGetVar(config, "DebugLevel", Text, 255, 1);
            // An absent key leaves Text empty, which reads as 0: no trace.
            level = ParseLevel(Text);
        }
        std::fclose(config);
    }
    StoreLevel(level);

    ErrorStream = ErrOpen(errorFile);
    DebugStream = ErrOpen(debugFile);
    MainThread = std::this_thread::get_id();

    DebugWin = pw_open(2, 1, 10, 78, "Debug", 0, 5);
    if (DebugWin == nullptr) return -1;
    ErrorWin = pw_open(14, 1, 9, 78, "Errors", 0, 5);
    if (ErrorWin == nullptr) return -1;
    FSetLongLineReport(ReportLongLine);
    return 0;
}

void ErrEnd(void)
{
    LogScope scope;
    FSetLongLineReport(nullptr);
    CloseAll();
    StoreLevel(kNoConfigLevel);
    MainThread = std::thread::id();
}

void ErrDebug(int16_t module, int16_t level, const char* format, ...)
{
    if (LoadLevel() < level || InLog) return;
    LogScope scope;
    va_list args;
    va_start(args, format);
    std::vsnprintf(Text, sizeof Text, format, args);
    va_end(args);
    char tag[8];
    std::snprintf(tag, sizeof tag, "%d", level);
    PutLine(DebugWin, DebugStream, module, tag);
}

void ErrError(int16_t module, int16_t cls, const char* format, ...)
{
    if (InLog) return;
    LogScope scope;
    va_list args;
    va_start(args, format);
    std::vsnprintf(Text, sizeof Text, format, args);
    va_end(args);
    // A class outside the table is a caller's mistake; it must not read past it.
    const char* name = (cls >= ERR_MESSAGE && cls <= ERR_FATAL) ? kClassNames[cls] : "Unknown";
    PutLine(ErrorWin, ErrorStream, module, name);
}
