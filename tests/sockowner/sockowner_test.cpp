// Socket owners: sock_diag replies read field by field (a table of replies,
// well formed and not), and this process's own TCP and UDP sockets found in
// the kernel's dump with their PID and command, a closed one kept a while.
#include "platform/sockowner/sockowner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sockowner/sockdiag.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A netlink message of type with body, padded as the kernel pads it.
Bytes Message(uint16_t type, const void* body, size_t len, int cut = 0)
{
    // nlmsg_len counts the header and the body but not the padding, while the buffer is rounded up
    // to netlink's 4-byte alignment, so a following message starts where a reader expects it. The
    // cut comes off the finished buffer, and the header goes on claiming the full length.
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + len);
    h.nlmsg_type = type;
    Bytes out(NLMSG_ALIGN(h.nlmsg_len));
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + NLMSG_HDRLEN, body, len);
    out.resize(out.size() - static_cast<size_t>(cut));
    return out;
}

// The cut here shortens the body before the header is built, so the length field agrees with what
// is there. With 8 cut from the 72 bytes of inet_diag_msg the message says 80 and is 80 long:
// whole as netlink, yet too short to hold a socket.
Bytes Diag(uint8_t family, const char* src, uint16_t sport, const char* dst, uint16_t dport,
           uint32_t uid, uint32_t inode, size_t cut = 0)
{
    inet_diag_msg m{};
    m.idiag_family = family;
    m.idiag_state = 1;
    // Ports and addresses go in network byte order, the uid and inode in the host's, as the kernel
    // lays them out.
    m.id.idiag_sport = htons(sport);
    m.id.idiag_dport = htons(dport);
    inet_pton(family, src, m.id.idiag_src);
    inet_pton(family, dst, m.id.idiag_dst);
    m.idiag_uid = uid;
    m.idiag_inode = inode;
    return Message(SOCK_DIAG_BY_FAMILY, &m, sizeof m - cut);
}

// An error message with code as the kernel writes it (an errno negated).
Bytes Error(int code)
{
    nlmsgerr e{};
    e.error = code;
    return Message(NLMSG_ERROR, &e, sizeof e);
}

std::string Text(const SoAddr& a)
{
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(a.w[i / 8] >> (56 - 8 * (i % 8)));
    char t[INET6_ADDRSTRLEN] = "";
    if (a.ver == 4)
        inet_ntop(AF_INET, b + 4, t, sizeof t);
    else
        inet_ntop(AF_INET6, b, t, sizeof t);
    return t;
}

// The callback given to SoDiagParse. It appends each socket as text in the order reported, so one
// string comparison checks the fields, the count and the order.
void Collect(void* ctx, const SoSocket& s)
{
    auto* out = static_cast<std::string*>(ctx);
    *out += Text(s.local) + ":" + std::to_string(s.lport) + ">" + Text(s.remote) + ":" +
            std::to_string(s.rport) + " u" + std::to_string(s.uid) + " i" +
            std::to_string(s.inode) + ";";
}

