// Window kit life cycle and key input: options, start and end, the key wait
// with its wait function and idle sleep, global keys, signals and exit paths.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/pw/pw_internal.h"

namespace {

// Options taken from the command line; they outlive pw_quit.
bool g_optHeadless = false;
bool g_optError = false;
std::string g_optKeys;  // key script text read by pw_options
std::string g_optKeysName;
bool g_optHasKeys = false;
std::string g_optSnap;

PwBackend* g_backend = nullptr;
bool g_running = false;
void (*g_exitfn)(void) = nullptr;
PwWaitFn g_waitfn = nullptr;
bool g_inWaitFn = false;
int g_wakeFd = -1;
bool g_idle = true;
bool g_exiting = false;
bool g_inGlobal = false;
int g_pending = 0;  // a key read by pwl_kbhit, not yet taken
unsigned long g_presentedGen = 0;
long long g_lastPresent = 0;

constexpr int kPresentEveryMs = 50;
constexpr int kIdleSleepMs = 10;

int g_sigPipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;


// The kit's clock for its own pacing: terminal reads, screen refresh and the
// idle spin. Reading the clock can cost a system call, and a busy caller asks
// after every turn of its work, so the clock is read on every 16th call and
// the value kept in between; after a sleep it is read again at once.
bool g_paceFresh = false;

}  // namespace

long long PaceNowUs()
{
    using namespace std::chrono;
    static unsigned calls = 0;
    static long long cached = 0;
    if (!g_paceFresh || (++calls & 15u) == 0) {
        cached = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
        g_paceFresh = true;
    }
    return cached;
}

