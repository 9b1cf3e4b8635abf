// DHCP and BOOTP messages (RFC 2131, RFC 2132 options, RFC 3046 relay agent
// information, RFC 951 BOOTP).
#include "NPD/PROTO/dhcp.h"

#include <cstdio>

namespace {

constexpr int kSname = 44;    // server host name, 64 bytes
constexpr int kFile = 108;    // boot file name, 128 bytes
constexpr int kCookie = 236;  // end of the fixed part: the magic cookie or BOOTP's vendor area
constexpr int kOptions = 240;
constexpr uint32_t kMagic = 0x63825363;
constexpr int kPad = 0, kEnd = 255, kOverload = 52, kType = 53;
// Bytes of a value in hex a line; a value of more than 8 bytes starts on
// the line below its option's.
constexpr int kHexLine = 24;

constexpr ProtoName kOps[] = {{1, "Boot Request"}, {2, "Boot Reply"}};

constexpr ProtoName kHwTypes[] = {
    {1, "Ethernet"}, {6, "IEEE 802"}, {7, "ARCNET"},      {15, "Frame Relay"},
    {16, "ATM"},     {20, "Serial"},  {32, "InfiniBand"},
};

constexpr ProtoName kTypes[] = {
    {1, "Discover"},
    {2, "Offer"},
    {3, "Request"},
    {4, "Decline"},
    {5, "ACK"},
    {6, "NAK"},
    {7, "Release"},
    {8, "Inform"},
    {9, "Force Renew"},
    {10, "Lease query"},
    {11, "Lease Unassigned"},
    {12, "Lease Unknown"},
    {13, "Lease Active"},
    {14, "Bulk Lease Query"},
    {15, "Lease Query Done"},
    {16, "Active LeaseQuery"},
    {17, "Lease Query Status"},
    {18, "TLS"},
};

// How an option's value is shown.
enum class Kind : uint8_t {
    Hex,      // bytes
    Ip,       // one IPv4 address
    IpList,   // IPv4 addresses
    Seconds,  // a 32-bit time in seconds
    Offset,   // a signed 32-bit time in seconds
    Text,     // a name or message
    U8,
    U16,
    Bool,
    Type,      // the DHCP message type
    Overload,  // which of sname and file hold options
    Request,   // the parameter request list
    ClientId,  // a hardware type and address
    Agent,     // relay agent sub-options
};

struct Option {
    uint8_t code;
    Kind kind;
    const char* name;
};

// The options named here; the rest are shown by number and length.
constexpr Option kOptionTable[] = {
    {1, Kind::Ip, "Subnet Mask"},
    {2, Kind::Offset, "Time Offset"},
    {3, Kind::IpList, "Router"},
    {4, Kind::IpList, "Time Server"},
    {5, Kind::IpList, "Name Server"},
    {6, Kind::IpList, "Domain Name Server"},
    {7, Kind::IpList, "Log Server"},
    {8, Kind::IpList, "Quotes Server"},
    {9, Kind::IpList, "LPR Server"},
    {10, Kind::IpList, "Impress Server"},
    {11, Kind::IpList, "Resource Location Server"},
    {12, Kind::Text, "Host Name"},
    {13, Kind::U16, "Boot File Size"},
    {14, Kind::Text, "Merit Dump File"},
    {15, Kind::Text, "Domain Name"},
    {16, Kind::Ip, "Swap Server"},
    {17, Kind::Text, "Root Path"},
    {18, Kind::Text, "Extensions Path"},
    {19, Kind::Bool, "IP Forwarding"},
    {20, Kind::Bool, "Non-Local Source Routing"},
    {21, Kind::IpList, "Policy Filter"},
    {22, Kind::U16, "Maximum Datagram Reassembly Size"},
    {23, Kind::U8, "Default IP Time-to-Live"},
    {24, Kind::Seconds, "Path MTU Aging Timeout"},
    {25, Kind::Hex, "Path MTU Plateau Table"},
    {26, Kind::U16, "Interface MTU"},
    {27, Kind::Bool, "All Subnets are Local"},
    {28, Kind::Ip, "Broadcast Address"},
    {29, Kind::Bool, "Perform Mask Discovery"},
    {30, Kind::Bool, "Mask Supplier"},
    {31, Kind::Bool, "Perform Router Discover"},
    {32, Kind::Ip, "Router Solicitation Address"},
    {33, Kind::IpList, "Static Route"},
    {34, Kind::Bool, "Trailer Encapsulation"},
    {35, Kind::Seconds, "ARP Cache Timeout"},
    {36, Kind::Bool, "Ethernet Encapsulation"},
    {37, Kind::U8, "TCP Default TTL"},
    {38, Kind::Seconds, "TCP Keepalive Interval"},
    {39, Kind::Bool, "TCP Keepalive Garbage"},
    {40, Kind::Text, "Network Information Service Domain"},
    {41, Kind::IpList, "Network Information Service Servers"},
    {42, Kind::IpList, "Network Time Protocol Servers"},
    {43, Kind::Hex, "Vendor-Specific Information"},
    {44, Kind::IpList, "NetBIOS over TCP/IP Name Server"},
    {45, Kind::IpList, "NetBIOS Datagram Distribution Server"},
    {46, Kind::U8, "NetBIOS over TCP/IP Node Type"},
    {47, Kind::Text, "NetBIOS over TCP/IP Scope"},
    {48, Kind::IpList, "X Window System Font Server"},
    {49, Kind::IpList, "X Window System Display Manager"},
    {50, Kind::Ip, "Requested IP Address"},
    {51, Kind::Seconds, "IP Address Lease Time"},
    {52, Kind::Overload, "Option Overload"},
    {53, Kind::Type, "DHCP Message Type"},
    {54, Kind::Ip, "DHCP Server Identifier"},
    {55, Kind::Request, "Parameter Request List"},
    {56, Kind::Text, "Message"},
    {57, Kind::U16, "Maximum DHCP Message Size"},
    {58, Kind::Seconds, "Renewal Time Value"},
    {59, Kind::Seconds, "Rebinding Time Value"},
    {60, Kind::Text, "Vendor class identifier"},
    {61, Kind::ClientId, "Client identifier"},
    {64, Kind::Text, "Network Information Service+ Domain"},
    {65, Kind::IpList, "Network Information Service+ Servers"},
    {66, Kind::Text, "TFTP Server Name"},
    {67, Kind::Text, "Bootfile name"},
    {68, Kind::IpList, "Mobile IP Home Agent"},
    {69, Kind::IpList, "SMTP Server"},
    {70, Kind::IpList, "POP3 Server"},
    {71, Kind::IpList, "NNTP Server"},
    {72, Kind::IpList, "Default WWW Server"},
    {73, Kind::IpList, "Default Finger Server"},
    {74, Kind::IpList, "Default IRC Server"},
    {75, Kind::IpList, "StreetTalk Server"},
    {76, Kind::IpList, "StreetTalk Directory Assistance Server"},
    {77, Kind::Hex, "User Class Information"},
    {80, Kind::Hex, "Rapid Commit"},
    {81, Kind::Hex, "Client Fully Qualified Domain Name"},
    {82, Kind::Agent, "Relay Agent Information"},
    {90, Kind::Hex, "Authentication"},
    {93, Kind::Hex, "Client System Architecture"},
    {94, Kind::Hex, "Client Network Device Interface"},
    {97, Kind::Hex, "UUID/GUID-based Client Identifier"},
    {100, Kind::Text, "PCode"},
    {101, Kind::Text, "TCode"},
    {108, Kind::Hex, "IPv6-Only Preferred"},
    {114, Kind::Text, "Captive-Portal"},
    {116, Kind::U8, "DHCP Auto-Configuration"},
    {118, Kind::Ip, "Subnet Selection Option"},
    {119, Kind::Hex, "Domain Search"},
    {120, Kind::Hex, "SIP Servers"},
    {121, Kind::Hex, "Classless Static Route"},
    {125, Kind::Hex, "V-I Vendor-specific Information"},
    {150, Kind::IpList, "TFTP Server Address"},
    {249, Kind::Hex, "Private/Classless Static Route (Microsoft)"},
    {252, Kind::Text, "Private/Proxy autodiscovery"},
};

constexpr ProtoName kAgentNames[] = {
    {1, "Agent Circuit ID"},
    {2, "Agent Remote ID"},
    {4, "DOCSIS Device Class"},
    {5, "Link selection"},
    {6, "Subscriber ID"},
    {9, "Vendor-Specific Information"},
    {10, "Flags"},
    {11, "Server Identifier Override"},
};

// The client hardware address is a MAC address (Ethernet, IEEE 802).
bool IsMac(const DpuFrame& m)
{
    return (m.u8(1) == 1 || m.u8(1) == 6) && m.u8(2) == 6;
}

const Option* OptionOf(unsigned code)
{
    for (const Option& o : kOptionTable)
        if (o.code == code) return &o;
    return nullptr;
}

// The decoder's state over one message: the message writer and the value
// forms DHCP shows.
struct Dec : ProtoMessageOut {
    void ip(int off)
    {
        o.at(off, 4, "%u.%u.%u.%u", m.u8(off), m.u8(off + 1), m.u8(off + 2), m.u8(off + 3));
    }
    void mac(int off)
    {
        o.at(off, 6, "%02x:%02x:%02x:%02x:%02x:%02x", m.u8(off), m.u8(off + 1), m.u8(off + 2),
             m.u8(off + 3), m.u8(off + 4), m.u8(off + 5));
    }
    // Up to n bytes of text from off, stopping at a NUL; bytes that are
    // not printable show as '.'. When the frame ends inside, PROTO_ENDMARK
    // follows what is there.
    void text(int off, int n)
    {
        char buf[256];
        int k = 0;
        for (; k < n && k < int(sizeof buf) - 1 && m.has(off + k, 1); k++) {
            const uint8_t c = m.u8(off + k);
            if (c == 0) break;
            buf[k] = c >= 0x20 && c < 0x7F ? char(c) : '.';
        }
        buf[k] = 0;
        o.text(buf);
        if (k < n && !m.has(off + k, 1)) o.need(off, n);
    }
    // n bytes from off in hex, kHexLine bytes a line.
    void hex(int off, int n)
    {
        for (int k = 0; k < n && live(); k += kHexLine) {
            if (k || n > 8) line("  ");
            const int part = n - k < kHexLine ? n - k : kHexLine;
            const int held = m.size() - (off + k);
            if (held < part) {
                if (held > 0) o.hex(off + k, held);
                o.need(off + k, part);
                return;
            }
            o.hex(off + k, part);
        }
    }
};

void Seconds(Dec& d, int off)
{
    const uint32_t s = d.m.be32(off);
    if (s == 0xFFFFFFFFu)
        d.o.at(off, 4, "infinity");
    else
        d.o.at(off, 4, "%u s", s);
}

void Request(Dec& d, int v, int len)
{
    for (int k = 0; k < len && d.live(); k++) {
        const unsigned c = d.m.u8(v + k);
        d.line("  ");
        const Option* known = OptionOf(c);
        const char* name = c == kPad ? "Pad" : c == kEnd ? "End" : known ? known->name : nullptr;
        if (name)
            d.o.at(v + k, 1, "%u %s", c, name);
        else
            d.o.at(v + k, 1, "%u", c);
    }
}

void Agent(Dec& d, int v, int len)
{
    const int end = v + len;
    for (int k = v; k < end && d.live();) {
        d.line("  ");
        if (!d.o.need(k, 1)) return;
        const unsigned code = d.m.u8(k);
        const char* name = ProtoNameOf(kAgentNames, code, nullptr);
        if (name)
            d.o.printf("%s (%u)", name, code);
        else
            d.o.printf("Sub-option %u", code);
        d.o.text(": ");
        if (k + 1 >= end) {
            // The sub-option's length falls outside its option.
            d.o.text(PROTO_BADMARK);
            d.o.text(" no length");
            d.stop = true;
            return;
        }
        if (!d.o.need(k + 1, 1)) return;
        const int n = d.m.u8(k + 1);
        if (k + 2 + n > end) {
            d.o.printf("length %d", n);
            d.o.text(PROTO_BADMARK);
            d.o.text(" past the option's end");
            d.stop = true;
            return;
        }
        d.hex(k + 2, n);
        k += 2 + n;
    }
}

void ClientId(Dec& d, int v, int len)
{
    const unsigned type = d.m.u8(v);
    d.o.at(v, 1, "type %u", type);
    const char* hw = ProtoNameOf(kHwTypes, type, nullptr);
    if (hw) d.o.printf(" (%s)", hw);
    if (len < 2) return;
    if (len - 1 <= 8) d.o.text(", ");
    if (type == 1 && len == 7)
        d.mac(v + 1);
    else
        d.hex(v + 1, len - 1);
}

// The value of option code at v of len bytes (as far as the message holds).
void Value(Dec& d, const Option* known, int v, int len)
{
    const Kind kind = known ? known->kind : Kind::Hex;
    const DpuFrame& m = d.m;
    // A fixed-size value of another size is shown in hex and marked.
    const int want =
        kind == Kind::Ip || kind == Kind::Seconds || kind == Kind::Offset ? 4
        : kind == Kind::U16                                               ? 2
        : kind == Kind::U8 || kind == Kind::Bool || kind == Kind::Type || kind == Kind::Overload
            ? 1
            : 0;
    if (want && len != want) {
        d.hex(v, len);
        d.o.check(true);
        return;
    }
    switch (kind) {
        case Kind::Ip:
            d.ip(v);
            break;
        case Kind::IpList:
            if (len % 4 != 0 || len == 0) {
                d.hex(v, len);
                d.o.check(true);
                break;
            }
            if (len == 4) {
                d.ip(v);
                break;
            }
            for (int k = 0; k < len && d.live(); k += 4) {
                d.line("  ");
                d.ip(v + k);
            }
            break;
        case Kind::Seconds:
            Seconds(d, v);
            break;
        case Kind::Offset:
            d.o.at(v, 4, "%d s", int32_t(m.be32(v)));
            break;
        case Kind::Text:
            d.text(v, len);
            break;
        case Kind::U8:
            d.o.at(v, 1, "%u", m.u8(v));
            break;
        case Kind::U16:
            d.o.at(v, 2, "%u", m.be16(v));
            break;
        case Kind::Bool:
            d.o.at(v, 1, "%s (%u)", m.u8(v) ? "enabled" : "disabled", m.u8(v));
            break;
        case Kind::Type:
            d.o.at(v, 1, "%s (%u)", ProtoNameOf(kTypes, m.u8(v), "Unknown"), m.u8(v));
            break;
        case Kind::Overload: {
            static constexpr const char* kWhere[] = {"none", "boot file", "server host name",
                                                     "boot file and server host name"};
            const unsigned w = m.u8(v);
            d.o.at(v, 1, "%u (%s)", w, w < 4 ? kWhere[w] : "unknown");
            break;
        }
        case Kind::Request:
            Request(d, v, len);
            break;
        case Kind::ClientId:
            ClientId(d, v, len);
            break;
        case Kind::Agent:
            Agent(d, v, len);
            break;
        case Kind::Hex:
            d.hex(v, len);
            break;
    }
}

// The options from start to end (the message's end for the options field,
// or the end of an overloaded sname or file field). An option whose length
// runs past the message is shown as far as the frame goes: cut with
// PROTO_ENDMARK, or marked bad when the frame holds the whole message.
// Returns the overload option's value.
unsigned Options(Dec& d, int start, int end, bool field)
{
    const DpuFrame& m = d.m;
    unsigned overload = 0;
    int k = start;
    while (k < end && d.live()) {
        if (!m.has(k, 1)) {
            d.line("");
            d.has(k, 1);
            return overload;
        }
        const unsigned code = m.u8(k);
        if (code == kPad) {
            int n = 0;
            while (k + n < end && m.has(k + n, 1) && m.u8(k + n) == kPad) n++;
            d.line("Pad: ");
            // A run the frame ends in has no count yet.
            if (k + n < end && !d.has(k + n, 1)) return overload;
            d.o.printf("%d byte%s", n, n == 1 ? "" : "s");
            k += n;
            continue;
        }
        const Option* known = OptionOf(code);
        d.line("");
        if (code == kEnd) {
            d.o.text("Option 255 End");
            k++;
            // What follows the end is padding.
            if (field && k < end) {
                d.line("Padding: ");
                if (d.has(k, end - k)) d.o.printf("%d byte%s", end - k, end - k == 1 ? "" : "s");
            }
            return overload;
        }
        if (known)
            d.o.printf("Option %u %s:", code, known->name);
        else
            d.o.printf("Option %u:", code);
        if (k + 1 >= end) {
            // The length is outside the field, or the whole message ends
            // at the code.
            d.o.text(" ");
            d.o.text(PROTO_BADMARK);
            d.o.text(" no length");
            d.stop = true;
            return overload;
        }
        if (!d.has(k + 1, 1)) return overload;
        const int len = m.u8(k + 1);
        const int v = k + 2;
        const bool past = v + len > end || !m.has(v, len);
        // In a cut frame the value ends where the frame does, whatever its
        // length says.
        const bool bad = past && (!field || !d.cut);
        // A list of addresses starts below; other values on the line.
        const Kind kind = known ? known->kind : Kind::Hex;
        if (!(kind == Kind::IpList && len > 4 && !bad)) d.o.text(" ");
        if (kind == Kind::Hex) d.o.printf(len > 8 ? "length %d" : "length %d, ", len);
        if (code == kOverload && len == 1 && m.has(v, 1)) overload = m.u8(v);
        if (bad) {
            // Shown as far as the message goes, then marked.
            const int held = (field ? m.size() : end) - v;
            const int shown = held < len ? held : len;
            if (shown > 0 && known && known->kind == Kind::Text)
                d.text(v, shown);
            else if (shown > 0)
                d.hex(v, shown);
            d.o.check(true);
            d.o.printf(" length %d past the %s's end", len, field ? "message" : "field");
            d.stop = true;
            return overload;
        }
        if (known && (known->kind == Kind::Request || known->kind == Kind::Agent))
            d.o.printf("length %d", len);
        Value(d, known, v, len);
        k = v + len;
    }
    return overload;
}

// What a first look at the options finds: the message type for the
// summary, the number of lines for the part's size.
struct Scan {
    unsigned overload = 0;
    int options = 0;
    bool ended = false;  // the End option was found
    int type = -1;       // the message type, -1 when none
};

Scan ScanOptions(const DpuFrame& m)
{
    Scan s;
    if (m.be32(kCookie) != kMagic) return s;
    for (int k = kOptions; m.has(k, 1);) {
        const unsigned code = m.u8(k);
        if (code == kPad) {
            k++;
            continue;
        }
        if (code == kEnd) {
            s.ended = true;
            break;
        }
        if (!m.has(k + 1, 1)) break;
        const int len = m.u8(k + 1);
        s.options++;
        if (code == kType && len >= 1 && m.has(k + 2, 1) && s.type < 0) s.type = m.u8(k + 2);
        if (code == 55) s.options += len;
        k += 2 + len;
    }
    return s;
}

// The message's length: as the transport gives it, or when it does not,
// more than any frame holds (a short message is then taken as cut).
int Stated(const DpuFrame& msg, const ProtoAt& at)
{
    if (at.length < 0) return 1 << 20;
    return at.length > msg.size() ? at.length : msg.size();
}

// What follows the fixed part: BOOTP's vendor area, or the magic cookie
// and the options. Returns the option overload's value.
unsigned Vendor(Dec& d, int stated)
{
    const DpuFrame& m = d.m;
    ProtoOut& o = d.o;
    // BOOTP without a vendor area.
    if (stated == kCookie) return 0;
    if (stated >= kOptions && !m.has(kCookie, 4)) {
        d.line("Magic cookie: ");
        d.has(kCookie, 4);
        return 0;
    }
    if (stated < kOptions || m.be32(kCookie) != kMagic) {
        // A vendor area without the cookie (BOOTP): its length and its
        // bytes up to the last one not zero.
        const int whole = (d.cut && stated > m.size() ? stated : m.size()) - kCookie;
        d.line("Magic cookie: none");
        d.line("Vendor area: ");
        if (!d.cut || stated < (1 << 20)) o.printf("%d bytes", whole);
        int last = m.size();
        while (last > kCookie && m.u8(last - 1) == 0) last--;
        if (last > kCookie) {
            d.line("  ");
            d.hex(kCookie, last - kCookie);
        }
        if (d.cut) o.need(m.size(), 1);
        return 0;
    }
    d.line("Magic cookie: DHCP");
    const unsigned overload = Options(d, kOptions, stated, true);
    if ((overload & 1) && d.live()) {
        d.line("Options in the boot file field:");
        Options(d, kFile, kFile + 128, false);
    }
    if ((overload & 2) && d.live()) {
        d.line("Options in the server host name field:");
        Options(d, kSname, kSname + 64, false);
    }
    return overload;
}

void Body(Dec& d, int stated)
{
    const DpuFrame& m = d.m;
    ProtoOut& o = d.o;

    o.text("Op: ");
    if (d.has(0, 1)) o.printf("%u (%s)", m.u8(0), ProtoNameOf(kOps, m.u8(0), "Unknown"));
    d.line("Hardware type: ");
    if (d.has(1, 1)) {
        const char* hw = ProtoNameOf(kHwTypes, m.u8(1), nullptr);
        o.printf(hw ? "%u (%s)" : "%u", m.u8(1), hw);
    }
    d.line("Hardware address length: ");
    if (d.has(2, 1)) o.printf("%u", m.u8(2));
    d.line("Hops: ");
    if (d.has(3, 1)) o.printf("%u", m.u8(3));
    d.line("Transaction ID: ");
    if (d.has(4, 4)) o.printf("0x%08x", m.be32(4));
    d.line("Seconds elapsed: ");
    if (d.has(8, 2)) o.printf("%u", m.be16(8));
    d.line("Flags: ");
    if (d.has(10, 2))
        o.printf("0x%04x (%s)", m.be16(10), m.be16(10) & 0x8000 ? "Broadcast" : "Unicast");
    static constexpr const char* kAddrs[] = {
        "Client IP address: ", "Your (client) IP address: ", "Next server IP address: ",
        "Relay agent IP address: "};
    for (int k = 0; k < 4; k++) {
        d.line(kAddrs[k]);
        if (d.has(12 + 4 * k, 4)) d.ip(12 + 4 * k);
    }
    const int hlen = m.u8(2);
    if (IsMac(m)) {
        d.line("Client MAC address: ");
        if (d.has(28, 6)) d.mac(28);
    } else {
        d.line("Client hardware address: ");
        if (d.has(28, 16)) {
            if (hlen == 0)
                o.text("none");
            else
                d.hex(28, hlen < 16 ? hlen : 16);
            o.check(hlen > 16);
        }
    }
    if (!d.has(kSname, 64) || !d.has(kFile, 128)) return;
    const unsigned overload = Vendor(d, stated);
    // The text fields come last: whether they hold text or options is
    // known once the options are read.
    if (!d.live()) return;
    if (!(overload & 2) && m.u8(kSname)) {
        d.line("Server host name: ");
        d.text(kSname, 64);
    }
    if (!(overload & 1) && m.u8(kFile)) {
        d.line("Boot file name: ");
        d.text(kFile, 128);
    }
}

}  // namespace

void DhcpDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at)
{
    const Scan scan = ScanOptions(msg);
    sink.open(ProtoPart::Message, "DHCP message", 14 + scan.options);
    // The length is known over UDP; without it a short message is taken as cut.
    Dec d{{ProtoOut(sink, msg), msg, at.length < 0 || msg.size() < at.length}};
    const int stated = Stated(msg, at);
    Body(d, stated);
    sink.label(stated < (1 << 20) ? stated : msg.size());
}

void DhcpSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt& at)
{
    const bool cut = at.length < 0 || msg.size() < at.length;
    const Scan scan = ScanOptions(msg);
    if (scan.type >= 0) {
        const char* name = ProtoNameOf(kTypes, unsigned(scan.type), nullptr);
        char unknown[40];
        if (!name) {
            std::snprintf(unknown, sizeof unknown, "Unknown Message Type (0x%02x)", scan.type);
            name = unknown;
        }
        line.add("DHCP %-8s - Transaction ID 0x%x", name, msg.be32(4));
        return;
    }
    // Without a message type it is BOOTP, unless the frame ends before the
    // options could say.
    if (cut && !scan.ended && (msg.be32(kCookie) == kMagic || !msg.has(kCookie, 4))) {
        if (msg.has(4, 4))
            line.add("DHCP %s - Transaction ID 0x%x", PROTO_ENDMARK, msg.be32(4));
        else
            line.add("DHCP %s", PROTO_ENDMARK);
        return;
    }
    const unsigned op = msg.u8(0), hlen = msg.u8(2);
    if (op == 2) {
        line.add("Boot Reply");
    } else if (op != 1) {
        line.add("Unknown BOOTP message type (%u)", op);
    } else if (hlen == 0) {
        line.add("Boot Request from <No address>");
    } else if (IsMac(msg)) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", msg.u8(28), msg.u8(29),
                      msg.u8(30), msg.u8(31), msg.u8(32), msg.u8(33));
        line.add("Boot Request from %s (%s)", mac, mac);
    } else {
        // Another kind of address: its bytes in hex, as many as hlen says.
        line.add("Boot Request from ");
        for (unsigned k = 0; k < hlen && msg.has(28 + int(k), 1); k++)
            line.add("%02x", msg.u8(28 + int(k)));
    }
}
