// Live capture from a Linux interface through libpcap on its TPACKET_V3 ring.
//
// The ring: pcap_set_buffer_size asks for the ring's size, PKTDRV_RING_MIB
// unless the driver's ring= option says otherwise. For TPACKET_V3 libpcap
// makes every "frame" of the ring 256 KiB (its largest snapshot length) and
// rounds the block size up from the page size to hold one frame, so 16 MiB
// are 64 blocks of 256 KiB each, and a block is handed over when it is full or
// after the 10 ms buffer timeout. The ring alone holds what arrives while the
// main flow is busy elsewhere: 16 MiB take about 19,000 frames of mixed
// traffic (60 to 1514 bytes, about 860 bytes of ring each), 19 ms at a
// million frames a second (measured at that rate: the whole program stopped
// for 10 ms lost nothing, for 20 ms 0.1 %). The whole ring is resident from
// the start (16 of the program's 24 MB). Where the size asked for cannot be
// had, halves of it are tried.
// Immediate mode is not used: libpcap then falls back to TPACKET_V2 (one slot
// per frame), which loses frames at rates the V3 ring holds.
//
// The main flow reads the ring itself (PktDrvPoll), as the packet driver's
// receive calls once interrupted the main flow on its own processor: the
// handle is non-blocking, its descriptor is waited on beside the terminal,
// and each read hands up at most a budget of frames, each where it lies in
// the ring (PKTRCV_FRAME), so that nothing copies a frame before the
// capture's own copy into its block. The kernel filters the main flow asks
// for as handles open and close are set at once (the handle is the main
// flow's alone). A frame is lost only where the kernel finds the ring full,
// as with any capture, and those losses (libpcap's statistics) are handed on
// as missed.
//
// Each frame is handed up with the time stamp the kernel gave it in the ring,
// on the real-time clock as tcpdump writes it, moved onto the time source's
// scale by an offset taken once per read (one addition a frame).
#include <linux/if_packet.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/err.h"
#include "platform/dos/timesource.h"
#include "platform/pktdrv/driver.h"

