// The schedule of a paced replay (replay_pace.h).
#include "platform/pktdrv/replay_pace.h"

#include <algorithm>

namespace {

constexpr int64_t NS_PER_S = 1000000000;

}  // namespace

int64_t ReplayPace::Due(int64_t stampNs, int64_t now)
{
    LastLag = 0;
    if (!Based) {
        Based = true;
        BaseWall = PrevDue = now;
        PrevStamp = stampNs;
        Since = 0;
    }
    int64_t due;
    if (Rate) {
        // i/N seconds from the base, split so that no product overflows
        // however long an endless loop runs.
        due = BaseWall + static_cast<int64_t>(Since / Rate) * NS_PER_S +
              static_cast<int64_t>(Since % Rate * NS_PER_S / Rate);
    } else {
        // The recorded gap to the frame before: a stamp that goes back adds none.
        due = PrevDue + std::clamp<int64_t>(stampNs - PrevStamp, 0, PACE_FAR_NS);
    }
    if (now - due > PACE_MAX_LAG_NS) {
        LastLag = now - due;
        BaseWall = due = now;
        Since = 0;
    }
    PrevDue = due;
    PrevStamp = stampNs;
    ++Since;
    return due;
}
