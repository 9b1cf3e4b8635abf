// Error and debug log: lines to the registered sink and to log files that are
// appended to across runs.
#include "log/err.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "FUTIL/futil.h"
#include "platform/dos/files.h"

int16_t DebugLevel = 32767;

namespace {

constexpr int16_t kNoConfigLevel = 32767;

std::mutex Lock;  // guards everything below and the file streams
FILE* ErrorStream = nullptr;
FILE* DebugStream = nullptr;
// ErrToStderr: lines of class Warning and worse also go to standard error.
bool ToStderr = false;
const ErrSink* Sink = nullptr;  // ErrSetSink
bool SinkOpen = false;          // opened, not yet closed
bool Started = false;           // between ErrIni and ErrEnd
char Text[256];                 // the formatted message, shared by both calls
std::thread::id MainThread;
// A log call made while the same thread is inside one (a window kit hook, a
// signal) is dropped instead of deadlocking on the lock or clobbering Text.
thread_local bool InLog = false;

const char* const kClassNames[] = {"Message", "Warning", "Critical", "FATAL"};

class LogScope {
public:
    LogScope() : lock_(Lock) { InLog = true; }
    ~LogScope() { InLog = false; }
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

// Lines logged off the main flow wait here for it to hand them to the sink
// (the window kit is not shared between threads); when it falls behind, the
// oldest go.
struct Waiting {
    ErrShow kind;
    int16_t module;
    char tag[12];
    char text[sizeof Text];
};
constexpr int kWaiting = 32;
Waiting Queue[kWaiting];
int First = 0, Count = 0;
unsigned Lost = 0;
std::atomic<bool> AnyWaiting{false};  // read without the lock once per turn

// The last lines of class Critical or worse, for the report of a start-up,
// whole (a cause after a long path), where the log's lines are cut to 255.
constexpr int kCriticalKept = 8;
char Critical[kCriticalKept][1024];
int CriticalCount = 0;

bool OnMainFlow()
{
    return std::this_thread::get_id() == MainThread;
}

// The line "module: tag: text" to the sink, on the main flow. Under Lock.
void Show(ErrShow kind, int16_t module, const char* tag, const char* text)
{
    if (!SinkOpen) return;
    char line[sizeof Text + 64];
    std::snprintf(line, sizeof line, "%d: %s: %s", module, tag, text);
    Sink->line(kind, line);
}

// The line "module: tag: Text" to the sink (now on the main flow, queued from
// other threads) and the file, flushed at once. Under Lock.
void PutLine(ErrShow kind, FILE* stream, int16_t module, const char* tag)
{
    if (OnMainFlow()) {
        Show(kind, module, tag, Text);
    } else if (SinkOpen) {
        if (Count == kWaiting) {
            First = (First + 1) % kWaiting;
            --Count;
            ++Lost;
        }
        Waiting& w = Queue[(First + Count++) % kWaiting];
        w.kind = kind;
        w.module = module;
        std::snprintf(w.tag, sizeof w.tag, "%s", tag);
        std::snprintf(w.text, sizeof w.text, "%s", Text);
        AnyWaiting.store(true, std::memory_order_release);
    }
    if (stream != nullptr) {
        std::fprintf(stream, "%d: %s: %s\n", module, tag, Text);
        std::fflush(stream);
    }
}

// "2027-01-05 00:40:01 kestrova: Warning: Text" on standard error, in one
// write so that lines of several threads do not mix. Under Lock.
void StderrLine(const char* tag)
{
    char when[32] = "";
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s kestrova: %s: %s\n", when, tag, Text);
    std::fflush(stderr);
}

int16_t LoadLevel()
{
    return std::atomic_ref<int16_t>(DebugLevel).load(std::memory_order_relaxed);
}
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

// The program's title and build date for new log files, as the program gave
// them (ErrSetProgram); without, the compiler's date.
const char* ProgramTitle = "The Kestrova";
const char* ProgramDate = __DATE__;

void CloseAll()
{
    if (ErrorStream != nullptr) std::fclose(ErrorStream);
    if (DebugStream != nullptr) std::fclose(DebugStream);
    ErrorStream = DebugStream = nullptr;
    if (SinkOpen) Sink->close();
    SinkOpen = false;
}

// A configuration line the reader had to cut: its tail is ignored, and the
// user is told where.
void ReportLongLine(const char* file, int16_t line, int kept)
{
    ErrError(ERR_MOD_DP, ERR_WARNING, "%s line %d: longer than %d characters, the rest is ignored",
             file, line, kept);
}

}  // namespace

void ErrSetProgram(const char* title, const char* date)
{
    LogScope scope;
    ProgramTitle = title ? title : "The Kestrova";
    ProgramDate = date ? date : __DATE__;
}

FILE* ErrOpen(const char* name)
{
    std::time_t now = std::time(nullptr);
    if (name == nullptr || name[0] == '\0') return nullptr;
    // As the capture's files: no link planted at the name is followed (the
    // logs are opened while the program may still run as root), and only the
    // owner reads them (a debug log may quote frames).
    FILE* f = DosFopenWrite(name, true, DOS_PRIVATE);
    if (f == nullptr) return nullptr;
    // A device or pipe (a log on standard error) goes on as a file would.
    struct stat st {};
    const bool existed = fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0;
    char when[64];
    if (ctime_r(&now, when) == nullptr)
        std::snprintf(when, sizeof when, "%ld\n", static_cast<long>(now));
    if (existed) {
        std::fprintf(f, "Logging resumed on %s\n", when);
    } else {
        std::fprintf(f, "This version of %s was created on %s\n", ProgramTitle, ProgramDate);
        std::fprintf(f, "Logging started on %s\n", when);
    }
    std::fflush(f);
    return f;
}

namespace {

// A log file that could not be opened, and why.
struct Unopened {
    char name[256];
    int err;
};

// Section ERRORS, the log files and the sink; the log files that could
// not be opened go to unopened (an empty name: it was opened, or none given).
int16_t OpenAll(Unopened (&unopened)[2], FSetting (&refused)[2])
{
    LogScope scope;
    CloseAll();
    char errorFile[256] = "";
    char debugFile[256] = "";
    int16_t level = kNoConfigLevel;

    FILE* config = std::fopen(ConfigFile, "r");
    if (config != nullptr) {
        if (FFindSection(config, "ERRORS") > 0) {
            Text[0] = '\0';
            // A name longer than the log takes is refused, never cut: a cut
            // name would be another file.
            FGetText(config, "ErrorFile", errorFile, sizeof errorFile, 1, &refused[0]);
            FGetText(config, "DebugFile", debugFile, sizeof debugFile, 1, &refused[1]);
            FGetVar(config, "DebugLevel", Text, 255, 1);
            // An absent key leaves Text empty, which reads as 0: no trace.
            level = ParseLevel(Text);
        }
        std::fclose(config);
    }
    StoreLevel(level);

    ErrorStream = ErrOpen(errorFile);
    if (ErrorStream == nullptr && errorFile[0] != '\0') {
        unopened[0].err = errno;
        std::snprintf(unopened[0].name, sizeof unopened[0].name, "%s", errorFile);
    }
    DebugStream = ErrOpen(debugFile);
    if (DebugStream == nullptr && debugFile[0] != '\0') {
        unopened[1].err = errno;
        std::snprintf(unopened[1].name, sizeof unopened[1].name, "%s", debugFile);
    }
    MainThread = std::this_thread::get_id();

    Started = true;
    if (Sink != nullptr) {
        // A sink that opened in part closes what it opened.
        SinkOpen = true;
        if (Sink->open() != 0) return -1;
    }
    FSetLongLineReport(ReportLongLine);
    return 0;
}

}  // namespace

int16_t ErrIni(void)
{
    Unopened unopened[2] = {};
    FSetting names[2];
    if (OpenAll(unopened, names) != 0) return -1;
    // A log file name too long for its line is refused, not cut to another
    // file's name: start-up ends.
    bool refused = false;
    static const char* const kKeys[2] = {"ErrorFile", "DebugFile"};
    for (int k = 0; k < 2; k++) {
        if (names[k].line > 0 && names[k].cut) {
            ErrSetting(ERR_MOD_DP, "ERRORS", kKeys[k], names[k],
                       "too long; a line holds at most 254 characters");
            refused = true;
        }
    }
    if (refused) return -1;
    // Said once the sink is there: a log that is not written is no silent
    // loss.
    for (const Unopened& u : unopened)
        if (u.name[0] != '\0')
            ErrError(ERR_MOD_DP, ERR_WARNING, "Can't open log file %s: %s", u.name,
                     DosFileError(u.err));
    return 0;
}

void ErrShowWaiting(void)
{
    if (!AnyWaiting.load(std::memory_order_acquire) || InLog) return;
    LogScope scope;
    if (!OnMainFlow()) return;
    for (; Count > 0; --Count, First = (First + 1) % kWaiting) {
        const Waiting& w = Queue[First];
        Show(w.kind, w.module, w.tag, w.text);
    }
    if (Lost > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%u lines from other threads not shown (see the log file)",
                      std::exchange(Lost, 0u));
        Show(ERR_SHOW_WARNING, 0, kClassNames[ERR_WARNING], text);
    }
    AnyWaiting.store(false, std::memory_order_relaxed);
}

