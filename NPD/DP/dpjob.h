// Long work kept off the main flow: a job that the main loop's turns and a
// slice of its work take in turn, so that frames are delivered and keys read
// while it runs.
#pragma once

#include <cstdint>

// How long one slice of a job may hold the main flow.
constexpr int64_t DPJOB_SLICE_US = 2000;

// The end of a slice. Passed() reads the clock only on every kEvery-th call,
// so that a job may ask once per frame it looks at.
class DpDeadline {
public:
    explicit DpDeadline(int64_t budgetUs);
    bool Passed()
    {
        if (++calls_ % kEvery != 0) return false;
        return Now() >= end_;
    }
    static int64_t Now();  // microseconds on the steady clock

private:
    static constexpr unsigned kEvery = 32;
    int64_t end_;
    unsigned calls_ = 0;
};

// One piece of long work: a search, a display filter, an index build.
struct DpJob {
    virtual ~DpJob() = default;
    // Does work until the deadline has passed; true when the work is done.
    virtual bool Step(DpDeadline& deadline) = 0;
    // How far it has come, 0 to 100.
    virtual int Percent() const = 0;
};

// Runs job to its end, a slice of at most DPJOB_SLICE_US at a time: between
// slices the key wait's function runs (the main loop's turn) until it finds
// no work. From 100 ms on, the keys are looked at between slices too and
// progress (when not NULL) is told the percentage whenever it changed; a
// shorter job looks as if done at once. Esc stops the job; other keys typed
// meanwhile are kept and given back, in order, when the job is done (a stop
// drops them). True when the job is done, false when Esc stopped it. One
// job runs at a time: a job started while another runs is done at once.
bool DpJobRun(DpJob& job, void (*progress)(int percent));
// Whether a job runs now (DpJobRun has not returned).
bool DpJobRunning();
// The longest time one slice held the main flow since the last reset, in
// microseconds.
int64_t DpJobLongestSliceUs();
void DpJobResetStats();
// For tests, which need a job over a small file to take many slices: the
// slice's length and the quiet time before keys and progress (-1: as shipped).
void DpJobSetTimes(int64_t sliceUs, int64_t quietUs);
