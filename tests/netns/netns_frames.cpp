// Test frames for the end-to-end reception tests: "write FILE" stores a known
// set (ARP, ICMP, UDP, short and 1514-byte frames, each with a sequence
// number) in a pcap file; "many FILE COUNT SIZE|mixed" stores COUNT UDP frames
// of one size or of mixed sizes; "send IFNAME FILE [GAP_US]" sends the frames of a
// pcap file on an interface through a raw packet socket. Only ever run on a
// veth end inside a network namespace made by the test.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds Ethernet frames in memory and stores them in a pcap file, or replays such a file on an
// interface. Ether makes a zeroed frame with addresses and type, Ip adds the IPv4 header, and
// Stamp fills the payload. Ip must follow Ether, because it takes the length from the frame's size
// and relies on the zeroed checksum field. The contents depend only on the arguments, so the
// stored file can serve as the reference for what a receiver should deliver.
constexpr int kRounds = 40;  // 5 kinds of frame each round: 200 frames
// Send stops after this many frames, even if the file holds more.
constexpr int kMaxFrames = 10000;

// The first byte 0x02 marks a locally administered unicast address, so it cannot clash with a
// manufacturer's.
const uint8_t kSrc[6] = {0x02, 0x4B, 0x54, 0x00, 0x00, 0x0A};
const uint8_t kDst[6] = {0x02, 0x4B, 0x54, 0x00, 0x00, 0x0B};
const uint8_t kBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// len counts the 14-byte header but no frame check sequence, and must be at least 14. The type
// goes in high byte first.
std::vector<uint8_t> Ether(const uint8_t* dst, uint16_t type, size_t len)
{
    std::vector<uint8_t> f(len, 0);
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, kSrc, 6);
    f[12] = static_cast<uint8_t>(type >> 8);
    f[13] = static_cast<uint8_t>(type);
    return f;
}

// Needs a frame of at least 34 bytes. 0x45 means version 4 and a header of five 32-bit words, 20
// bytes, without options.
void Ip(std::vector<uint8_t>& f, uint8_t proto)
{
    const size_t total = f.size() - 14;
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = proto;
    const uint8_t src[4] = {10, 200, 0, 10}, dst[4] = {10, 200, 0, 11};
    std::memcpy(ip + 12, src, 4);
    std::memcpy(ip + 16, dst, 4);
    uint32_t sum = 0;
    // Adds the header as big-endian 16-bit words; the carries are then folded back in and the
    // complement stored. For a 60-byte UDP frame the sum is 0x9AE4, so the checksum is 0x651B.
    for (int i = 0; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8);
    ip[11] = static_cast<uint8_t>(~sum);
}

// The pattern depends on both sequence number and position, so shifted or exchanged payloads show
// up in a comparison. The number itself, high byte first, then replaces the first four bytes if
// there is room for it.
void Stamp(std::vector<uint8_t>& f, size_t at, uint32_t seq)
{
    for (size_t i = at; i < f.size(); ++i) f[i] = static_cast<uint8_t>(seq * 31 + i);
    if (f.size() >= at + 4) {
        f[at] = static_cast<uint8_t>(seq >> 24);
        f[at + 1] = static_cast<uint8_t>(seq >> 16);
        f[at + 2] = static_cast<uint8_t>(seq >> 8);
        f[at + 3] = static_cast<uint8_t>(seq);
    }
}

std::vector<std::vector<uint8_t>> Frames()
{
    std::vector<std::vector<uint8_t>> out;
    uint32_t seq = 0;
    for (int r = 0; r < kRounds; ++r) {
        // ARP request, 42 bytes.
        auto arp = Ether(kBcast, 0x0806, 42);
        const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 1};
        std::memcpy(arp.data() + 14, head, 8);
        std::memcpy(arp.data() + 22, kSrc, 6);
        arp[28] = 10;
        arp[29] = 200;
        arp[30] = 0;
        arp[31] = 10;
        arp[38] = 10;
        arp[39] = 200;
        arp[40] = static_cast<uint8_t>(r);
        arp[41] = static_cast<uint8_t>(seq++);
        out.push_back(arp);
        // ICMP echo request, 98 bytes.
        auto icmp = Ether(kDst, 0x0800, 98);
        Ip(icmp, 1);
        icmp[34] = 8;
        Stamp(icmp, 38, seq++);
        out.push_back(icmp);
        // UDP, 60 bytes, and UDP of the longest Ethernet frame.
        for (size_t len : {60, 1514}) {
            auto udp = Ether(kDst, 0x0800, len);
            Ip(udp, 17);
            udp[34] = 0x30;
            udp[35] = 0x39;
            udp[36] = 0x00;
            udp[37] = 0x35;
            udp[38] = static_cast<uint8_t>((len - 34) >> 8);
            udp[39] = static_cast<uint8_t>(len - 34);
            Stamp(udp, 42, seq++);
            out.push_back(udp);
        }
        // A short frame of a local experimental type, 20 bytes.
        auto shortFrame = Ether(kDst, 0x88B5, 20);
        Stamp(shortFrame, 14, seq++);
        out.push_back(shortFrame);
    }
    return out;
}