// Joins messages back to back, as one read from a netlink socket can return several.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(SockDiag, RepliesAsRead)
{
    const Bytes v4 = Diag(AF_INET, "10.0.0.1", 40000, "10.0.0.2", 80, 1000, 77);
    const Bytes mapped = Diag(AF_INET6, "::ffff:10.0.0.1", 53, "::", 0, 0, 5);
    const Bytes v6 = Diag(AF_INET6, "fd00::1", 443, "fd00::2", 50000, 7, 9);
    const struct {
        const char* what;
        Bytes reply;
        SoDiagResult result;
        // The errno as a positive number. A malformed reply is SODIAG_ERROR with 0, which tells it
        // from a refusal by the kernel; a code that is no negated errno becomes EPROTO. INT32_MIN
        // is in the table because negating it overflows an int.
        int err;
        // Sockets read before a fault are still reported, so an error row can expect some here.
        std::string sockets;
    } cases[] = {
        {"two sockets, more to come", Cat({v4, v6}), SODIAG_MORE, 0,
         "10.0.0.1:40000>10.0.0.2:80 u1000 i77;fd00::1:443>fd00::2:50000 u7 i9;"},
        {"an IPv4-mapped address is IPv4's", mapped, SODIAG_MORE, 0, "10.0.0.1:53>:::0 u0 i5;"},
        {"the end after a socket", Cat({v4, Message(NLMSG_DONE, "\0\0\0\0", 4)}), SODIAG_DONE, 0,
         "10.0.0.1:40000>10.0.0.2:80 u1000 i77;"},
        {"the kernel refuses", Error(-EPERM), SODIAG_ERROR, EPERM, ""},
        {"an acknowledgement ends", Error(0), SODIAG_DONE, 0, ""},
        {"an error code that is no errno", Error(INT32_MIN), SODIAG_ERROR, EPROTO, ""},
        {"a positive error code", Error(5), SODIAG_ERROR, EPROTO, ""},
        {"a message cut short", Cat({v4, Bytes(v6.begin(), v6.end() - 8)}), SODIAG_ERROR, 0,
         "10.0.0.1:40000>10.0.0.2:80 u1000 i77;"},
        {"a body shorter than a socket", Diag(AF_INET, "1.2.3.4", 1, "5.6.7.8", 2, 0, 0, 8),
         SODIAG_ERROR, 0, ""},
        {"a header alone, cut", Bytes(v4.begin(), v4.begin() + 10), SODIAG_ERROR, 0, ""},
        {"a socket message without its body", Message(SOCK_DIAG_BY_FAMILY, "", 0, 0), SODIAG_ERROR,
         0, ""},
    };
    for (const auto& c : cases) {
        std::string got;
        // Starts at a value no row expects, so a row passes only if SoDiagParse stores err itself,
        // on success too.
        int err = -1;
        EXPECT_EQ(SoDiagParse(c.reply.data(), c.reply.size(), 6, Collect, &got, &err), c.result)
            << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(got, c.sockets) << c.what;
    }
    Bytes tiny = v4;
    const uint32_t three = 3;  // a length that cannot hold its own header
    // nlmsg_len is the first field of the header, so these four bytes replace it and leave the
    // rest of the message as it was.
    std::memcpy(tiny.data(), &three, 4);
    int err = 0;
    std::string got;
    EXPECT_EQ(SoDiagParse(tiny.data(), tiny.size(), 6, Collect, &got, &err), SODIAG_ERROR);
}

SoAddr V4(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    SoAddr s;
    s.ver = 4;
    s.w[0] = ntohl(a.s_addr);
    return s;
}

SoAddr V6(const char* text)
{
    uint8_t b[16];
    inet_pton(AF_INET6, text, b);
    SoAddr s;
    s.ver = 6;
    // Eight shifts fill a word completely, so the first byte ends up highest: ::1 gives w[0] = 0
    // and w[1] = 1.
    for (int i = 0; i < 16; ++i) s.w[i / 8] = s.w[i / 8] << 8 | b[i];
    return s;
}

