// The kernel's socket dump: requests and the reading of replies of the
// sock_diag netlink interface for TCP and UDP sockets (linux/inet_diag.h).
#pragma once

#include <cstddef>
#include <cstdint>

// An address as the traffic counts hold it: IPv4 in the low 32 bits of w[0]
// (w[1] 0), IPv6 in two words, the first byte the highest. An IPv4-mapped
// IPv6 address (::ffff:a.b.c.d) is held as the IPv4 address it maps.
struct SoAddr {
    uint8_t ver = 0;  // 4 or 6
    uint64_t w[2] = {};
    bool operator==(const SoAddr& o) const
    {
        return ver == o.ver && w[0] == o.w[0] && w[1] == o.w[1];
    }
};

// One socket of the dump: its local and remote ends (remote all 0 for a
// listening or unconnected one), its owner's uid and its inode (0 for one
// no process holds any more, as in TIME-WAIT).
struct SoSocket {
    uint8_t proto = 0;  // 6 TCP, 17 UDP
    uint8_t state = 0;  // the kernel's TCP state (UDP: 7 unconnected, 1 connected)
    SoAddr local, remote;
    uint16_t lport = 0, rport = 0;
    uint32_t uid = 0;
    uint32_t inode = 0;
};

// Fills out (at least kSoDiagRequestBytes) with a dump request for the
// sockets of family (AF_INET, AF_INET6) and proto; returns its length.
constexpr size_t kSoDiagRequestBytes = 72;
size_t SoDiagRequest(uint8_t* out, int family, uint8_t proto, uint32_t seq);

enum SoDiagResult {
    SODIAG_MORE,   // every message read; the dump goes on in the next reply
    SODIAG_DONE,   // the dump's end (NLMSG_DONE)
    SODIAG_ERROR,  // the kernel refused the dump (*err its errno), or the reply is malformed
};

using SoDiagSink = void (*)(void* ctx, const SoSocket& s);

// Reads one reply of len bytes (host order, as netlink is): each
// SOCK_DIAG_BY_FAMILY message of proto goes to sink. A message shorter than
// its header says, or a header longer than the reply, is malformed (*err 0);
// an error message whose code is no errno value gives EPROTO.
SoDiagResult SoDiagParse(const uint8_t* data, size_t len, uint8_t proto, SoDiagSink sink, void* ctx,
                         int* err);
