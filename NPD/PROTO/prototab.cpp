// The protocol table: one row per protocol the program tells apart above
// the network layer, found by its ports or by a look at its message.
#include <iterator>

#include "NPD/PROTO/dhcp.h"
#include "NPD/PROTO/ntp.h"
#include "NPD/PROTO/proto.h"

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

bool HasPort(const Proto& p, uint8_t transport, uint16_t port)
{
    for (const ProtoKey& k : p.keys)
        if (k.kind == ProtoKeyKind::Port && k.value == port && Over(k.transports, transport))
            return true;
    return false;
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
    int n = 0;
    const Proto* apps = ProtoApps(&n);
    // The lower port first: a server's well-known port beats a client's
    // ephemeral one that happens to be another protocol's.
    const uint16_t lo = srcPort < dstPort ? srcPort : dstPort;
    const uint16_t hi = srcPort < dstPort ? dstPort : srcPort;
    for (int k = 0; k < n; k++)
        if (HasPort(apps[k], transport, lo)) return &apps[k];
    for (int k = 0; k < n; k++)
        if (HasPort(apps[k], transport, hi)) return &apps[k];
    if (msg.size() == 0) return nullptr;
    for (int k = 0; k < n; k++)
        if (apps[k].looks && Over(apps[k].contentOver, transport) && apps[k].looks(msg))
            return &apps[k];
    return nullptr;
}

const char* ProtoIpName(uint8_t proto)
{
    return ProtoNameOf(kIpNames, proto, nullptr);
}