// Asks the kernel which port it chose. For a descriptor of -1 getsockname fails, the zeroed
// address stays as it is, and the result is 0.
uint16_t PortOf(int fd)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// The port is left 0, so the kernel picks a free one and tests running side by side don't collide;
// PortOf tells which. An IPv6 address that can't be bound gives -1, which lets the caller leave
// out its ::1 checks.
int Bound(int family, int type, const char* addr)
{
    const int fd = socket(family, type, 0);
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, addr, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        const int off = 0;
        // Must come before bind, since Linux refuses the change on a bound socket. Setting it
        // outright also makes the test independent of the host's bindv6only default.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, addr, &a.sin6_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// The kernel keeps at most 15 characters of the name, so a longer program name is cut here just as
// it is in the owner's comm. getline drops the newline.
std::string Comm()
{
    std::ifstream f("/proc/self/comm");
    std::string s;
    std::getline(f, s);
    return s;
}

TEST(SockOwner, FindsThisProcessSocketsAndKeepsAClosedOne)
{
    ASSERT_TRUE(SoInit(4096, 256));
    // A TCP connection over loopback, a UDP socket on IPv6's wildcard (which
    // takes IPv4 too) and one on ::1, where the host has IPv6.
    const int listener = Bound(AF_INET, SOCK_STREAM, "127.0.0.1");
    // Nothing calls accept: the kernel completes the handshake from the backlog, so connect
    // returns while the server's end still belongs to no descriptor. The second row of the table
    // depends on this.
    ASSERT_EQ(listen(listener, 4), 0);
    const uint16_t lport = PortOf(listener);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(lport);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const uint16_t cport = PortOf(client);
    const int any6 = Bound(AF_INET6, SOCK_DGRAM, "::");
    const int lo6 = Bound(AF_INET6, SOCK_DGRAM, "::1");
    const int udp = Bound(AF_INET, SOCK_DGRAM, "127.0.0.1");
    to.sin_port = htons(9);
    // Connecting a UDP socket sends nothing; it only fixes the peer, so the kernel lists this
    // socket with remote port 9.
    ASSERT_EQ(connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const uint16_t uport = PortOf(udp);

    // The time is an argument, so the test moves the clock by hand and never sleeps. The sockets
    // have to be open before this call, as the lookups below rely on what it reads.
    ASSERT_TRUE(SoRefresh(1000));
    EXPECT_FALSE(SoRefresh(1000 + kSoRefreshMs - 1)) << "refreshed sooner than allowed";
    EXPECT_EQ(SoGetFigures().dumpErrno, 0);
    EXPECT_TRUE(SoIsLocal(V4("127.0.0.1")));
    EXPECT_TRUE(SoIsLocal(V6("::1")));
    EXPECT_FALSE(SoIsLocal(V4("198.51.100.77")));

    const std::string comm = Comm();
    SoOwner o;
    // Addresses are seen from this host, local end first. The first two rows are one connection
    // from its two sides, with the ports swapped.
    const struct {
        const char* what;
        uint8_t proto;
        SoAddr local;
        uint16_t lport;
        SoAddr remote;
        uint16_t rport;
        bool found;
    } cases[] = {
        {"the client's end", 6, V4("127.0.0.1"), cport, V4("127.0.0.1"), lport, true},
        {"the accepted end, not accepted yet: the listener", 6, V4("127.0.0.1"), lport,
         V4("127.0.0.1"), cport, true},
        {"IPv4 to the IPv6 wildcard", 17, V4("127.0.0.1"), PortOf(any6), V4("127.0.0.9"), 9, true},
        {"IPv6 to the IPv6 wildcard", 17, V6("::1"), PortOf(any6), V6("::1"), 9, true},
        {"no socket on the port", 17, V4("127.0.0.1"), 9, V4("127.0.0.1"), 9, false},
        {"UDP is not TCP", 6, V4("127.0.0.1"), PortOf(any6), V4("127.0.0.9"), 9, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SoFind(c.proto, c.local, c.lport, c.remote, c.rport, &o), c.found) << c.what;
        // The owner is checked only after a hit; o is shared by all rows and may still hold an
        // earlier one's.
        if (!c.found) continue;
        EXPECT_EQ(o.pid, getpid()) << c.what;
        EXPECT_EQ(o.uid, getuid()) << c.what;
        EXPECT_EQ(o.comm, comm) << c.what;
        EXPECT_NE(std::string(o.cmdline).find(comm), std::string::npos) << o.cmdline;
    }
    if (lo6 >= 0) {
        EXPECT_TRUE(SoFind(17, V6("::1"), PortOf(lo6), V6("::1"), 1, &o));
        EXPECT_EQ(o.pid, getpid());
    }

    // Closed, the connected UDP socket keeps its owner for a while, then goes.
    close(udp);
    // The first dump without the socket: the lookup must now be answered from what was remembered.
    ASSERT_TRUE(SoRefresh(1000 + kSoRefreshMs));
    ASSERT_TRUE(SoFind(17, V4("127.0.0.1"), uport, V4("127.0.0.1"), 9, &o));
    EXPECT_EQ(o.pid, getpid());
    // This is kSoRefreshMs + kSoKeepMs after the refresh that first missed the socket, so the
    // keeping time has run out whether it is counted from there or from the last dump that held
    // it.
    ASSERT_TRUE(SoRefresh(1000 + 2 * kSoRefreshMs + kSoKeepMs));
    EXPECT_FALSE(SoFind(17, V4("127.0.0.1"), uport, V4("127.0.0.1"), 9, &o));
    close(client);
    close(listener);
    close(any6);
    if (lo6 >= 0) close(lo6);
    SoEnd();
}

}  // namespace