namespace {

void OnQuitSignal(int sig)
{
    g_signal = sig;
    if (g_sigPipe[1] >= 0) {
        int saved = errno;
        ssize_t r = write(g_sigPipe[1], "s", 1);
        (void)r;
        errno = saved;
    }
}

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kQuits = std::size(kQuitSignals);
constexpr size_t kCrashes = std::size(kCrashSignals);
struct sigaction g_oldQuit[kQuits];
struct sigaction g_oldCrash[kCrashes];
bool g_crashHooked = false;

// A crash: give the terminal back, then let the signal do what it did before
// (the default, or a sanitizer's report) by raising it again.
void OnCrashSignal(int sig)
{
    if (g_backend) g_backend->CrashRestore();
    for (size_t i = 0; i < kCrashes; ++i) {
        if (kCrashSignals[i] == sig) sigaction(sig, &g_oldCrash[i], nullptr);
    }
    raise(sig);
}

void HookSignals(bool crash)
{
    if (pipe(g_sigPipe) == 0) {
        for (int fd : g_sigPipe) {
            int fl = fcntl(fd, F_GETFL);
            if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kQuits; ++i) sigaction(kQuitSignals[i], &sa, &g_oldQuit[i]);
    g_crashHooked = crash;
    if (crash) {
        struct sigaction ca {};
        ca.sa_handler = OnCrashSignal;
        sigemptyset(&ca.sa_mask);
        ca.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (size_t i = 0; i < kCrashes; ++i) sigaction(kCrashSignals[i], &ca, &g_oldCrash[i]);
    }
}

void UnhookSignals()
{
    for (size_t i = 0; i < kQuits; ++i) sigaction(kQuitSignals[i], &g_oldQuit[i], nullptr);
    if (g_crashHooked) {
        for (size_t i = 0; i < kCrashes; ++i) sigaction(kCrashSignals[i], &g_oldCrash[i], nullptr);
    }
    g_crashHooked = false;
    for (int& fd : g_sigPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    g_signal = 0;
}

// Empties a descriptor that poll() found readable. The wake-up descriptor
// belongs to the caller and may block, so each read is preceded by a poll.
void Drain(int fd)
{
    char buf[64];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        if (read(fd, buf, sizeof buf) <= 0) break;
    }
}

void Present()
{
    static PwScreen screen;
    PwCompose(&screen);
    g_backend->Present(screen);
    g_presentedGen = PwDrawGeneration();
    g_lastPresent = PaceNowUs() / 1000;
}

// Milliseconds until the screen should be shown; -1 when nothing changed.
int PresentDue()
{
    if (!g_running || g_presentedGen == PwDrawGeneration()) return -1;
    long long since = PaceNowUs() / 1000 - g_lastPresent;
    return since >= kPresentEveryMs ? 0 : static_cast<int>(kPresentEveryMs - since);
}

void PresentIfDue()
{
    if (PresentDue() == 0) Present();
}

// Sleeps in poll() on the terminal, the wake-up descriptor and the signal
// pipe for at most ms milliseconds.
void Sleep(int ms)
{
    int due = PresentDue();
    if (due >= 0 && due < ms) ms = due;
    if (ms < 0) ms = 0;
    struct pollfd fds[3];
    nfds_t n = 0;
    int in = g_backend ? g_backend->InputFd() : -1;
    if (in >= 0) fds[n++] = {in, POLLIN, 0};
    if (g_wakeFd >= 0) fds[n++] = {g_wakeFd, POLLIN, 0};
    if (g_sigPipe[0] >= 0) fds[n++] = {g_sigPipe[0], POLLIN, 0};
    const int ready = poll(fds, n, ms);
    g_paceFresh = false;
    if (ready > 0) {
        for (nfds_t i = 0; i < n; ++i) {
            if ((fds[i].revents & POLLIN) && fds[i].fd != in) Drain(fds[i].fd);
        }
    }
}

void CheckSignal()
{
    if (g_signal && !g_exiting) {
        g_signal = 0;
        PwOrderlyExit(0);
    }
}

// The next key from the script or the terminal, 0 when none waits now.
// *sleep_ms tells how long nothing can arrive from the script; *usedUp that
// the script (or, headless, every source of keys) has nothing more to give.
int ReadAnyKey(int* sleep_ms, bool* usedUp, bool poll_only = false)
{
    *usedUp = false;
    *sleep_ms = 1000;
    if (g_pending) {
        int k = g_pending;
        g_pending = 0;
        return k;
    }
    if (PwScriptActive()) {
        int k = PwScriptNext(sleep_ms);
        if (k > 0) {
            PwScriptConsume();
            return k;
        }
        if (k < 0) *usedUp = true;
    } else if (g_optHeadless) {
        *usedUp = true;
    }
    // A busy caller polls after every turn of its work; the terminal is asked
    // at most every 2 ms then, which still sees a key long before 20 ms.
    static long long lastAsked = 0;
    long long now = poll_only ? PaceNowUs() / 1000 : 0;
    if (g_backend && (!poll_only || now - lastAsked >= 2)) {
        lastAsked = now;
        int k = g_backend->ReadKey();
        if (k) {
            *usedUp = false;
            return k;
        }
    }
    return 0;
}

// Kit boxes for the global keys.
void HelpBox(const char* title, const char* const* lines)
{
    int n = 0, width = static_cast<int>(std::strlen(title)) + 4;
    for (; lines[n]; ++n) width = std::max(width, static_cast<int>(std::strlen(lines[n])) + 2);
    PW_WIN w = PwOpenFitted((PW_ROWS - n) / 2, (PW_COLS - width) / 2, n, width, title, 0, 2);
    pw_shade(w);
    pw_keyinfo(w, "Any key=Close", "");
    for (int i = 0; i < n; ++i) pw_putsat(w, i, 1, lines[i]);
    PwWaitKey();
    pw_close(w);
}

void ShowHelp()
{
    static const char* const kLines[] = {
        "Move in menus and lists with the cursor keys,",
        "PgUp, PgDn, Home and End; Enter chooses, Esc",
        "goes back. In input fields the first key typed",
        "replaces the old text; Esc restores it.",
        "",
        "F1 this help, F9 the keys of the current window,",
        "Alt-X ends the program.",
        nullptr,
    };
    HelpBox("Help", kLines);
}

void ShowKeyHelp()
{
    const char* left = nullptr;
    const char* right = nullptr;
    PwFocusKeyinfo(&left, &right);
    std::string l = left, r = right;
    const char* lines[] = {l.c_str(), r.c_str(), "", "F1 Help   F9 Keys   Alt-X Exit", nullptr};
    HelpBox("Keys", lines);
}

// Handles the kit's own keys; true when k was one of them.
bool GlobalKey(int k)
{
    if (g_inGlobal) return false;
    if (k != PWK_F1 && k != PWK_F9 && k != PWK_ALTX) return false;
    g_inGlobal = true;
    if (k == PWK_F1) {
        ShowHelp();
    } else if (k == PWK_F9) {
        ShowKeyHelp();
    } else if (pw_question("Exit the program? (Y/N)", "YN", 3) == 'Y') {
        PwOrderlyExit(0);
    }
    g_inGlobal = false;
    return true;
}

}  // namespace

// ---- life cycle ---------------------------------------------------------

int pw_options(int argc, char** argv)
{
    if (argc < 0 || !argv) return -1;
    // Each call states the whole set of kit options.
    g_optHeadless = false;
    g_optError = false;
    g_optHasKeys = false;
    g_optKeys.clear();
    g_optSnap.clear();
    PwScriptClear();
    int out = 0;
    int result = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (a && std::strcmp(a, "--pw-headless") == 0) {
            g_optHeadless = true;
        } else if (a && (std::strcmp(a, "--pw-keys") == 0 || std::strcmp(a, "--pw-snap") == 0)) {
            bool keys = a[5] == 'k';
            if (i + 1 >= argc || !argv[i + 1]) {
                std::fprintf(stderr, "pw: %s needs a file name\n", a);
                g_optError = true;
                result = -1;
                continue;
            }
            const char* file = argv[++i];
            if (!keys) {
                g_optSnap = file;
                continue;
            }
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "pw: can't read key script %s\n", file);
                g_optError = true;
                result = -1;
                continue;
            }
            std::ostringstream text;
            text << in.rdbuf();
            std::string err;
            PwScriptClear();
            if (PwScriptAppend(text.str().c_str(), file, &err) != 0) {
                std::fprintf(stderr, "pw: %s\n", err.c_str());
                g_optError = true;
                result = -1;
                PwScriptClear();
                continue;
            }
            g_optKeys = text.str();
            g_optKeysName = file;
            g_optHasKeys = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    argv[out] = nullptr;
    return result < 0 ? -1 : out;
}

