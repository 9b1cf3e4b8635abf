// A recursive spinlock: critical sections are a few instructions long, and a
// clock read may happen inside a section that already holds the lock.
#include "interrupts.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<std::thread::id> owner{};
// Only the owning thread touches depth, so it needs no atomicity of its own.
int depth = 0;

}  // namespace

void DisableInterrupts()
{
    const std::thread::id self = std::this_thread::get_id();
    if (owner.load(std::memory_order_relaxed) == self) {
        ++depth;
        return;
    }
    std::thread::id none{};
    unsigned spins = 0;
    while (!owner.compare_exchange_weak(none, self, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        none = std::thread::id{};
        if (++spins > 64) std::this_thread::yield();
    }
    depth = 1;
}

void EnableInterrupts()
{
    if (owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    if (--depth == 0) owner.store(std::thread::id{}, std::memory_order_release);
}
