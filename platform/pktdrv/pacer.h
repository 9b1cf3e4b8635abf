// Flow control of a live driver's receive thread. A frame the dispatcher
// refuses although it took one as long before means a pool is empty: the main
// flow is behind. Handing up the next frames at once would only have each of
// them refused and lost, while the kernel's capture ring, which holds far more
// traffic than the pools, fills by itself. So after such a refusal the
// receive thread waits before it hands up the next frame, longer while the
// refusals go on; the frames wait in the ring meanwhile.
// A frame longer than any taken so far may just be too long for the pools
// (offloads make frames of up to 64 KiB), so its refusal tells nothing. A
// shorter frame taken meanwhile may have come from the other pool, so only a
// frame as long as the shortest one refused ends the waiting.
#pragma once

#include <cstdint>

class ReceivePacer {
public:
    // The first wait after a refusal and the longest. The first lets the main
    // flow give back a few hundred buffers at its pace; the longest bounds
    // both the frames lost while the main flow stands still (one per wait)
    // and its idle time once it goes on, while the frames wait in the ring.
    static constexpr uint32_t FIRST_WAIT_US = 250;
    static constexpr uint32_t LONGEST_WAIT_US = 2000;

    // After a delivery that gave result (1 taken, 0 refused, -1 not wanted)
    // for a frame of len bytes: the microseconds to wait before the next one.
    uint32_t After(int result, uint32_t len)
    {
        if (result > 0) {
            if (len > LongestTaken) LongestTaken = len;
            if (len >= ShortestRefused) {
                Wait = 0;
                ShortestRefused = UINT32_MAX;
            }
            return 0;
        }
        if (result < 0 || len > LongestTaken) return 0;
        if (len < ShortestRefused) ShortestRefused = len;
        Wait = Wait == 0 ? FIRST_WAIT_US : (Wait * 2 < LONGEST_WAIT_US ? Wait * 2 : LONGEST_WAIT_US);
        return Wait;
    }

private:
    uint32_t LongestTaken = 0;
    uint32_t ShortestRefused = UINT32_MAX;
    uint32_t Wait = 0;
};