int pw_init(const char* progname, void (*exitfn)(void))
{
    (void)progname;
    if (g_running) return 0;
    if (g_optError) return -1;
    // The one place where the backend is chosen.
    g_backend = g_optHeadless ? PwHeadlessBackend() : PwCursesBackend();
    if (g_backend->Start() != 0) {
        g_backend = nullptr;
        return -1;
    }
    PwScreenInit();
    if (g_optHasKeys) {
        std::string err;
        PwScriptClear();
        PwScriptAppend(g_optKeys.c_str(), g_optKeysName.c_str(), &err);
    }
    PwSnapOpen(g_optSnap.empty() ? nullptr : g_optSnap.c_str());
    HookSignals(!g_optHeadless);
    static bool atexitDone = false;
    if (!atexitDone) {
        atexitDone = true;
        std::atexit([] { pw_quit(); });
    }
    g_exitfn = exitfn;
    g_running = true;
    g_exiting = false;
    g_idle = true;
    Present();
    return 0;
}

void pw_quit(void)
{
    if (!g_running) return;
    PwSnapTake();
    PwSnapClose();
    PwDialogsEnd();
    PwScreenEnd();
    g_backend->Stop();
    UnhookSignals();
    PwScriptClear();
    g_backend = nullptr;
    g_running = false;
    g_waitfn = nullptr;
    g_wakeFd = -1;
    g_pending = 0;
    g_inGlobal = false;
}

void PwOrderlyExit(int code)
{
    if (!g_exiting) {
        g_exiting = true;
        if (g_exitfn) g_exitfn();
    }
    pw_quit();
    std::fflush(nullptr);
    std::exit(code);
}

void PwPresentNow()
{
    if (g_running && g_presentedGen != PwDrawGeneration()) Present();
}

// ---- keys -------------------------------------------------------------------

int PwWaitKey()
{
    if (!g_running) return PWK_ESC;
    for (;;) {
        CheckSignal();
        int sleepMs = 0;
        bool usedUp = false;
        int k = ReadAnyKey(&sleepMs, &usedUp, g_waitfn && !g_idle);
        if (k) {
            if (GlobalKey(k)) continue;
            return k;
        }
        if (usedUp) {
            // Keys have run out: the end as if Alt-X had been confirmed. While
            // the exit function runs, waits end at once.
            if (g_exiting) return PWK_ESC;
            PwOrderlyExit(0);
        }
        if (g_waitfn && !g_inWaitFn) {
            g_inWaitFn = true;
            int16_t r = g_waitfn();
            g_inWaitFn = false;
            // A non-zero result is an input event without a key.
            if (r) return 0;
        }
        PresentIfDue();
        if (!g_waitfn) {
            Sleep(std::min(sleepMs, 250));
        } else if (g_idle) {
            Sleep(std::min(sleepMs, kIdleSleepMs));
        }
    }
}

int pw_getkey(void)
{
    return PwWaitKey();
}

int pwl_kbhit(void)
{
    if (!g_running) return 0;
    CheckSignal();
    if (g_pending) return 1;
    int sleepMs = 0;
    bool usedUp = false;
    int k = ReadAnyKey(&sleepMs, &usedUp, !g_idle);
    if (k) {
        g_pending = k;
        return 1;
    }
    // A used-up script counts as a key, so that the caller's pw_getkey ends the run.
    if (usedUp) return 1;
    PresentIfDue();
    if (g_idle) {
        Sleep(std::min(sleepMs, kIdleSleepMs));
        k = ReadAnyKey(&sleepMs, &usedUp);
        if (k) {
            g_pending = k;
            return 1;
        }
    }
    return 0;
}

PwWaitFn pwl_kbwait(PwWaitFn fn)
{
    PwWaitFn old = g_waitfn;
    g_waitfn = fn;
    return old;
}

void pwl_wakeup_fd(int fd)
{
    g_wakeFd = fd;
}

void pwl_idle(int idle)
{
    // After a turn with work the caller keeps turning a moment before the kit
    // may sleep: frames come in bursts, and waking from poll() can take
    // milliseconds on a busy machine, longer than the receive pools last at a
    // high frame rate. A quiet caller sleeps at once.
    constexpr long long kBusySpinUs = 100;
    static long long lastBusyUs = 0;
    const long long now = PaceNowUs();
    if (!idle) {
        lastBusyUs = now;
        g_idle = false;
        return;
    }
    g_idle = now - lastBusyUs >= kBusySpinUs;
}

int pwl_feedkeys(const char* script)
{
    std::string err;
    if (PwScriptAppend(script, "fed keys", &err) != 0) {
        std::fprintf(stderr, "pw: %s\n", err.c_str());
        return -1;
    }
    return 0;
}