int ErrCriticalLines(char* text, size_t size)
{
    LogScope scope;
    if (size == 0) return CriticalCount;
    text[0] = '\0';
    size_t at = 0;
    const int first = CriticalCount > kCriticalKept ? CriticalCount - kCriticalKept : 0;
    for (int i = first; i < CriticalCount && at < size; ++i) {
        const int n = std::snprintf(text + at, size - at, "%s%s", at ? "\n" : "",
                                    Critical[i % kCriticalKept]);
        if (n > 0) at += static_cast<size_t>(n);
    }
    return CriticalCount;
}

namespace {

// Boxes of the file being read: how deep the batches nest, how many boxes
// were shown, how many were left to the log. Main flow only.
int BoxDepth = 0;
int BoxesShown = 0;
int BoxesHeld = 0;

// A box that waits for a key, out of the lock (the kit runs its key wait),
// whether ErrIni has run or not.
void ShowBox(const char* text)
{
    const ErrSink* sink = nullptr;
    {
        LogScope scope;
        sink = Sink;
    }
    if (sink != nullptr) sink->box(text);
}

}  // namespace

void ErrWarnBox(int16_t module, const char* format, ...)
{
    char text[1024];  // the box shows it whole; the log line is cut as every other
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ErrError(module, ERR_WARNING, "%s", text);
    if (BoxDepth > 0 && BoxesShown >= ERR_BOXES) {
        ++BoxesHeld;
        return;
    }
    ++BoxesShown;
    ShowBox(text);
}

