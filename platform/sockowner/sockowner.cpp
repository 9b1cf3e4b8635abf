// Socket owners: the dump over one NETLINK_SOCK_DIAG socket, the tables of
// sockets and processes, and the scan of /proc/PID/fd.
#include "platform/sockowner/sockowner.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

namespace {

constexpr int kMaxAddrs = 256;

// A socket as the last dumps held it, with the process found for it.
struct Sock {
    SoSocket s;
    uint32_t seenMs = 0;  // the last dump that held it
    int32_t proc = -1;    // index into Procs, -1 none found
    int32_t procPid = 0;  // the pid that entry had then (the entry may be taken again)
    bool tried = false;   // /proc was read since it came: no process of it could be read
    bool used = false;
};

struct Proc {
    int32_t pid = 0;
    uint32_t uid = 0;
    char comm[16] = "";
    char cmdline[96] = "";
};

// Taken zeroed by calloc, which leaves a table this large (2 MiB) untouched
// until sockets fill it: an entry is written whole when a socket takes it.
std::unique_ptr<Sock[], void (*)(void*)> Socks{nullptr, std::free};
// Open addressing over Socks by 5-tuple and by inode: an entry's index plus
// one, 0 for a free slot, so that calloc's untouched zeros are an empty index.
std::unique_ptr<int32_t[], void (*)(void*)> TupleSlot{nullptr, std::free};
std::unique_ptr<int32_t[], void (*)(void*)> InodeSlot{nullptr, std::free};
uint32_t SlotMask = 0;
int SockRoom = 0, SockCount = 0;
std::unique_ptr<Proc[]> Procs;
int ProcRoom = 0, ProcNext = 0;  // taken round: the oldest process entry goes first
SoAddr Addrs[kMaxAddrs];
int AddrCount = 0;
int Netlink = -1;
uint32_t LastRefreshMs = 0, Refreshes = 0, Seq = 0;
bool Refreshed = false;
SoFigures Figures;

uint64_t Mix(uint64_t h)
{
    h ^= h >> 31;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ h >> 29;
}

uint32_t TupleHash(uint8_t proto, const SoAddr& l, uint16_t lp, const SoAddr& r, uint16_t rp)
{
    uint64_t h = (uint64_t{proto} << 40 | uint64_t{l.ver} << 32 | uint64_t{lp} << 16 | rp) *
                     0x9E3779B97F4A7C15ull +
                 l.w[0] * 0xBF58476D1CE4E5B9ull + l.w[1] * 0x94D049BB133111EBull +
                 r.w[0] * 0xD6E8FEB86659FD93ull + r.w[1] * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(Mix(h) >> 32);
}

bool SameTuple(const SoSocket& s, uint8_t proto, const SoAddr& l, uint16_t lp, const SoAddr& r,
               uint16_t rp)
{
    return s.proto == proto && s.lport == lp && s.rport == rp && s.local == l && s.remote == r;
}

int32_t FindSock(uint8_t proto, const SoAddr& l, uint16_t lp, const SoAddr& r, uint16_t rp)
{
    if (!TupleSlot) return -1;
    for (uint32_t i = TupleHash(proto, l, lp, r, rp) & SlotMask;; i = (i + 1) & SlotMask) {
        const int32_t at = TupleSlot[i] - 1;
        if (at < 0) return -1;
        if (SameTuple(Socks[at].s, proto, l, lp, r, rp)) return at;
    }
}

void IndexSock(int32_t at)
{
    const SoSocket& s = Socks[at].s;
    uint32_t i = TupleHash(s.proto, s.local, s.lport, s.remote, s.rport) & SlotMask;
    while (TupleSlot[i] != 0) i = (i + 1) & SlotMask;
    TupleSlot[i] = at + 1;
    if (s.inode == 0) return;
    for (i = static_cast<uint32_t>(Mix(s.inode) >> 32) & SlotMask; InodeSlot[i] != 0;)
        i = (i + 1) & SlotMask;
    InodeSlot[i] = at + 1;
}

int32_t FindInode(uint32_t inode)
{
    for (uint32_t i = static_cast<uint32_t>(Mix(inode) >> 32) & SlotMask;; i = (i + 1) & SlotMask) {
        const int32_t at = InodeSlot[i] - 1;
        if (at < 0) return -1;
        if (Socks[at].s.inode == inode) return at;
    }
}

// Takes a dumped socket: the entry of its 5-tuple (a new inode there is a
// new socket, whose process is still to be found), else a new one.
void Take(void*, const SoSocket& s)
{
    int32_t at = FindSock(s.proto, s.local, s.lport, s.remote, s.rport);
    if (at < 0) {
        if (SockCount >= SockRoom) return;
        at = SockCount++;
        Socks[at] = Sock{};
        Socks[at].used = true;
        Socks[at].s = s;
        IndexSock(at);
    } else if (Socks[at].s.inode != s.inode && s.inode != 0) {
        // The old inode's index slot stays until the next rebuild; it finds this entry
        // by its new inode only then, which is when the scan looks.
        Socks[at].proc = -1;
        Socks[at].tried = false;
        Socks[at].s = s;
    } else {
        // TIME-WAIT and closing sockets keep the inode and process they had.
        const uint32_t inode = Socks[at].s.inode;
        Socks[at].s = s;
        if (s.inode == 0) Socks[at].s.inode = inode;
    }
    Socks[at].seenMs = LastRefreshMs;
}

// Drops the sockets no dump held for kSoKeepMs and rebuilds both indexes.
void Compact()
{
    int n = 0;
    for (int i = 0; i < SockCount; ++i) {
        if (LastRefreshMs - Socks[i].seenMs > kSoKeepMs) continue;
        if (n != i) Socks[n] = Socks[i];
        ++n;
    }
    SockCount = n;
    std::memset(TupleSlot.get(), 0, (SlotMask + 1) * sizeof(int32_t));
    std::memset(InodeSlot.get(), 0, (SlotMask + 1) * sizeof(int32_t));
    for (int i = 0; i < SockCount; ++i) IndexSock(i);
}

bool OpenNetlink()
{
    if (Netlink >= 0) return true;
    Netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (Netlink < 0) Figures.dumpErrno = errno;
    return Netlink >= 0;
}

// One dump of family and proto into the table; false when it failed.
bool Dump(int family, uint8_t proto)
{
    static uint8_t buf[65536];  // the kernel's dump replies are 32 KiB at most
    uint8_t req[kSoDiagRequestBytes];
    const size_t n = SoDiagRequest(req, family, proto, ++Seq);
    sockaddr_nl nl{};
    nl.nl_family = AF_NETLINK;
    if (sendto(Netlink, req, n, 0, reinterpret_cast<sockaddr*>(&nl), sizeof nl) < 0) {
        Figures.dumpErrno = errno;
        return false;
    }
    for (int replies = 0; replies < 100000; ++replies) {
        const ssize_t got = recv(Netlink, buf, sizeof buf, MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR) continue;
            Figures.dumpErrno = errno;
            return false;
        }
        if (static_cast<size_t>(got) > sizeof buf) {  // cut: the sockets after the cut are lost
            Figures.dumpErrno = EMSGSIZE;
            return false;
        }
        int err = 0;
        const SoDiagResult r =
            SoDiagParse(buf, static_cast<size_t>(got), proto, Take, nullptr, &err);
        if (r == SODIAG_DONE) return true;
        if (r == SODIAG_ERROR) {
            // A family the kernel lacks (IPv6 off) has no sockets to give.
            if (err == ENOENT || err == EAFNOSUPPORT) return true;
            Figures.dumpErrno = err != 0 ? err : EPROTO;
            return false;
        }
    }
    return false;
}

