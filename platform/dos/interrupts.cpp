// A recursive spinlock: critical sections are a few instructions long, and a
// clock read may happen inside a section that already holds the lock. One
// word, taken by exchange and watched by plain loads while it is held, so a
// waiter does not pull the line away from the holder.
#include "platform/dos/interrupts.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<bool> locked{false};
// Sections the calling thread holds; only the holder's count is above 0.
thread_local int depth = 0;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void DisableInterrupts()
{
    if (depth > 0) {
        ++depth;
        return;
    }
    unsigned spins = 0;
    while (locked.exchange(true, std::memory_order_acquire)) {
        while (locked.load(std::memory_order_relaxed)) {
            // Spin briefly; give the core away only when the holder seems to
            // have lost its own (more threads than cores).
            if (++spins < 4096)
                CpuRelax();
            else
                std::this_thread::yield();
        }
    }
    depth = 1;
}

void EnableInterrupts()
{
    if (depth == 0) return;
    if (--depth > 0) return;
    locked.store(false, std::memory_order_release);
}
