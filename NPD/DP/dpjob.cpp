// Job runner: slices of long work between the main loop's turns.
#include "NPD/DP/dpjob.h"

#include <chrono>
#include <cstdint>

#include "platform/pw/pw.h"

namespace {

// A job shorter than this shows no progress and reads no key: it looks to
// the user (and to a key script) as if it had been done at once.
constexpr int64_t kQuietUs = 100000;
int64_t SliceUs = DPJOB_SLICE_US;
int64_t QuietUs = kQuietUs;

bool Running;
int64_t LongestSlice;
// Keys typed while a job runs, given back when it is done.
constexpr int kHeldMax = 64;
int Held[kHeldMax];
int HeldCount;

// The main loop's turns until one finds no frame to deliver, for at most a
// slice's time: a busy capture does not keep the job from moving.
void Turns(PwWaitFn turn)
{
    if (!turn) return;
    const int64_t end = DpDeadline::Now() + SliceUs;
    do {
        turn();
    } while (!pwl_isidle() && DpDeadline::Now() < end);
    pwl_idle(0);  // the job has work: the key wait must not sleep
}

}  // namespace

DpDeadline::DpDeadline(int64_t budgetUs) : end_(Now() + budgetUs) {}

int64_t DpDeadline::Now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool DpJobRun(DpJob& job, void (*progress)(int percent))
{
    // One job at a time: one started from a turn that a job's slices let
    // run is done in one go, so that the turns do not nest.
    if (Running) {
        DpDeadline never(INT64_MAX / 4);
        while (!job.Step(never)) {
        }
        return true;
    }
    Running = true;
    HeldCount = 0;
    const PwWaitFn turn = pwl_waitfn();
    int shown = -1;
    bool done = false;
    bool stopped = false;
    const int64_t loud = DpDeadline::Now() + QuietUs;
    while (!done && !stopped) {
        const int64_t start = DpDeadline::Now();
        DpDeadline deadline(SliceUs);
        done = job.Step(deadline);
        const int64_t held = DpDeadline::Now() - start;
        if (held > LongestSlice) LongestSlice = held;
        if (done) break;
        Turns(turn);
        if (DpDeadline::Now() < loud) continue;
        const int percent = job.Percent();
        if (progress && percent != shown) progress(shown = percent);
        for (int k; (k = pwl_pollkey()) != 0;) {
            if (k == PWK_ESC) {
                stopped = true;
                break;
            }
            if (HeldCount < kHeldMax) Held[HeldCount++] = k;
        }
    }
    Running = false;
    if (done && HeldCount) pwl_givekeys(Held, HeldCount);
    HeldCount = 0;
    return done;
}

bool DpJobRunning()
{
    return Running;
}

int64_t DpJobLongestSliceUs()
{
    return LongestSlice;
}

void DpJobResetStats()
{
    LongestSlice = 0;
}

void DpJobSetTimes(int64_t sliceUs, int64_t quietUs)
{
    SliceUs = sliceUs > 0 ? sliceUs : DPJOB_SLICE_US;
    QuietUs = quietUs >= 0 ? quietUs : kQuietUs;
}