void ErrBoxesBegin(void)
{
    if (BoxDepth++ == 0) BoxesShown = BoxesHeld = 0;
}

void ErrBoxesEnd(const char* what)
{
    if (BoxDepth == 0 || --BoxDepth > 0) return;
    if (BoxesHeld > 0) {
        char text[1024];  // as much as a box shows
        std::snprintf(text, sizeof text,
                      "%d more warnings about %s are in the Errors window and the log", BoxesHeld,
                      what ? what : "this file");
        ShowBox(text);
    }
    BoxesShown = BoxesHeld = 0;
}

void ErrSetSink(const ErrSink* sink)
{
    if (InLog) return;
    LogScope scope;
    if (sink == Sink) return;
    if (SinkOpen) Sink->close();
    SinkOpen = false;
    Sink = sink;
    if (Started && Sink != nullptr) {
        SinkOpen = true;  // closed again by ErrEnd, whatever it opened
        Sink->open();
    }
}

void ErrToStderr(bool on)
{
    LogScope scope;
    ToStderr = on;
}

void ErrEnd(void)
{
    LogScope scope;
    FSetLongLineReport(nullptr);
    CloseAll();
    Started = false;
    First = Count = 0;
    Lost = 0;
    CriticalCount = 0;
    AnyWaiting.store(false);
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
    PutLine(ERR_SHOW_DEBUG, DebugStream, module, tag);
}

void ErrSetting(int16_t module, const char* section, const char* key, const FSetting& setting,
                const char* allowed, ...)
{
    char what[160];
    va_list args;
    va_start(args, allowed);
    std::vsnprintf(what, sizeof what, allowed, args);
    va_end(args);
    ErrError(module, ERR_CRITICAL, "%s line %d: [%s] %s = %.80s%s: %s", ConfigFile, setting.line,
             section, key, setting.text, std::strlen(setting.text) > 80 ? "..." : "", what);
}

void ErrError(int16_t module, int16_t cls, const char* format, ...)
{
    if (InLog) return;
    LogScope scope;
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    std::vsnprintf(Text, sizeof Text, format, args);
    va_end(args);
    // A class outside the table is a caller's mistake; it must not read past it.
    const char* name = (cls >= ERR_MESSAGE && cls <= ERR_FATAL) ? kClassNames[cls] : "Unknown";
    PutLine(cls >= ERR_WARNING ? ERR_SHOW_WARNING : ERR_SHOW_MESSAGE, ErrorStream, module, name);
    if (ToStderr && cls >= ERR_WARNING) StderrLine(name);
    if (cls >= ERR_CRITICAL) {
        char* line = Critical[CriticalCount++ % kCriticalKept];
        const int n = std::snprintf(line, sizeof Critical[0], "%d: %s: ", module, name);
        if (n > 0 && static_cast<size_t>(n) < sizeof Critical[0])
            std::vsnprintf(line + n, sizeof Critical[0] - static_cast<size_t>(n), format, again);
    }
    va_end(again);
}
