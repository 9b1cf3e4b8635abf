// Window kit key wait: the next key from the key script or the terminal, the
// caller's wait function running meanwhile, and the idle sleep between.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/pw/pw_internal.h"

namespace {

PwWaitFn g_waitfn = nullptr;
bool g_inWaitFn = false;
int g_pending = 0;        // a key read by pwl_kbhit, not yet taken
std::deque<int> g_given;  // keys given back by pwl_givekeys, before every other key

constexpr int kIdleSleepMs = 10;

// The next key from the script or the terminal, 0 when none waits now.
// *sleep_ms tells how long nothing can arrive from the script; *usedUp that
// the script (or, headless, every source of keys) has nothing more to give.
int ReadAnyKey(int* sleep_ms, bool* usedUp, bool poll_only = false)
{
    *usedUp = false;
    *sleep_ms = 1000;
    if (!g_given.empty()) {
        const int k = g_given.front();
        g_given.pop_front();
        return k;
    }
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
    } else if (PwOpts().headless && !PwOpts().unattended) {
        *usedUp = true;
    }
    // A busy caller polls after every turn of its work; the terminal is asked
    // at most every 2 ms then, which still sees a key long before 20 ms.
    static long long lastAsked = 0;
    long long now = poll_only ? PaceNowUs() / 1000 : 0;
    PwBackend* backend = PwActiveBackend();
    if (backend && (!poll_only || now - lastAsked >= 2)) {
        lastAsked = now;
        int k = backend->ReadKey();
        if (k) {
            *usedUp = false;
            return k;
        }
    }
    return 0;
}

// What the kit does with a key before its caller sees it: a resize lays the
// screen out again; a mouse event goes to the kit's dialogs as it is, and
// to other callers as the keys it stands for (the wheel as Up and Down).
// Returns the key for the caller, 0 when none is left.
int Translate(int k, bool mouse)
{
    if (k == kPwKeyResize) {
        PwLayoutToBackend();
        PwPresentNow();
        return 0;
    }
    int row = 0, col = 0;
    const PwMouse m = PwMouseOf(k, &row, &col);
    if (m == PwMouse::None) return k;
    // Turned off, the mouse acts nowhere (not even from a key script).
    if (!PwMouseOn()) return 0;
    if (mouse) return k;
    if (m == PwMouse::WheelUp) return PWK_UP;
    if (m == PwMouse::WheelDown) return PWK_DOWN;
    return 0;
}

}  // namespace

void PwKeyWaitEnd()
{
    g_waitfn = nullptr;
    g_pending = 0;
    g_given.clear();
}

int PwWaitKey(bool mouse)
{
    if (!PwRunning()) return PWK_ESC;
    for (;;) {
        PwCheckSignal();
        int sleepMs = 0;
        bool usedUp = false;
        int k = ReadAnyKey(&sleepMs, &usedUp, g_waitfn && !PwIdle());
        if (k) {
            k = Translate(k, mouse);
            if (!k) continue;
            PwDropLifted();
            if (PwGlobalKey(k)) continue;
            PwKeySeen();
            return k;
        }
        if (usedUp) {
            // Keys have run out: the end as if Alt-X had been confirmed. While
            // the exit function runs, waits end at once.
            if (PwExiting()) return PWK_ESC;
            PwOrderlyExit(0);
        }
        if (g_waitfn && !g_inWaitFn) {
            g_inWaitFn = true;
            int16_t r = g_waitfn();
            g_inWaitFn = false;
            // A non-zero result is an input event without a key.
            if (r) return 0;
        }
        PwPresentIfDue();
        if (!g_waitfn) {
            PwSleep(std::min(sleepMs, 250));
        } else if (PwIdle()) {
            PwSleep(std::min(sleepMs, kIdleSleepMs));
        }
    }
}

int pw_getkey(void)
{
    return PwWaitKey();
}

int pwl_kbhit(void)
{
    if (!PwRunning()) return 0;
    PwCheckSignal();
    if (g_pending || !g_given.empty()) return 1;
    // A busy caller asks after every frame it handles: the keys and the
    // screen are looked at on every 32nd call then, some microseconds apart.
    static unsigned busyCalls = 0;
    if (!PwIdle() && (++busyCalls & 31u) != 0) return 0;
    int sleepMs = 0;
    bool usedUp = false;
    int k = Translate(ReadAnyKey(&sleepMs, &usedUp, !PwIdle()), false);
    if (k) {
        g_pending = k;
        return 1;
    }
    // A used-up script counts as a key, so that the caller's pw_getkey ends the run.
    if (usedUp) return 1;
    PwPresentIfDue();
    if (PwIdle()) {
        PwSleep(std::min(sleepMs, kIdleSleepMs));
        k = Translate(ReadAnyKey(&sleepMs, &usedUp), false);
        if (k) {
            g_pending = k;
            return 1;
        }
    }
    return 0;
}

int pwl_pollkey(void)
{
    if (!PwRunning()) return 0;
    PwCheckSignal();
    // A key script is played as by someone who waits for the program to be
    // done before typing on, unless it waits for a text on the screen (the
    // progress of the work, say): then it goes on as the screen shows it.
    if (g_given.empty() && !g_pending && PwScriptTypesNext()) {
        PwPresentIfDue();
        return 0;
    }
    for (;;) {
        int sleepMs = 0;
        bool usedUp = false;
        int k = ReadAnyKey(&sleepMs, &usedUp, true);
        if (!k) break;
        k = Translate(k, false);
        if (!k) continue;
        PwDropLifted();
        if (PwGlobalKey(k)) continue;
        PwKeySeen();
        return k;
    }
    PwPresentIfDue();
    return 0;
}

void pwl_givekeys(const int* keys, int n)
{
    for (int i = n - 1; i >= 0; --i) g_given.push_front(keys[i]);
}

PwWaitFn pwl_waitfn(void)
{
    return g_waitfn;
}

PwWaitFn pwl_kbwait(PwWaitFn fn)
{
    PwWaitFn old = g_waitfn;
    g_waitfn = fn;
    return old;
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