void ReadAddrs()
{
    AddrCount = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (const ifaddrs* i = list; i != nullptr && AddrCount < kMaxAddrs; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        SoAddr a;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            a.ver = 4;
            a.w[0] = ntohl(in->sin_addr.s_addr);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            a.ver = 6;
            for (int b = 0; b < 16; ++b) a.w[b / 8] = a.w[b / 8] << 8 | in->sin6_addr.s6_addr[b];
        } else {
            continue;
        }
        Addrs[AddrCount++] = a;
    }
    freeifaddrs(list);
}

// Reads at most size - 1 bytes of a file under /proc/PID; NULs become blanks
// (a command line's arguments), the last line end goes.
void ReadText(int dir, const char* name, char* out, size_t size)
{
    out[0] = 0;
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n <= 0) return;
    size_t len = static_cast<size_t>(n);
    while (len > 0 && (out[len - 1] == '\n' || out[len - 1] == 0)) --len;
    for (size_t i = 0; i < len; ++i)
        if (out[i] == 0 || out[i] == '\n' || out[i] == '\t') out[i] = ' ';
    out[len] = 0;
}

int32_t TakeProc(int dir, int32_t pid, uint32_t uid)
{
    if (ProcRoom == 0) return -1;
    const int32_t at = ProcNext;
    ProcNext = (ProcNext + 1) % ProcRoom;
    Proc& p = Procs[at];
    p = Proc{};
    p.pid = pid;
    p.uid = uid;
    ReadText(dir, "comm", p.comm, sizeof p.comm);
    ReadText(dir, "cmdline", p.cmdline, sizeof p.cmdline);
    return at;
}

