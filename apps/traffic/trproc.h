// Traffic by process: every IP frame counted under the local process whose
// TCP or UDP socket sent or received it, or under why none did. The frame
// only finds its 5-tuple in a fixed table; which socket owns a new tuple is
// asked of the kernel later, in free time (TrProcWork), and its frames wait
// in the tuple until then. Main flow only; nothing is allocated per frame.
#pragma once

#include <cstdint>

#include "NPD/PROTO/proto.h"
#include "apps/traffic/trtab.h"

// What a row counts.
enum TrProcKind : uint8_t {
    TRP_PROCESS,   // a process, by PID and command
    TRP_USER,      // sockets of a user whose processes could not be read
    TRP_NOSOCKET,  // to or from this host, but no local socket's (closed, ICMP, forwarded)
    TRP_NOTHOST,   // between two other hosts
    TRP_NOTIP,     // no IP header (ARP ...)
    TRP_PENDING,   // the owner is still being asked for
    TRP_OTHER,     // the tables were full
};

// Frames a host's process sent go "out"; the rest "in": received by it, or
// seen on the wire without either end here.
struct TrProcRow {
    TrProcKind kind = TRP_OTHER;
    int32_t pid = 0;
    uint32_t uid = 0;
    char user[16] = "";
    char comm[16] = "";
    char cmdline[96] = "";
    TrCounts out, in;
    TrCounts last;  // both directions in the last whole second
    TrCounts mark;  // both when that second ended
};

// Room for flows 5-tuples and owners rows; false without memory.
bool TrProcInit(int flows, int owners);
void TrProcEnd();
// Forgets every tuple and count (the room stays).
void TrProcClear();
// Counts one frame by the walk the traffic counts made of it. A frame that
// does not come from a live capture (a file replayed) is no traffic of this
// host's sockets now: it counts as "not this host".
void TrProcFrame(const uint8_t* data, int len, const ProtoPath& p, bool live = true);
// Free-time work: asks for the owners of the tuples that wait (at most a few
// times a second). True when it asked.
bool TrProcWork(uint32_t nowMs);
// Once a second: the last second's counts; tuples whose owner is known and
// that carried nothing for a while give back their room.
void TrProcRoll();
// Rows in the order they came; the special kinds first, one row each.
// The first row of an owner (process or user); the special kinds come before.
constexpr int kTrProcFirstOwner = TRP_OTHER + 1;
int TrProcRows();
const TrProcRow& TrProcRowAt(int i);
// Tuples held and waiting (tests, the benchmark).
int TrProcFlows();
int TrProcWaiting();
