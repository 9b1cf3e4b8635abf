// Traffic and counting helper of bench/capture_vs_tcpdump.sh.
//   capture_send send IFNAME RATE COUNT SEED [raw|ip]   sends COUNT frames of
//       60 to 1514 bytes (mixed) on IFNAME at RATE frames/s through a raw
//       packet socket that bypasses the queueing discipline; prints "sent N
//       in S seconds". raw (the default): EtherType 0x88B5, the sequence
//       number at byte 14; ip: IPv4/UDP from 10.0.SEED.1 in 256 flows (one per
//       frame length), the sequence number first in the UDP payload.
//   capture_send count-dmp FILE    counts the frame records of a dump file
//   capture_send count-pcap FILE   counts the records of a pcap file
//   capture_send seen FILE...      the distinct sent frames (sender, sequence
//       number) that the files hold, dump, pcap or pcapng files in any mix,
//       and the copies of frames seen before: "seen N copies M"
// Only ever used inside the network namespaces the script makes.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The IPv4 header checksum (RFC 791) of the 20 bytes at h.
uint16_t IpSum(const uint8_t* h)
{
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(h[i] << 8 | h[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Where a frame of either kind holds its sequence number.
constexpr size_t kRawSeq = 14, kIpSeq = 42;

int Send(const char* ifname, double rate, long count, unsigned seed, bool ip)
{
    int fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0) {
        perror("socket");
        return 1;
    }
    int one = 1;
    setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    int sndbuf = 16 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
    addr.sll_halen = 6;
    if (addr.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        perror(ifname);
        return 1;
    }

    // 256 frames of pseudo-random lengths 60..1514, cycled; a sequence number
    // makes each frame distinct.
    constexpr int kinds = 256, batch = 32;
    const size_t at = ip ? kIpSeq : kRawSeq;
    std::vector<std::vector<uint8_t>> frames(kinds);
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < kinds; i++) {
        x = x * 1103515245u + 12345u;
        size_t len = 60 + (x >> 8) % 1455;
        auto& f = frames[static_cast<size_t>(i)];
        f.assign(len, static_cast<uint8_t>(i));
        const uint8_t head[14] = {
            0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(seed),
            0x02, 0x88, 0xb5};
        std::memcpy(f.data(), head, sizeof head);
        if (!ip) continue;
        // IPv4/UDP, 10.0.SEED.1:(10000 + kind) to 10.1.0.(kind % 16 + 1):5001.
        const uint16_t total = static_cast<uint16_t>(len - 14),
                       udp = static_cast<uint16_t>(len - 34);
        const uint16_t sport = static_cast<uint16_t>(10000 + i);
        uint8_t h[28] = {0x45,
                         0,
                         static_cast<uint8_t>(total >> 8),
                         static_cast<uint8_t>(total),
                         0,
                         0,
                         0x40,
                         0,
                         64,
                         17,
                         0,
                         0,
                         10,
                         0,
                         static_cast<uint8_t>(seed),
                         1,
                         10,
                         1,
                         0,
                         static_cast<uint8_t>(i % 16 + 1),
                         static_cast<uint8_t>(sport >> 8),
                         static_cast<uint8_t>(sport),
                         0x13,
                         0x89,
                         static_cast<uint8_t>(udp >> 8),
                         static_cast<uint8_t>(udp),
                         0,
                         0};
        const uint16_t sum = IpSum(h);
        h[10] = static_cast<uint8_t>(sum >> 8);
        h[11] = static_cast<uint8_t>(sum);
        f[12] = 0x08;
        f[13] = 0x00;
        std::memcpy(f.data() + 14, h, sizeof h);
    }
    mmsghdr msgs[batch];
    iovec iov[batch];
    long sent = 0;
    const double t0 = Now();
    while (sent < count) {
        const int n = static_cast<int>(count - sent < batch ? count - sent : batch);
        for (int i = 0; i < n; i++) {
            auto& f = frames[static_cast<size_t>((sent + i) % kinds)];
            uint32_t seq = static_cast<uint32_t>(sent + i);
            std::memcpy(f.data() + at, &seq, 4);
            iov[i] = {f.data(), f.size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int r = sendmmsg(fd, msgs, static_cast<unsigned>(n), 0);
        if (r > 0) sent += r;
        // Pace: the next batch is due when sent / rate seconds have passed.
        const double due = t0 + static_cast<double>(sent) / rate;
        while (Now() < due) {
        }
    }
    const double t = Now() - t0;
    std::printf("sent %ld in %.3f seconds\n", sent, t);
    close(fd);
    return 0;
}

long CountDmp(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    std::vector<unsigned char> buf(1 << 20);
    long n = 0;
    long skip = 0;  // bytes of the current record still to pass
    bool header = true;
    size_t got;
    unsigned char pending[3];
    int have = 0;
    while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        size_t at = 0;
        if (header) {
            at = 63;
            header = false;
        }
        while (at < got) {
            if (skip > 0) {
                size_t k =
                    static_cast<size_t>(skip) < got - at ? static_cast<size_t>(skip) : got - at;
                at += k;
                skip -= static_cast<long>(k);
                continue;
            }
            pending[have++] = buf[at++];
            if (have == 3) {
                if (pending[0] == 0xF8) n++;
                skip = (pending[1] | (pending[2] << 8)) - 3;
                have = 0;
            }
        }
    }
    std::fclose(f);
    return n;
}

long CountPcap(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    unsigned char gh[24];
    if (std::fread(gh, 1, 24, f) != 24) {
        std::fclose(f);
        return 0;
    }
    long n = 0;
    unsigned char h[16];
    while (std::fread(h, 1, 16, f) == 16) {
        uint32_t caplen;
        std::memcpy(&caplen, h + 8, 4);
        if (std::fseek(f, caplen, SEEK_CUR) != 0) break;
        n++;
    }
    std::fclose(f);
    return n;
}

// Marks the sent frame of frame[0..len) in seen; false for a frame of
// another kind or one already marked.
bool Mark(const unsigned char* f, size_t len, std::vector<std::vector<bool>>& seen, bool* copy)
{
    *copy = false;
    if (len < kIpSeq + 4 || f[6] != 0x02) return false;
    size_t at;
    if (f[12] == 0x88 && f[13] == 0xb5)
        at = kRawSeq;
    else if (f[12] == 0x08 && f[13] == 0x00 && f[23] == 17)
        at = kIpSeq;
    else
        return false;
    const unsigned sender = f[10];
    uint32_t seq;
    std::memcpy(&seq, f + at, 4);
    if (seq >= (1u << 28)) return false;
    if (seen.size() <= sender) seen.resize(sender + 1);
    auto& v = seen[sender];
    if (v.size() <= seq) v.resize(std::max<size_t>(seq + 1, v.size() * 2));
    if (v[seq]) {
        *copy = true;
        return false;
    }
    v[seq] = true;
    return true;
}

// Reads the frames of one dump or pcap file into seen.
void Seen(const char* path, std::vector<std::vector<bool>>& seen, long* n, long* copies)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return;
    std::vector<unsigned char> frame(70000);
    unsigned char magic[4] = {};
    if (std::fread(magic, 1, 4, f) != 4) {
        std::fclose(f);
        return;
    }
    bool copy = false;
    if (magic[0] == 0xFE) {  // dump file: records of type, length, body
        std::fseek(f, 0, SEEK_SET);
        unsigned char h[3];
        while (std::fread(h, 1, 3, f) == 3) {
            const size_t len = static_cast<size_t>(h[1] | h[2] << 8);
            if (len < 3 || std::fread(frame.data(), 1, len - 3, f) != len - 3) break;
            if (h[0] == 0xF8 && len >= 21) {
                *n += Mark(frame.data() + 18, len - 21, seen, &copy);
                *copies += copy;
            }
        }
    } else if (magic[0] == 0x0A && magic[1] == 0x0D && magic[2] == 0x0D && magic[3] == 0x0A) {
        // pcapng in native byte order as dumpcap writes it: the frames are in
        // the Enhanced Packet Blocks (type 6), the rest is passed over.
        std::fseek(f, 0, SEEK_SET);
        unsigned char h[28];
        while (std::fread(h, 1, 8, f) == 8) {
            uint32_t type, total;
            std::memcpy(&type, h, 4);
            std::memcpy(&total, h + 4, 4);
            if (total < 12 || total % 4 != 0 || total > frame.size()) break;
            if (type != 6) {
                if (std::fseek(f, total - 8, SEEK_CUR) != 0) break;
                continue;
            }
            if (total < 32 || std::fread(h + 8, 1, 20, f) != 20) break;
            uint32_t caplen;
            std::memcpy(&caplen, h + 20, 4);
            const size_t rest = total - 28;
            if (caplen > rest || std::fread(frame.data(), 1, rest, f) != rest) break;
            *n += Mark(frame.data(), caplen, seen, &copy);
            *copies += copy;
        }
    } else {  // pcap, native byte order as tcpdump and netsniff-ng write it
        std::fseek(f, 24, SEEK_SET);
        unsigned char h[16];
        while (std::fread(h, 1, 16, f) == 16) {
            uint32_t caplen;
            std::memcpy(&caplen, h + 8, 4);
            if (caplen > frame.size() || std::fread(frame.data(), 1, caplen, f) != caplen) break;
            *n += Mark(frame.data(), caplen, seen, &copy);
            *copies += copy;
        }
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "seen") == 0) {
        std::vector<std::vector<bool>> seen;
        long n = 0, copies = 0;
        for (int i = 2; i < argc; i++) Seen(argv[i], seen, &n, &copies);
        std::printf("seen %ld copies %ld\n", n, copies);
        return 0;
    }
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "send") == 0)
        return Send(argv[2], std::atof(argv[3]), std::atol(argv[4]),
                    static_cast<unsigned>(std::atoi(argv[5])),
                    argc == 7 && std::strcmp(argv[6], "ip") == 0);
    if (argc == 3 && std::strcmp(argv[1], "count-dmp") == 0) {
        std::printf("%ld\n", CountDmp(argv[2]));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "count-pcap") == 0) {
        std::printf("%ld\n", CountPcap(argv[2]));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: capture_send send IFNAME RATE COUNT SEED [raw|ip] | count-dmp FILE | "
                 "count-pcap FILE"
                 " | seen FILE...\n");
    return 2;
}
