// Socket owners: which local TCP or UDP socket, and which process, owns a
// 5-tuple, from the kernel's socket dump and the sockets under /proc/PID/fd,
// with the addresses of the host (its network namespace). Main flow only;
// every table is taken once, by SoInit.
#pragma once

#include <cstdint>

#include "platform/sockowner/sockdiag.h"

// The owner of a socket: its uid (always known), and its process when one
// could be read: pid 0 when not (another user's without the rights to read
// its descriptors, or a process gone before it was seen).
struct SoOwner {
    uint32_t uid = 0;
    uint32_t inode = 0;
    int32_t pid = 0;
    char comm[16] = "";
    char cmdline[96] = "";
};

// Takes room for sockets sockets (closed ones kept included) and procs
// processes; false without memory.
bool SoInit(int sockets, int procs);
void SoEnd();

// Dumps the sockets and reads the host's addresses again, then reads /proc
// for the processes of sockets that have none yet. At most once every
// kSoRefreshMs: returns false (and does nothing) sooner after the last. A
// socket gone from the dump keeps its last owner for kSoKeepMs.
constexpr uint32_t kSoRefreshMs = 250;
constexpr uint32_t kSoKeepMs = 10000;
bool SoRefresh(uint32_t nowMs);
// Refreshes made so far (a lookup that misses after one made later than a
// frame was counted will not find it).
uint32_t SoRefreshes();

// An address of this host, or a loopback address.
bool SoIsLocal(const SoAddr& a);

// The owner of the socket with local end (local, lport) that talks to
// (remote, rport): the connected socket of the 5-tuple, else one bound to
// the local end (a listener, an unconnected UDP socket), on the address or
// on the wildcard. False when the last dump held none.
bool SoFind(uint8_t proto, const SoAddr& local, uint16_t lport, const SoAddr& remote,
            uint16_t rport, SoOwner* out);

// Figures of the last refresh (the benchmark's and Info's).
struct SoFigures {
    int sockets = 0;          // held, closed ones kept included
    int processes = 0;        // with a socket among them
    int scanned = 0;          // /proc entries read by the last scan
    bool unreadable = false;  // some process's descriptors could not be read
    int dumpErrno = 0;        // why the last dump failed, 0 when it did not
};
SoFigures SoGetFigures();
