// Vectors 08h and 1Ch, the tick thread and the emulated 8253 channel 0.
#include "platform/dos/vectors.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dos/interrupts.h"
#include "platform/dos/tick_internal.h"
#include "platform/dos/timesource.h"

namespace {

void BiosUserTickDefault() {}

// The BIOS tick work that matters here: pass the tick on to the user tick.
void BiosTimerDefault();

std::atomic<DosIsr> vec_timer{BiosTimerDefault};
std::atomic<DosIsr> vec_usertick{BiosUserTickDefault};

void BiosTimerDefault()
{
    vec_usertick.load(std::memory_order_acquire)();
}

// Tick grid: written only with the interrupt lock held, read without it.
std::atomic<uint64_t> last_tick_us{0};
std::atomic<bool> grid_set{false};
// Odd while a tick is being fired or the count restarted: readers of the
// timer that want the count and the tick handler's work to belong to one
// moment read again when it changed (see DosTickSeqBegin).
std::atomic<uint32_t> tick_seq{0};
// The thread firing a tick reads the timer from inside the tick handler.
thread_local bool firing_tick = false;
// The latch is per thread: a latch and its two reads follow each other in one
// thread, so no lock is needed and the receive path never waits for a reader.
thread_local uint16_t latched_count = 0;
thread_local bool latch_high_next = false;
// Programming channel 0: after the control word 0x34 the reload value comes
// as two bytes, and the count restarts once the second one is written.
int reload_bytes_due = 0;

std::mutex thread_mutex;
std::condition_variable thread_wake;
std::thread tick_thread;
// Each tick thread runs while the generation it was started with is current,
// so a thread started right after a stop never revives the one being joined.
uint64_t thread_generation = 0;

bool TickNeeded()
{
    return !DosFakeTimeInUse() &&
           (vec_timer.load() != BiosTimerDefault || vec_usertick.load() != BiosUserTickDefault);
}

void EnsureGrid()
{
    if (grid_set) return;
    last_tick_us.store(DosNowUs(), std::memory_order_release);
    grid_set = true;
}

void TickThreadMain(uint64_t generation)
{
    pthread_setname_np(pthread_self(), "kestrova-tick");
    std::unique_lock<std::mutex> lock(thread_mutex);
    {
        // Start on the tick grid of the time source, so the counter keeps
        // counting the tick in which the thread starts.
        InterruptGuard guard;
        EnsureGrid();
        const uint64_t now = DosNowUs();
        const uint64_t last = last_tick_us.load(std::memory_order_relaxed);
        if (now > last) last_tick_us.store(last + (now - last) / DOS_TICK_US * DOS_TICK_US);
    }
    while (thread_generation == generation) {
        const uint64_t next = DosTickLastUs() + DOS_TICK_US;
        const uint64_t now = DosNowUs();
        if (now < next) {
            thread_wake.wait_for(lock, std::chrono::microseconds(next - now));
            continue;
        }
        lock.unlock();
        DosTickFire();
        lock.lock();
    }
}

}  // namespace

uint64_t DosTickLastUs()
{
    return last_tick_us.load(std::memory_order_acquire);
}

void DosTickGridReset(uint64_t base_us)
{
    InterruptGuard guard;
    grid_set = true;
    last_tick_us.store(base_us, std::memory_order_release);
}

void DosTickFire()
{
    InterruptGuard guard;
    EnsureGrid();
    tick_seq.fetch_add(1, std::memory_order_acq_rel);
    firing_tick = true;
    last_tick_us.store(last_tick_us.load(std::memory_order_relaxed) + DOS_TICK_US,
                       std::memory_order_release);
    vec_timer.load(std::memory_order_acquire)();
    firing_tick = false;
    tick_seq.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t DosTickSeqBegin()
{
    if (firing_tick) return tick_seq.load(std::memory_order_acquire);
    uint32_t seq;
    unsigned spins = 0;
    while ((seq = tick_seq.load(std::memory_order_acquire)) & 1u) {
        if (++spins > 1024) std::this_thread::yield();
    }
    return seq;
}

bool DosTickSeqRetry(uint32_t seq)
{
    return tick_seq.load(std::memory_order_acquire) != seq;
}

void DosTickThreadStop()
{
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(thread_mutex);
        if (!tick_thread.joinable()) return;
        ++thread_generation;
        old = std::move(tick_thread);
    }
    thread_wake.notify_all();
    old.join();
}

void DosTickThreadUpdate()
{
    if (!TickNeeded()) {
        DosTickThreadStop();
        return;
    }
    std::lock_guard<std::mutex> lock(thread_mutex);
    if (tick_thread.joinable()) return;
    tick_thread = std::thread(TickThreadMain, thread_generation);
}

DosIsr DosGetVect(uint8_t vector)
{
    switch (vector) {
        case DOS_VEC_TIMER:
            return vec_timer.load(std::memory_order_acquire);
        case DOS_VEC_USERTICK:
            return vec_usertick.load(std::memory_order_acquire);
        default:
            return nullptr;
    }
}

void DosSetVect(uint8_t vector, DosIsr handler)
{
    switch (vector) {
        case DOS_VEC_TIMER:
            vec_timer.store(handler ? handler : BiosTimerDefault);
            break;
        case DOS_VEC_USERTICK:
            vec_usertick.store(handler ? handler : BiosUserTickDefault);
            break;
        default:
            return;
    }
    DosTickThreadUpdate();
}

void DosOutPort(uint16_t port, uint8_t value)
{
    if (port == 0x43 && value == 0x00) {
        // Latch: the counts gone since the last tick, on the time source.
        if (!grid_set) {
            InterruptGuard guard;
            EnsureGrid();
        }
        const uint64_t now = DosNowUs();
        const uint64_t last = last_tick_us.load(std::memory_order_acquire);
        uint64_t counts = now > last ? (now - last) * 65536u / DOS_TICK_US : 0;
        if (counts > 65535) counts = 65535;
        latched_count = static_cast<uint16_t>(65535 - counts);
        latch_high_next = false;
        return;
    }
    InterruptGuard guard;
    if (port == 0x43 && value == 0x34) {
        reload_bytes_due = 2;
        return;
    }
    if (port == 0x40) {
        // Only the standard rate exists, whatever reload value is written; the
        // count restarts as on the real timer, without a tick.
        if (reload_bytes_due > 0 && --reload_bytes_due == 0) {
            tick_seq.fetch_add(1, std::memory_order_acq_rel);
            grid_set = true;
            last_tick_us.store(DosNowUs(), std::memory_order_release);
            tick_seq.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

uint8_t DosInPort(uint16_t port)
{
    if (port != 0x40) return 0xFF;
    const uint8_t byte = latch_high_next ? static_cast<uint8_t>(latched_count >> 8)
                                         : static_cast<uint8_t>(latched_count & 0xFF);
    latch_high_next = !latch_high_next;
    return byte;
}

void DosVectorsReset()
{
    vec_timer.store(BiosTimerDefault);
    vec_usertick.store(BiosUserTickDefault);
    DosTickThreadStop();
}
