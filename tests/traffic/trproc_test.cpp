// Traffic by process: frames of this test's own sockets counted under its
// PID and command once the free-time work has asked the kernel, the rows of
// no local socket, of other hosts and of frames without IP adding up to
// every frame counted, and tuples that give back their room but not their
// counts.
#include "apps/traffic/trproc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "apps/traffic/trclass.h"
#include "apps/traffic/trstats.h"
#include "apps/traffic/trview.h"
#include "platform/sockowner/sockowner.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An Ethernet frame of IPv4 from src to dst with a UDP (or other proto)
// header of the two ports and payload bytes behind it.
Bytes Udp4(const char* src, uint16_t sport, const char* dst, uint16_t dport, int payload,
           uint8_t proto = 17)
{
    Bytes f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    const int total = 20 + 8 + payload;
    Bytes ip = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 1, 0, 0, 64, proto, 0, 0};
    in_addr a{}, b{};
    inet_pton(AF_INET, src, &a);
    inet_pton(AF_INET, dst, &b);
    ip.insert(ip.end(), reinterpret_cast<uint8_t*>(&a), reinterpret_cast<uint8_t*>(&a) + 4);
    ip.insert(ip.end(), reinterpret_cast<uint8_t*>(&b), reinterpret_cast<uint8_t*>(&b) + 4);
    f.insert(f.end(), ip.begin(), ip.end());
    const int ulen = 8 + payload;
    Bytes u = {uint8_t(sport >> 8),
               uint8_t(sport),
               uint8_t(dport >> 8),
               uint8_t(dport),
               uint8_t(ulen >> 8),
               uint8_t(ulen),
               0,
               0};
    f.insert(f.end(), u.begin(), u.end());
    f.resize(f.size() + static_cast<size_t>(payload), 0x55);
    return f;
}

Bytes Udp6(const char* src, uint16_t sport, const char* dst, uint16_t dport, int payload)
{
    Bytes f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x86, 0xDD};
    const int ulen = 8 + payload;
    Bytes ip = {0x60, 0, 0, 0, uint8_t(ulen >> 8), uint8_t(ulen), 17, 64};
    uint8_t a[16], b[16];
    inet_pton(AF_INET6, src, a);
    inet_pton(AF_INET6, dst, b);
    ip.insert(ip.end(), a, a + 16);
    ip.insert(ip.end(), b, b + 16);
    f.insert(f.end(), ip.begin(), ip.end());
    Bytes u = {uint8_t(sport >> 8),
               uint8_t(sport),
               uint8_t(dport >> 8),
               uint8_t(dport),
               uint8_t(ulen >> 8),
               uint8_t(ulen),
               0,
               0};
    f.insert(f.end(), u.begin(), u.end());
    f.resize(f.size() + static_cast<size_t>(payload), 0x55);
    return f;
}

uint16_t PortOf(int fd)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// A UDP socket of family bound to addr, connected to (peer, 9) when peer is given.
int Socket(int family, const char* addr, const char* peer)
{
    const int fd = socket(family, SOCK_DGRAM, 0);
    sockaddr_storage s{}, p{};
    socklen_t len = 0;
    auto fill = [&](sockaddr_storage& at, const char* text, uint16_t port) {
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&at);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            inet_pton(AF_INET, text, &in->sin_addr);
            len = sizeof *in;
        } else {
            auto* in = reinterpret_cast<sockaddr_in6*>(&at);
            in->sin6_family = AF_INET6;
            in->sin6_port = htons(port);
            inet_pton(AF_INET6, text, &in->sin6_addr);
            len = sizeof *in;
        }
    };
    fill(s, addr, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&s), len) != 0) {
        close(fd);
        return -1;
    }
    if (peer != nullptr) {
        fill(p, peer, 9);
        connect(fd, reinterpret_cast<sockaddr*>(&p), len);
    }
    return fd;
}

class TrafficProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        TrSizes z;
        ASSERT_TRUE(TrStatsInit(z));
        ASSERT_TRUE(TrViewInit(64));
        ASSERT_TRUE(TrProcInit(64, 16));
        ASSERT_TRUE(SoInit(4096, 256));
    }
    void TearDown() override
    {
        SoEnd();
        TrProcEnd();
        TrViewEnd();
        TrStatsEnd();
    }
    static void Count(const Bytes& f, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            ProtoPath p;
            TrStatsCount(0, f.data(), static_cast<int>(f.size()), &p);
            TrProcFrame(f.data(), static_cast<int>(f.size()), p);
        }
    }
    static std::vector<std::string> Rows()
    {
        const int n = TrViewPrepare(TRV_PROCESSES, TRS_ALL);
        std::vector<std::string> out;
        TrCells cells;
        for (int i = 0; i < n; ++i) {
            TrViewRow(i, &cells);
            std::string line;
            for (int c = 0; c < 8; ++c) {
                if (c) line += '|';
                line += cells.c[c];
            }
            out.push_back(line);
        }
        return out;
    }
    // The rows' frames and bytes, out and in, added up.
    static TrCounts Sum()
    {
        TrCounts s;
        for (int i = 0; i < TrProcRows(); ++i) {
            s.Add(TrProcRowAt(i).out);
            s.Add(TrProcRowAt(i).in);
        }
        return s;
    }
};

std::string Comm()
{
    std::ifstream f("/proc/self/comm");
    std::string s;
    std::getline(f, s);
    return s;
}

TEST_F(TrafficProcesses, FramesGoToTheirSocketsProcessOrWhyNone)
{
    const int v4 = Socket(AF_INET, "127.0.0.1", "127.0.0.1");
    ASSERT_GE(v4, 0);
    const uint16_t p4 = PortOf(v4);
    const int v6 = Socket(AF_INET6, "::1", nullptr);  // none where the host has no IPv6
    const uint16_t p6 = v6 >= 0 ? PortOf(v6) : 0;

    Count(Udp4("127.0.0.1", p4, "127.0.0.1", 9, 100), 3);            // sent by the socket: out
    Count(Udp4("127.0.0.1", 9, "127.0.0.1", p4, 10), 2);             // its answers: in
    if (v6 >= 0) Count(Udp6("::1", 5353, "::1", p6, 20), 4);         // to the bound socket: in
    Count(Udp4("127.0.0.1", 4444, "127.0.0.1", 4445, 0));            // no socket there
    Count(Udp4("127.0.0.1", 0, "127.0.0.2", 0, 12, 1));              // ICMP-like, no ports
    Count(Udp4("198.51.100.1", 1000, "198.51.100.2", 2000, 30), 2);  // two other hosts
    const Bytes arp = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 1, 0x08, 0x06, 0, 1};
    Count(arp);

    // Nothing asked yet: every IP frame waits under "not known yet".
    const uint64_t total = TrStatsGet().total.all.bytes;
    EXPECT_EQ(Sum().bytes, total);
    EXPECT_EQ(TrProcRowAt(TRP_PENDING).in.frames, v6 >= 0 ? 13u : 9u);

    ASSERT_TRUE(TrProcWork(10000));
    EXPECT_EQ(TrProcWaiting(), 0);
    EXPECT_FALSE(TrProcWork(10001)) << "asked again sooner than allowed";
    const std::string pid = std::to_string(getpid()), comm = Comm();
    const int u4 = 142 * 3, u4in = 52 * 2, u6 = 82 * 4;
    std::vector<std::string> want;
    if (v6 >= 0)
        want.push_back(pid + "|" + TrProcRowAt(kTrProcFirstOwner).user + "|" + comm + "|3|" +
                       std::to_string(u4) + "|6|" + std::to_string(u4in + u6) + "|0");
    else
        want.push_back(pid + "|" + TrProcRowAt(kTrProcFirstOwner).user + "|" + comm + "|3|" +
                       std::to_string(u4) + "|2|" + std::to_string(u4in) + "|0");
    want.push_back("||not a local socket|2|96|0|0|0");
    want.push_back("||not this host|0|0|2|144|0");
    want.push_back("||not IP|0|0|1|16|0");
    EXPECT_EQ(Rows(), want);
    EXPECT_EQ(Sum().bytes, total);
    // A wide window shows the command line, its program without folders.
    TrViewSetWidth(140);
    TrViewPrepare(TRV_PROCESSES, TRS_ALL);
    TrCells cells;
    TrViewRow(0, &cells);
    EXPECT_EQ(std::string(cells.c[2]).find(comm), 0u) << cells.c[2];
    TrViewSetWidth(78);

    // Counted straight under their owner from now on, and still after their
    // tuples, idle, gave back their room.
    Count(Udp4("127.0.0.1", p4, "127.0.0.1", 9, 100));
    EXPECT_EQ(TrProcRowAt(kTrProcFirstOwner).out.frames, 4u);
    const int held = TrProcFlows();
    for (int i = 0; i < 12; ++i) TrProcRoll();
    EXPECT_LT(TrProcFlows(), held);
    EXPECT_EQ(TrProcFlows(), 0);
    EXPECT_EQ(TrProcRowAt(kTrProcFirstOwner).out.frames, 4u);
    EXPECT_EQ(Sum().bytes, TrStatsGet().total.all.bytes);

    // A clear forgets rows and tuples.
    TrProcClear();
    EXPECT_EQ(Rows(), std::vector<std::string>{});
    close(v4);
    if (v6 >= 0) close(v6);
}