namespace {

// Where the ring's size cannot be had, halves of it are tried down to this.
constexpr uint32_t LIVE_RING_MIB_LEAST = 2;
constexpr int LIVE_TIMEOUT_MS = 10;
constexpr int LIVE_SNAPLEN = 65535;
// Between two looks at the kernel's drop count.
constexpr int STATS_MS = 100;

bool ReadSysLine(const std::string& path, std::string& out)
{
    std::ifstream f(path);
    return static_cast<bool>(std::getline(f, out));
}

// The interface of the default route, else the first up Ethernet interface
// that is not the loopback.
std::string DefaultInterface()
{
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // heading
    while (std::getline(routes, line)) {
        std::istringstream in(line);
        std::string ifname, dest, gateway;
        unsigned flags = 0;
        in >> ifname >> dest >> gateway >> std::hex >> flags;
        if (in && dest == "00000000" && (flags & 1)) return ifname;
    }
    struct if_nameindex* names = if_nameindex();
    std::string found;
    for (struct if_nameindex* n = names; n && n->if_index != 0; ++n) {
        std::string base = std::string("/sys/class/net/") + n->if_name;
        std::string type, flagText;
        if (!ReadSysLine(base + "/type", type) || type != "1") continue;
        if (!ReadSysLine(base + "/flags", flagText)) continue;
        unsigned long f = std::strtoul(flagText.c_str(), nullptr, 16);
        if ((f & IFF_UP) && !(f & IFF_LOOPBACK)) {
            found = n->if_name;
            break;
        }
    }
    if (names) if_freenameindex(names);
    return found;
}

// The kernel's kind of a network device (/sys/class/net/NAME/type): 1 for
// Ethernet, 772 for the loopback; "" for a name that is no network device
// (libpcap's pseudo-devices "any", "nflog", ...).
std::string DeviceType(const std::string& ifname)
{
    std::string type;
    if (ifname.find('/') != std::string::npos ||
        !ReadSysLine("/sys/class/net/" + ifname + "/type", type))
        return "";
    return type;
}

std::string NotEthernet(const std::string& ifname, const char* linkType)
{
    return ifname + ": not an Ethernet interface (link type " + linkType + ")";
}

// Why a name that is no network device cannot be captured: libpcap's
// pseudo-device of that name opens on another link type (its name is read
// from an opened handle), else there is no such device.
std::string NoDevice(const std::string& ifname)
{
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_if_t* all = nullptr;
    bool listed = false;
    if (pcap_findalldevs(&all, errbuf) == 0) {
        for (const pcap_if_t* d = all; d && !listed; d = d->next) listed = ifname == d->name;
        pcap_freealldevs(all);
    }
    if (!listed) return ifname + ": no such device";
    std::string linkType = "not known";
    if (pcap_t* p = pcap_create(ifname.c_str(), errbuf)) {
        if (pcap_activate(p) >= 0) {
            const char* dlt = pcap_datalink_val_to_name(pcap_datalink(p));
            linkType = dlt ? dlt : "unknown";
        }
        pcap_close(p);
    }
    return NotEthernet(ifname, linkType.c_str());
}

class LiveDriver : public PktDriver {
public:
    LiveDriver(int16_t intno, const std::string& ifname, pcap_t* p, int ifindex,
               const uint8_t* address, const PktDrvOptions& o)
        : PktDriver(intno, ifname), Pcap(p), Fd(pcap_fileno(p)), IfIndex(ifindex)
    {
        CaptureFilter = o.Filter;
        Direction = PktDrvDirectionName(o.Direction);
        Netmask = PktDrvLiveNetmask(ifname);
        Type = 1;
        std::memcpy(Address, address, PKTDRV_ADDRLEN);
        // Asks the kernel to stamp each frame once, where it is received or
        // sent, rather than each capture socket at its own turn (1-2 us
        // apart): the stamps are then those every other capture on the host,
        // tcpdump's too, gets for the same frames. Without it (it cannot
        // fail on a packet socket) each socket still stamps its frames.
        const int on = 1;
        setsockopt(Fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
        SetFilter("none");
        // Read by the main flow between its other work: a read never waits.
        char errbuf[PCAP_ERRBUF_SIZE];
        pcap_setnonblock(p, 1, errbuf);
    }

    ~LiveDriver() override { LiveDriver::Shutdown(); }

    void Shutdown() override
    {
        if (Pcap) {
            pcap_close(Pcap);
            Pcap = nullptr;
        }
    }

    int PollFd() const override { return Pcap && !Failed ? Fd : -1; }

    int Poll(int budget) override
    {
        if (!Pcap || Failed) return 0;
        RealToSource = DosRealToSourceUs();
        const int n = pcap_dispatch(Pcap, budget, OnFrame, reinterpret_cast<u_char*>(this));
        EndBurst();
        if (n == PCAP_ERROR) {
            // The interface went away or the socket failed: said once, then
            // the driver stays resident and idle.
            Failed = true;
            SetFailed(pcap_geterr(Pcap));
            ErrError(ERR_MOD_DP, ERR_CRITICAL, "Packet driver 0x%02x: %s: capture stopped: %s",
                     IntNo, Name.c_str(), Cause().c_str());
            return 0;
        }
        CountDrops();
        return n > 0 ? n : 0;
    }

protected:
    uint8_t Send(const uint8_t* frame, uint16_t len) override
    {
        return pcap_inject(Pcap, frame, len) == len ? 0 : PKTERR_CANT_SEND;
    }

    uint8_t ModeChanged(uint16_t mode) override
    {
        struct packet_mreq mr {};
        mr.mr_ifindex = IfIndex;
        bool ok = true;
        ok &= Membership(PACKET_MR_PROMISC, mode == 6, mr);
        ok &= Membership(PACKET_MR_ALLMULTI, mode == 5, mr);
        return ok ? 0 : PKTERR_BAD_MODE;
    }

    // Only a change of the frames wanted sets the kernel's filter anew (a
    // handle without a receiver, such as one opened just to read the
    // address, wants none).
    void HandlesChanged() override
    {
        std::string text = FilterText();
        if (text != LastFilter) {
            LastFilter = text;
            SetFilter(text);
        }
    }

    const char* Kind() const override { return "live"; }

private:
    bool Membership(int type, bool on, struct packet_mreq& mr)
    {
        bool& state = type == PACKET_MR_PROMISC ? Promisc : AllMulti;
        if (state == on) return true;
        mr.mr_type = static_cast<unsigned short>(type);
        if (setsockopt(Fd, SOL_PACKET, on ? PACKET_ADD_MEMBERSHIP : PACKET_DROP_MEMBERSHIP, &mr,
                       sizeof mr) != 0)
            return false;
        state = on;
        return true;
    }

    // The kernel keeps the frames that both the handles' types and the
    // capture filter take.
    void SetFilter(const std::string& types)
    {
        struct bpf_program prog {};
        if (types == "none") {
            static struct bpf_insn nothing = BPF_STMT(BPF_RET | BPF_K, 0);
            prog.bf_len = 1;
            prog.bf_insns = &nothing;
            pcap_setfilter(Pcap, &prog);
            return;
        }
        const std::string text = CaptureFilter.empty() ? types
                                 : types.empty()       ? CaptureFilter
                                                 : "(" + CaptureFilter + ") and (" + types + ")";
        std::string why;
        if (PktDrvCompileFilter(Pcap, text, &prog, why, Netmask)) {
            pcap_setfilter(Pcap, &prog);
            pcap_freecode(&prog);
        } else {
            // The frames wanted before stay wanted; said, since these are not.
            ErrError(ERR_MOD_DP, ERR_CRITICAL, "Packet driver 0x%02x: %s: %s", IntNo, Name.c_str(),
                     why.c_str());
        }
    }

    static void OnFrame(u_char* user, const struct pcap_pkthdr* h, const u_char* bytes)
    {
        auto* self = reinterpret_cast<LiveDriver*>(user);
        const int64_t stamp =
            static_cast<int64_t>(h->ts.tv_sec) * 1000000 + h->ts.tv_usec + self->RealToSource;
        self->Deliver(bytes, h->caplen, PktFrame{stamp > 0 ? static_cast<uint64_t>(stamp) : 0},
                      false, true);
    }

    // Hands the frames the kernel dropped since the last look on as lost; at
    // most every STATS_MS, since each look is a system call.
    void CountDrops(bool now = false)
    {
        const auto t = std::chrono::steady_clock::now();
        if (!now && t < NextStats) return;
        NextStats = t + std::chrono::milliseconds(STATS_MS);
        struct pcap_stat st {};
        if (pcap_stats(Pcap, &st) == 0 && st.ps_drop != Dropped) {
            CountLost(st.ps_drop - Dropped);
            Dropped = st.ps_drop;
        }
    }

    pcap_t* Pcap;
    int Fd;
    int IfIndex;
    bool Failed = false;
    int64_t RealToSource = 0;
    bpf_u_int32 Netmask = PCAP_NETMASK_UNKNOWN;
    uint32_t Dropped = 0;  // kernel drops handed on so far
    std::chrono::steady_clock::time_point NextStats{};
    bool Promisc = false;
    bool AllMulti = false;
    std::string LastFilter = "none";
};

bool HardwareAddress(const std::string& ifname, uint8_t* out)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    struct ifreq ifr {};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname.c_str());
    bool ok = ioctl(s, SIOCGIFHWADDR, &ifr) == 0;
    if (ok) std::memcpy(out, ifr.ifr_hwaddr.sa_data, PKTDRV_ADDRLEN);
    close(s);
    return ok;
}

}  // namespace

