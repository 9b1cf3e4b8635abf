// A recursive ticket lock: critical sections are a few instructions long,
// waiters are served in turn so that neither the main flow nor a receive
// thread can starve the other, and a clock read may happen inside a section
// that already holds the lock.
#include "interrupts.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

std::atomic<uint32_t> next_ticket{0};
std::atomic<uint32_t> now_serving{0};
// Sections the calling thread holds; only the owner's count is above 0.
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
    const uint32_t ticket = next_ticket.fetch_add(1, std::memory_order_relaxed);
    unsigned spins = 0;
    while (now_serving.load(std::memory_order_acquire) != ticket) {
        // Spin briefly; give the core away only when the holder seems to have
        // lost its own (more threads than cores).
        if (++spins < 4096)
            CpuRelax();
        else
            std::this_thread::yield();
    }
    depth = 1;
}

void EnableInterrupts()
{
    if (depth == 0) return;
    if (--depth > 0) return;
    now_serving.fetch_add(1, std::memory_order_release);
}
