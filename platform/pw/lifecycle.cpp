// Window kit start and end: choosing and starting the backend, the orderly
// end through the caller's exit function, and pw_quit.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/pw/pw_internal.h"

namespace {

// Set from pw_init until pw_quit and null outside that span, so callers of PwActiveBackend must
// allow for null.
PwBackend* g_backend = nullptr;
bool g_running = false;
bool g_exiting = false;
void (*g_exitfn)(void) = nullptr;
bool g_mouse = true;

}  // namespace

PwBackend* PwActiveBackend()
{
    return g_backend;
}

int pw_unicode(void)
{
    return g_backend == nullptr || g_backend->Unicode() ? 1 : 0;
}

bool PwRunning()
{
    return g_running;
}

bool PwExiting()
{
    return g_exiting;
}

int pw_init(const char* progname, void (*exitfn)(void))
{
    (void)progname;
    if (g_running) return 0;
    const PwOptions& opts = PwOpts();
    if (opts.error) return -1;
    // The one place where the backend is chosen.
    g_backend = opts.headless ? PwHeadlessBackend() : PwCursesBackend();
    // A setting made through pwl_mouse before the start is only kept in g_mouse, so it is handed
    // to the backend here.
    g_backend->Mouse(g_mouse);
    if (g_backend->Start() != 0) {
        g_backend = nullptr;
        return -1;
    }
    PwScreenInit();
    if (opts.hasKeys) {
        std::string err;
        PwScriptClear();
        PwScriptAppend(opts.keys.c_str(), opts.keysName.c_str(), &err);
    }
    PwSnapOpen(opts.snap.empty() ? nullptr : opts.snap.c_str());
    PwHookSignals(!opts.headless);
    static bool atexitDone = false;
    // pw_init may run again after pw_quit, but the handler must be registered only once per
    // process.
    if (!atexitDone) {
        atexitDone = true;
        std::atexit([] { pw_quit(); });
    }
    g_exitfn = exitfn;
    g_running = true;
    g_exiting = false;
    PwPacingStart();
    PwLogWinStart();
    PwPresent();
    return 0;
}

bool PwMouseOn()
{
    return g_mouse;
}

void pwl_mouse(int on)
{
    g_mouse = on != 0;
    if (g_backend) g_backend->Mouse(g_mouse);
}

int pw_headless(void)
{
    return PwOpts().headless ? 1 : 0;
}

void pw_quit(void)
{
    // std::exit in PwOrderlyExit runs the atexit handler after pw_quit has already been called;
    // this test turns that second call into nothing.
    if (!g_running) return;
    PwSnapTake();
    PwSnapClose();
    PwLogWinEnd();
    PwWaitBoxEnd();
    PwScreenEnd();
    g_backend->Stop();
    PwUnhookSignals();
    PwScriptClear();
    g_backend = nullptr;
    g_running = false;
    PwKeyWaitEnd();
    PwPacingEnd();
    PwGlobalKeysEnd();
}

void PwOrderlyExit(int code)
{
    if (!g_exiting) {
        // Set before the call: if the exit function waits and the keys have run out, PwWaitKey
        // returns Esc instead of coming back here, and a nested call goes straight to pw_quit.
        g_exiting = true;
        if (g_exitfn) g_exitfn();
    }
    pw_quit();
    std::fflush(nullptr);
    std::exit(code);
}