// count frames of size bytes (0: mixed sizes 60..1514), for rate measurements.
std::vector<std::vector<uint8_t>> Many(long count, long size)
{
    std::vector<std::vector<uint8_t>> out;
    static const size_t mix[] = {60, 1514, 98, 60, 590, 1514, 74, 342, 60, 1200};
    for (long i = 0; i < count; ++i) {
        const size_t len = size > 0 ? static_cast<size_t>(size) : mix[i % 10];
        auto f = Ether(kDst, 0x0800, len);
        Ip(f, 17);
        // main admits no size below 60, so at least 18 bytes follow offset 42 and the number
        // always fits.
        Stamp(f, 42, static_cast<uint32_t>(i));
        out.push_back(f);
    }
    return out;
}

int Write(const char* path, const std::vector<std::vector<uint8_t>>& frames)
{
    // A handle without a device; it only supplies the link type and snapshot length for the file
    // header.
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* d = pcap_dump_open(dead, path);
    if (!d) {
        std::fprintf(stderr, "netns_frames: %s\n", pcap_geterr(dead));
        return 1;
    }
    int n = 0;
    for (const auto& f : frames) {
        struct pcap_pkthdr h {};
        // Times count from a fixed start, so repeated runs write the same file. Frame 1234 is
        // stamped 1 s and 234000 us after it.
        h.ts.tv_sec = 1700000000 + n / 1000;
        h.ts.tv_usec = (n % 1000) * 1000;  // 1 ms apart
        h.caplen = h.len = static_cast<bpf_u_int32>(f.size());
        pcap_dump(reinterpret_cast<u_char*>(d), &h, f.data());
        ++n;
    }
    pcap_dump_close(d);
    pcap_close(dead);
    return 0;
}

int Send(const char* ifname, const char* path, long gapUs)
{
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(path, err);
    if (!in) {
        std::fprintf(stderr, "netns_frames: %s\n", err);
        return 1;
    }
    const unsigned ifindex = if_nametoindex(ifname);
    if (ifindex == 0) {
        std::fprintf(stderr, "netns_frames: %s: no such device\n", ifname);
        return 1;
    }
    int s = socket(AF_PACKET, SOCK_RAW, 0);
    if (s < 0) {
        std::perror("netns_frames: socket");
        return 1;
    }
    struct sockaddr_ll to {};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(ifindex);
    to.sll_halen = 6;
    struct pcap_pkthdr* h;
    const u_char* data;
    int sent = 0, rc = 0;
    while (sent < kMaxFrames && pcap_next_ex(in, &h, &data) == 1) {
        std::memcpy(to.sll_addr, data, 6);
        if (sendto(s, data, h->caplen, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(h->caplen)) {
            std::perror("netns_frames: sendto");
            rc = 1;
            break;
        }
        ++sent;
        if (gapUs > 0) {
            struct timespec ts {
                0, gapUs * 1000
            };
            nanosleep(&ts, nullptr);
        }
    }
    std::printf("sent %d frames\n", sent);
    close(s);
    pcap_close(in);
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return Write(argv[2], Frames());
    if (argc == 5 && std::strcmp(argv[1], "many") == 0) {
        const long count = std::strtol(argv[3], nullptr, 10);
        const long size =
            std::strcmp(argv[4], "mixed") == 0 ? 0 : std::strtol(argv[4], nullptr, 10);
        if (count < 1 || count > 2000000 || size < 0 || (size > 0 && (size < 60 || size > 1514))) {
            std::fprintf(stderr, "netns_frames many: COUNT 1..2000000, SIZE 60..1514 or mixed\n");
            return 2;
        }
        return Write(argv[2], Many(count, size));
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "send") == 0) {
        const long gap = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 200;
        return Send(argv[2], argv[3], gap < 0 || gap > 100000 ? 200 : gap);
    }
    std::fprintf(stderr,
                 "usage: netns_frames write FILE | many FILE COUNT SIZE|mixed |"
                 " send IFNAME FILE [GAP_US]\n");
    return 2;
}
