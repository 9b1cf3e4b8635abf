// The one global interrupt lock: "disable interrupts" and "enable interrupts"
// of the design. Receive threads, the tick thread and the main flow all take it
// for their critical sections.
#pragma once

// Takes the lock. Nests within one thread: each call needs its EnableInterrupts.
void DisableInterrupts();
// Gives the lock back once the outermost DisableInterrupts is matched.
void EnableInterrupts();

// Holds the interrupt lock for the lifetime of a scope.
class InterruptGuard {
public:
    InterruptGuard() { DisableInterrupts(); }
    ~InterruptGuard() { EnableInterrupts(); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};
