// The protocol table: one row per protocol the program tells apart above
// the network layer, found by its ports or by a look at its message.
#include <iterator>

#include "NPD/PROTO/dhcp.h"
#include "NPD/PROTO/dns.h"
#include "NPD/PROTO/http.h"
#include "NPD/PROTO/ntp.h"
#include "NPD/PROTO/proto.h"
#include "NPD/PROTO/tls.h"
#include "NPD/PROTO/vxlan.h"

namespace {

constexpr uint8_t kUdp = PROTO_OVER_UDP;
constexpr uint8_t kTcp = PROTO_OVER_TCP;
constexpr uint8_t kBoth = PROTO_OVER_UDP | PROTO_OVER_TCP;

constexpr ProtoKey Port(uint16_t port, uint8_t over)
{
    return ProtoKey{ProtoKeyKind::Port, port, over};
}

// Application rows, tried in order: every row's ports first, then the
// content checks. Keep the rows of one protocol together.
constexpr Proto kApps[] = {
    // name, keys, content check over, content check, title, decoder, summary
    {"none", {Port(0, kBoth)}, 0, nullptr, nullptr, nullptr, nullptr},
    // DHCP and BOOTP: server port 67, client port 68.
    {"DHCP", {Port(67, kUdp), Port(68, kUdp)}, 0, nullptr, "DHCP message", DhcpDecode, DhcpSummary},
    // NTP: client, server and control messages alike on port 123.
    {"NTP", {Port(123, kUdp)}, 0, nullptr, "NTP message", NtpDecode, NtpSummary},
    // DNS, and the two link-local services that carry its messages.
    {"DNS", {Port(53, kBoth)}, 0, nullptr, "DNS message", ProtoDecodeDns, ProtoSummaryDns},
    {"mDNS", {Port(5353, kUdp)}, 0, nullptr, "mDNS message", ProtoDecodeDns, ProtoSummaryDns},
    {"LLMNR", {Port(5355, kBoth)}, 0, nullptr, "LLMNR message", ProtoDecodeDns, ProtoSummaryDns},
    // HTTP/1.x on its usual ports, and any TCP message opening with a request or status line.
    {"HTTP",
     {Port(80, kTcp), Port(8080, kTcp), Port(8000, kTcp)},
     kTcp,
     HttpLooks,
     "HTTP message",
     HttpDecode,
     HttpSummary},
    // TLS on HTTPS, DNS over TLS and IMAP's ports, and any TCP message opening with a record.
    {"TLS",
     {Port(443, kTcp), Port(8443, kTcp), Port(853, kTcp), Port(993, kTcp)},
     kTcp,
     TlsLooks,
     "TLS records",
     TlsDecode,
     TlsSummary},
    // TLS on POP3's and SMTP submission's implicit TLS ports.
    {"TLS", {Port(995, kTcp), Port(465, kTcp)}, 0, nullptr, "TLS records", TlsDecode, TlsSummary},
    // VXLAN: the Ethernet frame of a virtual network, on the IANA port.
    {"VXLAN", {Port(4789, kUdp)}, 0, nullptr, "VXLAN header", VxlanDecode, VxlanSummary},
};

// The names of IP protocol numbers that the walk and the lists use.
constexpr ProtoName kIpNames[] = {
    {0, "HOPOPT"},     {1, "ICMP"},  {2, "IGMP"},  {4, "IPIP"},        {5, "ST"},
    {6, "TCP"},        {17, "UDP"},  {41, "IPv6"}, {43, "IPv6-Route"}, {44, "IPv6-Frag"},
    {47, "GRE"},       {50, "ESP"},  {51, "AH"},   {58, "ICMPv6"},     {59, "IPv6-NoNxt"},
    {60, "IPv6-Opts"}, {89, "OSPF"}, {103, "PIM"}, {112, "VRRP"},      {132, "SCTP"},
};

bool Over(uint8_t over, uint8_t transport)
{
    return (transport == 17 && (over & kUdp)) || (transport == 6 && (over & kTcp));
}

// The first row of each port over UDP ([0]) and TCP ([1]) as its index + 1
// (0: none), so that finding a message's row by port takes two loads
// whatever the number of rows; built from the rows at first use.
struct PortIndex {
    uint8_t row[2][65536];
    bool content[2];  // some row has a content check over the transport
};
static_assert(std::size(kApps) < 256, "a row's index + 1 is a byte");

const PortIndex& Index()
{
    static const PortIndex* const index = [] {
        static PortIndex x{};
        for (size_t r = std::size(kApps); r-- > 1;) {  // the first row of a port is the one kept
            for (const ProtoKey& k : kApps[r].keys)
                for (int t = 0; t < 2; t++)
                    if (k.kind == ProtoKeyKind::Port && Over(k.transports, t ? 6 : 17))
                        x.row[t][k.value] = uint8_t(r);
            for (int t = 0; t < 2; t++)
                if (kApps[r].looks && Over(kApps[r].contentOver, t ? 6 : 17)) x.content[t] = true;
        }
        return &x;
    }();
    return *index;
}

}  // namespace

const Proto* ProtoApps(int* count)
{
    // The first row is a placeholder that no port or content matches.
    *count = int(std::size(kApps)) - 1;
    return kApps + 1;
}

const Proto* ProtoAppOf(uint8_t transport, uint16_t srcPort, uint16_t dstPort, const DpuFrame& msg)
{
    if (transport != 6 && transport != 17) return nullptr;
    const PortIndex& index = Index();
    const int t = transport == 6;
    // The lower port first: a server's well-known port beats a client's
    // ephemeral one that happens to be another protocol's.
    const uint16_t lo = srcPort < dstPort ? srcPort : dstPort;
    const uint16_t hi = srcPort < dstPort ? dstPort : srcPort;
    const uint8_t row = index.row[t][lo] ? index.row[t][lo] : index.row[t][hi];
    if (row != 0) return &kApps[row];
    if (msg.size() == 0 || !index.content[t]) return nullptr;
    int n = 0;
    const Proto* apps = ProtoApps(&n);
    for (int k = 0; k < n; k++)
        if (apps[k].looks && Over(apps[k].contentOver, transport) && apps[k].looks(msg))
            return &apps[k];
    return nullptr;
}

const char* ProtoIpName(uint8_t proto)
{
    return ProtoNameOf(kIpNames, proto, nullptr);
}