bpf_u_int32 PktDrvLiveNetmask(const std::string& name)
{
    const std::string ifname = name == "default" ? DefaultInterface() : name;
    bpf_u_int32 net = 0, mask = 0;
    char errbuf[PCAP_ERRBUF_SIZE];
    if (ifname.empty() || pcap_lookupnet(ifname.c_str(), &net, &mask, errbuf) != 0 || mask == 0)
        return PCAP_NETMASK_UNKNOWN;
    return mask;
}

std::unique_ptr<PktDriver> PktDrvMakeLive(int16_t intno, const std::string& name,
                                          const PktDrvOptions& o, std::string& why)
{
    std::string ifname = name;
    if (ifname == "default") {
        ifname = DefaultInterface();
        if (ifname.empty()) {
            why = "default: no default route and no Ethernet interface that is up";
            return nullptr;
        }
    }
    if (ifname.size() >= IFNAMSIZ || if_nametoindex(ifname.c_str()) == 0) {
        why = ifname.size() >= IFNAMSIZ ? ifname + ": no such device" : NoDevice(ifname);
        return nullptr;
    }
    // libpcap gives the loopback as Ethernet (frames with zero addresses):
    // it is refused by the kernel's kind of device.
    if (DeviceType(ifname) == "772") {
        why = NotEthernet(ifname, "loopback");
        return nullptr;
    }
    const int ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
    pcap_t* p = nullptr;
    for (uint32_t mib = o.RingMiB; mib >= LIVE_RING_MIB_LEAST || mib == o.RingMiB; mib /= 2) {
        const int bytes = static_cast<int>(mib * 1024 * 1024);
        char errbuf[PCAP_ERRBUF_SIZE] = "";
        p = pcap_create(ifname.c_str(), errbuf);
        if (!p) {
            why = ifname + ": " + errbuf;
            return nullptr;
        }
        pcap_set_snaplen(p, LIVE_SNAPLEN);
        pcap_set_promisc(p, 0);
        pcap_set_timeout(p, LIVE_TIMEOUT_MS);
        pcap_set_buffer_size(p, bytes);
        pcap_set_immediate_mode(p, 0);
        const int rc = pcap_activate(p);
        if (rc >= 0) break;
        switch (rc) {
            case PCAP_ERROR_NO_SUCH_DEVICE:
                why = ifname + ": no such device";
                break;
            case PCAP_ERROR_PERM_DENIED:
                why = "capture needs root or CAP_NET_RAW";
                break;
            case PCAP_ERROR_IFACE_NOT_UP:
                why = ifname + ": interface is down";
                break;
            default:
                why = ifname + ": " + pcap_geterr(p);
                break;
        }
        pcap_close(p);
        p = nullptr;
        // Only a ring that could not be set up is worth a smaller try.
        if (rc != PCAP_ERROR) return nullptr;
    }
    if (!p) return nullptr;
    if (pcap_datalink(p) != DLT_EN10MB) {
        const char* dlt = pcap_datalink_val_to_name(pcap_datalink(p));
        why = NotEthernet(ifname, dlt ? dlt : "unknown");
        pcap_close(p);
        return nullptr;
    }
    static constexpr pcap_direction_t kDirections[] = {PCAP_D_INOUT, PCAP_D_IN, PCAP_D_OUT};
    if (pcap_setdirection(p, kDirections[static_cast<int>(o.Direction)]) != 0) {
        why = ifname + ": " + pcap_geterr(p);
        pcap_close(p);
        return nullptr;
    }
    if (!o.Filter.empty() &&
        !PktDrvCompileFilter(p, o.Filter, nullptr, why, PktDrvLiveNetmask(ifname))) {
        pcap_close(p);
        return nullptr;
    }
    uint8_t address[PKTDRV_ADDRLEN] = {};
    HardwareAddress(ifname, address);
    return std::make_unique<LiveDriver>(intno, ifname, p, ifindex, address, o);
}

