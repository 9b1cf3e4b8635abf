// Window kit pacing: the kit's clock, when the composed screen is shown, and
// the sleep in poll() on the terminal, the wake-up descriptor and the signal
// pipe.
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "platform/pw/pw_internal.h"

namespace {

int g_wakeFd = -1;
// Descriptors of their owners that end the sleep too; never read by the kit.
constexpr int kWatchMax = 16;
int g_watched[kWatchMax];
int g_watchCount = 0;
bool g_idle = true;
unsigned long g_presentedGen = 0;
long long g_lastPresent = 0;
// A key went to the caller since the last showing: what it changed is shown
// at the next chance, not after the 50 ms that other drawing waits.
bool g_keySeen = false;

constexpr int kPresentEveryMs = 50;

// The kit's clock for its own pacing: terminal reads, screen refresh and the
// idle spin. Reading the clock can cost a system call, and a busy caller asks
// after every turn of its work, so the clock is read on every 16th call and
// the value kept in between; after a sleep it is read again at once.
bool g_paceFresh = false;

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

// Milliseconds until the screen should be shown; -1 when nothing changed.
int PresentDue()
{
    if (!PwRunning() || g_presentedGen == PwDrawGeneration()) return -1;
    if (g_keySeen) return 0;
    long long since = PaceNowUs() / 1000 - g_lastPresent;
    return since >= kPresentEveryMs ? 0 : static_cast<int>(kPresentEveryMs - since);
}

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

void PwPresent()
{
    static PwScreen screen;
    PwCompose(&screen);
    PwActiveBackend()->Present(screen);
    g_presentedGen = PwDrawGeneration();
    g_lastPresent = PaceNowUs() / 1000;
    g_keySeen = false;
}

void PwPresentIfDue()
{
    if (PresentDue() == 0) PwPresent();
}

void PwPresentNow()
{
    if (PwRunning() && g_presentedGen != PwDrawGeneration()) PwPresent();
}

void PwSleep(int ms)
{
    int due = PresentDue();
    if (due >= 0 && due < ms) ms = due;
    if (ms < 0) ms = 0;
    struct pollfd fds[3 + kWatchMax];
    nfds_t n = 0;
    PwBackend* backend = PwActiveBackend();
    int in = backend ? backend->InputFd() : -1;
    if (in >= 0) fds[n++] = {in, POLLIN, 0};
    if (g_wakeFd >= 0) fds[n++] = {g_wakeFd, POLLIN, 0};
    if (PwSignalFd() >= 0) fds[n++] = {PwSignalFd(), POLLIN, 0};
    const nfds_t drained = n;
    for (int i = 0; i < g_watchCount; ++i) fds[n++] = {g_watched[i], POLLIN, 0};
    const int ready = poll(fds, n, ms);
    g_paceFresh = false;
    if (ready > 0) {
        for (nfds_t i = 0; i < drained; ++i) {
            if ((fds[i].revents & POLLIN) && fds[i].fd != in) Drain(fds[i].fd);
        }
    }
}

bool PwIdle()
{
    return g_idle;
}

void PwPacingStart()
{
    g_idle = true;
}

void PwPacingEnd()
{
    g_wakeFd = -1;
}

void pwl_wakeup_fd(int fd)
{
    g_wakeFd = fd;
}

int pwl_watch_fd(int fd, int on)
{
    for (int i = 0; i < g_watchCount; ++i) {
        if (g_watched[i] != fd) continue;
        if (!on) g_watched[i] = g_watched[--g_watchCount];
        return 0;
    }
    if (!on) return 0;
    if (fd < 0 || g_watchCount == kWatchMax) return -1;
    g_watched[g_watchCount++] = fd;
    return 0;
}

int pwl_isidle(void)
{
    return g_idle ? 1 : 0;
}

void pwl_idle(int idle)
{
    // A caller with work keeps turning; a quiet one may sleep at once. (The
    // receive path holds frames in its pools and the capture ring while the
    // main loop wakes, so no turning on for a moment is needed, nor a clock
    // reading on every turn.)
    g_idle = idle != 0;
}

void PwKeySeen()
{
    g_keySeen = true;
}