// Reads the descriptors of every process for the sockets that have no
// process yet; the ones whose process cannot be read are not looked for again.
void Scan()
{
    bool wanted = false;
    for (int i = 0; i < SockCount && !wanted; ++i)
        wanted = Socks[i].proc < 0 && !Socks[i].tried && Socks[i].s.inode != 0;
    if (!wanted) return;
    Figures.scanned = 0;
    Figures.unreadable = false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const int32_t pid = static_cast<int32_t>(std::atoi(e->d_name));
        const int dir = openat(dirfd(proc), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) continue;
        ++Figures.scanned;
        const int fds = openat(dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* fdDir = fds >= 0 ? fdopendir(fds) : nullptr;
        if (fdDir == nullptr) {
            if (fds >= 0) close(fds);
            Figures.unreadable = true;
            close(dir);
            continue;
        }
        int32_t at = -1;
        while (const dirent* f = readdir(fdDir)) {
            if (f->d_name[0] == '.') continue;
            char link[64];
            const ssize_t n = readlinkat(dirfd(fdDir), f->d_name, link, sizeof link - 1);
            if (n < 9 || std::memcmp(link, "socket:[", 8) != 0) continue;
            link[n] = 0;
            const int32_t s = FindInode(static_cast<uint32_t>(std::strtoul(link + 8, nullptr, 10)));
            if (s < 0 || Socks[s].proc >= 0) continue;
            if (at < 0) {
                struct stat st {};
                fstat(dir, &st);
                at = TakeProc(dir, pid, st.st_uid);
                if (at < 0) break;
            }
            Socks[s].proc = at;
            Socks[s].procPid = pid;
        }
        closedir(fdDir);
        close(dir);
    }
    closedir(proc);
    for (int i = 0; i < SockCount; ++i) Socks[i].tried = true;
}

}  // namespace

bool SoInit(int sockets, int procs)
{
    SoEnd();
    uint32_t slots = 1;
    while (slots < 2u * static_cast<uint32_t>(sockets)) slots <<= 1;
    Socks.reset(static_cast<Sock*>(std::calloc(static_cast<size_t>(sockets), sizeof(Sock))));
    TupleSlot.reset(static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t))));
    InodeSlot.reset(static_cast<int32_t*>(std::calloc(slots, sizeof(int32_t))));
    Procs.reset(new (std::nothrow) Proc[static_cast<size_t>(procs)]());
    if (!Socks || !TupleSlot || !InodeSlot || !Procs) {
        SoEnd();
        return false;
    }
    SlotMask = slots - 1;
    SockRoom = sockets;
    ProcRoom = procs;
    return true;
}

void SoEnd()
{
    if (Netlink >= 0) close(Netlink);
    Netlink = -1;
    Socks.reset();
    TupleSlot.reset();
    InodeSlot.reset();
    Procs.reset();
    SlotMask = 0;
    SockRoom = SockCount = ProcRoom = ProcNext = 0;
    AddrCount = 0;
    LastRefreshMs = Refreshes = 0;
    Refreshed = false;
    Figures = SoFigures{};
}

bool SoRefresh(uint32_t nowMs)
{
    if (!Socks || (Refreshed && nowMs - LastRefreshMs < kSoRefreshMs)) return false;
    Refreshed = true;
    LastRefreshMs = nowMs;
    ++Refreshes;
    ReadAddrs();
    if (OpenNetlink()) {
        Figures.dumpErrno = 0;
        bool ok = true;
        for (int family : {AF_INET, AF_INET6})
            for (uint8_t proto : {uint8_t{6}, uint8_t{17}}) ok &= Dump(family, proto);
        if (!ok) {  // a reply lost half-way leaves the socket out of step: a fresh one next time
            close(Netlink);
            Netlink = -1;
        }
    }
    Compact();
    Scan();
    Figures.sockets = SockCount;
    int procs = 0;
    for (int i = 0; i < ProcRoom; ++i) procs += Procs[i].pid != 0;
    Figures.processes = procs;
    return true;
}

uint32_t SoRefreshes()
{
    return Refreshes;
}

bool SoIsLocal(const SoAddr& a)
{
    if (a.ver == 4 && a.w[0] >> 24 == 127) return true;
    if (a.ver == 6 && a.w[0] == 0 && a.w[1] == 1) return true;
    for (int i = 0; i < AddrCount; ++i)
        if (Addrs[i] == a) return true;
    return false;
}

bool SoFind(uint8_t proto, const SoAddr& local, uint16_t lport, const SoAddr& remote,
            uint16_t rport, SoOwner* out)
{
    *out = SoOwner{};
    SoAddr none;
    none.ver = local.ver;
    SoAddr any6;
    any6.ver = 6;
    // The connected socket first, then the bound ones; a socket of IPv6's
    // wildcard takes IPv4 too, unless it is IPv6 only. A connection the
    // listener has not handed out yet (no inode, no process) is the listener's.
    const int32_t found[] = {FindSock(proto, local, lport, remote, rport),
                             FindSock(proto, local, lport, none, 0),
                             FindSock(proto, none, lport, none, 0),
                             local.ver == 4 ? FindSock(proto, any6, lport, any6, 0) : -1};
    int32_t at = -1;
    for (int32_t f : found) {
        if (f < 0) continue;
        if (at < 0) at = f;
        if (Socks[f].proc >= 0) {
            at = f;
            break;
        }
    }
    if (at < 0) return false;
    const Sock& s = Socks[at];
    out->uid = s.s.uid;
    out->inode = s.s.inode;
    if (s.proc >= 0 && Procs[s.proc].pid == s.procPid) {
        const Proc& p = Procs[s.proc];
        out->pid = p.pid;
        std::snprintf(out->comm, sizeof out->comm, "%s", p.comm);
        std::snprintf(out->cmdline, sizeof out->cmdline, "%s", p.cmdline);
    }
    return true;
}

SoFigures SoGetFigures()
{
    return Figures;
}
