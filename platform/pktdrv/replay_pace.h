// The schedule of a paced replay: when each frame is due, in nanoseconds of
// the caller's clock, from its time stamp (the recorded pace) or from its
// place in the series (a fixed rate). Private to platform/pktdrv.
//
// The schedule is absolute: a replay that falls behind for a moment (a late
// wake-up, a preempted thread) catches up, so the average rate holds. Only a
// stall longer than PACE_MAX_LAG_NS starts the timing afresh from the frame
// that found it; the time lost before it stays lost, and the caller says so.
#pragma once

#include <cstdint>

// Behind by more than this, the timing starts afresh: a backlog this long at
// 400,000 frames a second is 8,000 frames, delivered at once.
constexpr int64_t PACE_MAX_LAG_NS = 20000000;

// Gaps longer than this (about 31 years) are taken as this long, so that the
// clock plus a gap never overflows.
constexpr int64_t PACE_FAR_NS = 1000000000000000000;

class ReplayPace {
public:
    // rate: frames per second, 0 for the pace the time stamps give.
    explicit ReplayPace(uint32_t rate) : Rate(rate) {}

    // The next frame starts the timing (a new pass at the recorded pace, a
    // replay that waited for a handle).
    void Restart() { Based = false; }

    // When the frame stamped stampNs (nanoseconds, 0 or more) is due, given
    // the clock reads now (0 or more); counts the frame. The gap to the
    // frame before counts at most PACE_FAR_NS, a stamp that goes back as
    // none. A frame that finds the replay further behind than
    // PACE_MAX_LAG_NS is due now and starts the timing again (Rebased() then
    // says by how much it was late).
    int64_t Due(int64_t stampNs, int64_t now);

    // The lateness that made the last frame start the timing again, 0 when
    // it did not.
    int64_t Rebased() const { return LastLag; }

private:
    uint32_t Rate;
    bool Based = false;
    int64_t BaseWall = 0;   // a fixed rate: when the frame the timing counts from was due
    uint64_t Since = 0;     // and the frames since it
    int64_t PrevDue = 0;    // the recorded pace: when the frame before was due
    int64_t PrevStamp = 0;  // and its time stamp
    int64_t LastLag = 0;
};