bool PktDrvListInterfaces(std::vector<std::string>& lines, std::string& why)
{
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, errbuf) != 0) {
        why = errbuf;
        return false;
    }
    int n = 0;
    for (const pcap_if_t* d = all; d; d = d->next) {
        std::string line = std::to_string(++n) + "." + d->name;
        if (d->description) line += std::string(" (") + d->description + ")";
        std::string flags;
        auto add = [&flags](const char* f) {
            flags += (flags.empty() ? "" : ", ") + std::string(f);
        };
        if (d->flags & PCAP_IF_UP) add("Up");
        if (d->flags & PCAP_IF_RUNNING) add("Running");
        if (d->flags & PCAP_IF_WIRELESS) add("Wireless");
        if (d->flags & PCAP_IF_LOOPBACK) add("Loopback");
        switch (d->flags & PCAP_IF_CONNECTION_STATUS) {
            case PCAP_IF_CONNECTION_STATUS_CONNECTED:
                add("Connected");
                break;
            case PCAP_IF_CONNECTION_STATUS_DISCONNECTED:
                add("Disconnected");
                break;
            default:
                break;
        }
        if (!flags.empty()) line += " [" + flags + "]";
        // Only Ethernet devices can be captured (the loopback is not one).
        if (DeviceType(d->name) != "1") line += " (not Ethernet: cannot be captured)";
        lines.push_back(line);
    }
    pcap_freealldevs(all);
    return true;
}
