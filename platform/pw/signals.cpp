// Window kit signals: a quit signal (INT, TERM, HUP, QUIT, and USR1, USR2 and
// ALRM, whose default would end the program at any point of a write, unless
// a handler of theirs is already installed) is
// noted and wakes the key wait through a pipe, which then ends the program in
// order; a crash signal gives the terminal back before the signal does what
// it did before.
// SIGXFSZ and SIGPIPE are ignored: a write past the file-size limit or to a
// pipe whose reader has left then fails (EFBIG, EPIPE "Broken pipe"), which
// the writer reports and handles like any other write error, instead of
// killing the program with its files cut and the terminal left as it was.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/pw/pw_internal.h"

namespace {

int g_sigPipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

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

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kIgnoredSignals[] = {SIGXFSZ, SIGPIPE};
constexpr size_t kQuits = std::size(kQuitSignals);
constexpr size_t kCrashes = std::size(kCrashSignals);
constexpr size_t kIgnored = std::size(kIgnoredSignals);
struct sigaction g_oldQuit[kQuits];
struct sigaction g_oldCrash[kCrashes];
struct sigaction g_oldIgnored[kIgnored];
bool g_crashHooked = false;

// A crash: give the terminal back, then let the signal do what it did before
// (the default, or a sanitizer's report) by raising it again.
void OnCrashSignal(int sig)
{
    if (PwBackend* b = PwActiveBackend()) b->CrashRestore();
    for (size_t i = 0; i < kCrashes; ++i) {
        if (kCrashSignals[i] == sig) sigaction(sig, &g_oldCrash[i], nullptr);
    }
    raise(sig);
}

}  // namespace

void PwHookSignals(bool crash)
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
    for (size_t i = 0; i < kQuits; ++i) {
        sigaction(kQuitSignals[i], &sa, &g_oldQuit[i]);
        // USR1, USR2 and ALRM are taken only where nobody handles them yet:
        // a handler already there (a test harness's alarm) keeps its signal.
        if (kQuitSignals[i] != SIGINT && kQuitSignals[i] != SIGTERM && kQuitSignals[i] != SIGHUP &&
            kQuitSignals[i] != SIGQUIT && g_oldQuit[i].sa_handler != SIG_DFL)
            sigaction(kQuitSignals[i], &g_oldQuit[i], nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < kIgnored; ++i) sigaction(kIgnoredSignals[i], &ignore, &g_oldIgnored[i]);
    g_crashHooked = crash;
    if (crash) {
        struct sigaction ca {};
        ca.sa_handler = OnCrashSignal;
        sigemptyset(&ca.sa_mask);
        ca.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (size_t i = 0; i < kCrashes; ++i) sigaction(kCrashSignals[i], &ca, &g_oldCrash[i]);
    }
}

void PwUnhookSignals()
{
    for (size_t i = 0; i < kQuits; ++i) sigaction(kQuitSignals[i], &g_oldQuit[i], nullptr);
    for (size_t i = 0; i < kIgnored; ++i) sigaction(kIgnoredSignals[i], &g_oldIgnored[i], nullptr);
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

int PwSignalFd()
{
    return g_sigPipe[0];
}

void PwCheckSignal()
{
    if (g_signal && !PwExiting()) {
        g_signal = 0;
        PwOrderlyExit(0);
    }
}