TEST_F(TrafficProcesses, ReplayedFramesAreNoSocketsOfThisHost)
{
    const Bytes f = Udp4("127.0.0.1", 5000, "127.0.0.1", 9, 10);
    ProtoPath p;
    TrStatsCount(0, f.data(), static_cast<int>(f.size()), &p);
    TrProcFrame(f.data(), static_cast<int>(f.size()), p, false);
    EXPECT_EQ(TrProcRowAt(TRP_NOTHOST).in.frames, 1u);
    EXPECT_EQ(TrProcFlows(), 0) << "a replayed frame asks for no owner";
}

TEST_F(TrafficProcesses, IdleTuplesGoAndTheOthersAreStillFound)
{
    // 50 tuples in a table of 64 (128 slots, so probes run long and cross).
    auto frame = [](int i) {
        return Udp4("198.51.100.1", uint16_t(1000 + i * 7), "198.51.100.2", 9, 0);
    };
    for (int i = 0; i < 50; ++i) Count(frame(i));
    ASSERT_TRUE(TrProcWork(0));
    TrProcRoll();
    TrProcRoll();
    for (int i = 0; i < 50; i += 2) Count(frame(i));  // every other one stays busy
    TrProcRoll();
    TrProcRoll();
    EXPECT_EQ(TrProcFlows(), 25);
    // Each busy tuple is found where the idle ones left it: no new tuple waits.
    for (int i = 0; i < 50; i += 2) Count(frame(i));
    EXPECT_EQ(TrProcFlows(), 25);
    EXPECT_EQ(TrProcWaiting(), 0);
    EXPECT_EQ(TrProcRowAt(TRP_NOTHOST).in.frames, 100u);
    EXPECT_EQ(TrProcRowAt(TRP_PENDING).in.frames, 0u);
}

TEST_F(TrafficProcesses, FullTablesCountUnderOther)
{
    // 64 tuples fit; the frames of the rest count as "other", and the rows
    // still add up to everything counted.
    for (int i = 0; i < 80; ++i)
        Count(Udp4("198.51.100.1", uint16_t(1000 + i), "198.51.100.2", 9, 0));
    EXPECT_EQ(TrProcFlows(), 64);
    EXPECT_EQ(TrProcRowAt(TRP_OTHER).in.frames, 16u);
    EXPECT_EQ(Sum().frames, 80u);
    TrProcWork(0);
    EXPECT_EQ(TrProcRowAt(TRP_NOTHOST).in.frames, 64u);
    EXPECT_EQ(Sum().frames, 80u);
}

}  // namespace
