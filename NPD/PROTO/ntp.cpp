// NTP messages (RFC 5905; extension fields RFC 7822; mode 6 control
// messages RFC 9327; mode 7 private messages by their header).
#include "NPD/PROTO/ntp.h"

#include <cmath>
#include <ctime>

namespace {

constexpr int kHeader = 48;

// A signed 8-bit field (the poll and precision exponents), two's complement.
int Signed8(uint8_t b)
{
    return b < 0x80 ? b : b - 0x100;
}

constexpr ProtoName kLeap[] = {
    {0, "no warning"},
    {1, "last minute of the day has 61 seconds"},
    {2, "last minute of the day has 59 seconds"},
    {3, "unknown, clock unsynchronized"},
};

constexpr ProtoName kModes[] = {
    {0, "reserved"}, {1, "symmetric active"}, {2, "symmetric passive"}, {3, "client"},
    {4, "server"},   {5, "broadcast"},        {6, "control"},           {7, "private"},
};

constexpr ProtoName kOpcodes[] = {
    {1, "read status"},
    {2, "read variables"},
    {3, "write variables"},
    {4, "read clock variables"},
    {5, "write clock variables"},
    {6, "set trap address/port"},
    {7, "trap response"},
    {8, "runtime configuration"},
    {9, "export configuration"},
    {10, "retrieve remote address stats"},
    {11, "retrieve ordered list"},
    {12, "request client-specific nonce"},
};

// Mode 7 request codes of the reference implementation.
constexpr ProtoName kRequests[] = {
    {0, "PEER_LIST"},         {1, "PEER_LIST_SUM"},    {2, "PEER_INFO"},
    {3, "PEER_STATS"},        {4, "SYS_INFO"},         {5, "SYS_STATS"},
    {6, "IO_STATS"},          {7, "MEM_STATS"},        {8, "LOOP_INFO"},
    {9, "TIMER_STATS"},       {10, "CONFIG"},          {11, "UNCONFIG"},
    {12, "SET_SYS_FLAG"},     {13, "CLR_SYS_FLAG"},    {14, "MONITOR"},
    {15, "NOMONITOR"},        {16, "GET_RESTRICT"},    {17, "RESADDFLAGS"},
    {18, "RESSUBFLAGS"},      {19, "UNRESTRICT"},      {20, "MON_GETLIST"},
    {21, "RESET_STATS"},      {22, "RESET_PEER"},      {23, "REREAD_KEYS"},
    {24, "DO_DIRTY_HACK"},    {25, "DONT_DIRTY_HACK"}, {26, "TRUSTKEY"},
    {27, "UNTRUSTKEY"},       {28, "AUTHINFO"},        {29, "TRAPS"},
    {30, "ADD_TRAP"},         {31, "CLR_TRAP"},        {32, "REQUEST_KEY"},
    {33, "CONTROL_KEY"},      {34, "GET_CTLSTATS"},    {35, "GET_LEAPINFO"},
    {36, "GET_CLOCKINFO"},    {37, "SET_CLKFUDGE"},    {38, "GET_KERNEL"},
    {39, "GET_CLKBUGINFO"},   {41, "SET_PRECISION"},   {42, "MON_GETLIST_1"},
    {43, "HOSTNAME_ASSOCID"}, {44, "IF_STATS"},        {45, "IF_RELOAD"},
};

constexpr ProtoName kImplementations[] = {{0, "univ"}, {2, "xntpd_old"}, {3, "xntpd"}};

// Seconds from 1970 to the start of NTP era 0 (1900) and era 1 (2036).
constexpr int64_t kEra0 = -2208988800LL;
constexpr int64_t kEra1 = kEra0 + (int64_t(1) << 32);

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The message's length as the transport gives it; unknown: more than any
// frame holds, so that a short message is taken as cut.
int Stated(const DpuFrame& m, const ProtoAt& at)
{
    if (at.length < 0) return 1 << 20;
    return at.length > m.size() ? at.length : m.size();
}

// The decoder's state over one message.
using Dec = ProtoMessageOut;

// A time stamp as a time of day in UTC with nanoseconds, the fraction
// truncated; seconds with the top bit clear are in era 1 (from 2036), the
// convention of RFC 4330. Zero is "NULL".
void Timestamp(Dec& d, const char* label, int off)
{
    d.line(label);
    if (!d.has(off, 8)) return;
    const uint32_t s = d.m.be32(off);
    const uint32_t f = d.m.be32(off + 4);
    const uint32_t ns = uint32_t((uint64_t(f) * 1000000000u) >> 32);
    if (s == 0 && ns == 0) {
        d.o.text("NULL");
        return;
    }
    const time_t t = time_t((s & 0x80000000u ? kEra0 : kEra1) + int64_t(s));
    tm u{};
    gmtime_r(&t, &u);
    d.o.printf("%s %2d, %d %02d:%02d:%02d.%09u UTC", kMonths[u.tm_mon], u.tm_mday, u.tm_year + 1900,
               u.tm_hour, u.tm_min, u.tm_sec, ns);
}

// A 16.16 fixed-point number of seconds.
void Short(Dec& d, const char* label, int off)
{
    d.line(label);
    if (d.has(off, 4)) d.o.printf("%.6f s", double(d.m.be32(off)) / 65536.0);
}

void RefId(Dec& d, int stratum)
{
    d.line("Reference ID: ");
    if (!d.has(12, 4)) return;
    const DpuFrame& m = d.m;
    if (stratum >= 2) {
        d.o.printf("%u.%u.%u.%u", m.u8(12), m.u8(13), m.u8(14), m.u8(15));
        return;
    }
    // Stratum 0 (a kiss code) and 1 (a reference clock): four ASCII
    // characters, padded with NULs.
    if (m.be32(12) == 0) {
        d.o.text("NULL");
        return;
    }
    char text[5];
    int n = 0;
    for (int k = 12; k < 16; k++)
        if (m.u8(k) >= 0x20 && m.u8(k) < 0x7F) text[n++] = char(m.u8(k));
    text[n] = 0;
    d.o.printf("'%s'", text);
}

// Text of a control message's data, at most kTextLine characters a line;
// not printable bytes show as '.' and a line ends at CR LF.
constexpr int kTextLine = 60;

void DataText(Dec& d, int off, int n)
{
    char buf[kTextLine + 1];
    int k = 0;
    while (k < n && d.live()) {
        d.line("  ");
        int w = 0;
        for (; w < kTextLine && k < n && d.m.has(off + k, 1); k++) {
            const uint8_t c = d.m.u8(off + k);
            if (c == '\r' || c == '\n') {
                if (w) {
                    k++;
                    break;
                }
                continue;
            }
            buf[w++] = c >= 0x20 && c < 0x7F ? char(c) : '.';
        }
        buf[w] = 0;
        d.o.text(buf);
        if (k < n && !d.m.has(off + k, 1)) {
            d.o.need(off + k, 1);
            return;
        }
    }
}

// Bytes of a MAC shown on its line; a longer one ends in "..".
constexpr int kMacShown = 28;

// Bytes after a message's fields: extension fields while more than a MAC
// remains, then the key identifier and digest (RFC 7822).
void Trailer(Dec& d, int at, int end)
{
    const DpuFrame& m = d.m;
    while (d.live() && end - at > 24) {
        d.line("Extension field: ");
        if (!d.has(at, 4)) return;
        const int len = m.be16(at + 2);
        d.o.printf("type 0x%04x, length %d", m.be16(at), len);
        if (len < 16 || len % 4 || len > end - at) {
            d.o.text(PROTO_BADMARK);
            d.stop = true;
            return;
        }
        at += len;
    }
    if (!d.live() || at >= end) return;
    if (end - at >= 4) {
        d.line("Key ID: ");
        if (!d.has(at, 4)) return;
        d.o.printf("%08x", m.be32(at));
        at += 4;
    }
    if (at < end) {
        d.line("MAC: ");
        const int n = end - at;
        const int held = m.size() - at;
        if (held < n) {
            if (held > 0) d.o.hex(at, held > kMacShown ? kMacShown : held);
            d.o.need(at, n);
            return;
        }
        d.o.hex(at, n > kMacShown ? kMacShown : n);
        if (n > kMacShown) d.o.text("..");
    }
}

void Control(Dec& d, int end)
{
    const DpuFrame& m = d.m;
    d.line("Flags: ");
    if (!d.has(1, 1)) return;
    const unsigned f = m.u8(1);
    d.o.printf("response %u, error %u, more %u", f >> 7, f >> 6 & 1, f >> 5 & 1);
    d.line("Opcode: ");
    d.o.printf("%u (%s)", f & 0x1F, ProtoNameOf(kOpcodes, f & 0x1F, "reserved"));
    d.line("Sequence: ");
    if (d.has(2, 2)) d.o.printf("%u", m.be16(2));
    d.line("Status: ");
    if (d.has(4, 2)) d.o.printf("0x%04x", m.be16(4));
    d.line("Association ID: ");
    if (d.has(6, 2)) d.o.printf("%u", m.be16(6));
    d.line("Offset: ");
    if (d.has(8, 2)) d.o.printf("%u", m.be16(8));
    d.line("Count: ");
    if (!d.has(10, 2)) return;
    const int count = m.be16(10);
    d.o.printf("%d", count);
    if (12 + count > end) {
        // The data would run past the message.
        d.o.text(PROTO_BADMARK);
        d.o.printf(" past the message's end at byte %d", end);
        d.stop = true;
        return;
    }
    if (count) {
        d.line("Data:");
        DataText(d, 12, count);
    }
    // Padding to a 32-bit boundary, then the authenticator.
    const int next = 12 + (count + 3) / 4 * 4;
    if (next < end && end - next >= 4) Trailer(d, next, end);
}

void Private(Dec& d, int end)
{
    const DpuFrame& m = d.m;
    d.line("Response: ");
    d.o.printf("%u, more %u", m.u8(0) >> 7, m.u8(0) >> 6 & 1);
    d.line("Authenticated: ");
    if (!d.has(1, 1)) return;
    d.o.printf("%u, sequence %u", m.u8(1) >> 7, m.u8(1) & 0x7F);
    d.line("Implementation: ");
    if (d.has(2, 1))
        d.o.printf("%u (%s)", m.u8(2), ProtoNameOf(kImplementations, m.u8(2), "unknown"));
    d.line("Request code: ");
    if (d.has(3, 1)) d.o.printf("%u (%s)", m.u8(3), ProtoNameOf(kRequests, m.u8(3), "Unknown"));
    d.line("Error: ");
    if (!d.has(4, 2)) return;
    d.o.printf("%u, items %u", m.be16(4) >> 12, m.be16(4) & 0x0FFF);
    d.line("Item size: ");
    if (d.has(6, 2)) d.o.printf("%u", m.be16(6) & 0x0FFF);
    if (d.live() && end > 8) {
        d.line("Data: ");
        d.o.printf("%d bytes", end - 8);
        if (d.cut) d.o.need(8, end - 8);
    }
}

}  // namespace

void NtpDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at)
{
    const int mode = msg.u8(0) & 7;
    sink.open(ProtoPart::Message, "NTP message", mode >= 6 ? 10 : 13);
    Dec d{ProtoOut(sink, msg), msg, at.length < 0 || msg.size() < at.length};
    const int stated = Stated(msg, at);
    const int end = stated < (1 << 20) ? stated : msg.size();
    const DpuFrame& m = msg;
    ProtoOut& o = d.o;

    // The version and the mode lie in the first byte of every mode's header.
    o.text("Version: ");
    if (!d.has(0, 1)) {
        sink.label(end);
        return;
    }
    o.printf("%u", m.u8(0) >> 3 & 7);
    d.line("Mode: ");
    o.printf("%d (%s)", mode, ProtoNameOf(kModes, unsigned(mode), ""));
    if (mode == 7) {
        // The private header has no leap indicator: its top bits are flags.
        Private(d, end);
        sink.label(end);
        return;
    }
    d.line("Leap indicator: ");
    o.printf("%u (%s)", m.u8(0) >> 6, ProtoNameOf(kLeap, m.u8(0) >> 6, ""));
    if (mode == 6) {
        Control(d, end);
        sink.label(end);
        return;
    }
    const unsigned stratum = m.u8(1);
    d.line("Stratum: ");
    if (d.has(1, 1))
        o.printf("%u (%s)", stratum,
                 stratum == 0    ? "unspecified or invalid"
                 : stratum == 1  ? "primary reference"
                 : stratum <= 15 ? "secondary reference"
                 : stratum == 16 ? "unsynchronized"
                                 : "reserved");
    d.line("Poll: ");
    if (d.has(2, 1)) {
        const int poll = Signed8(m.u8(2));
        o.printf("%u", m.u8(2));
        // RFC 5905's range of poll exponents.
        if (poll >= 4 && poll <= 17)
            o.printf(" (%lu s)", 1UL << poll);
        else
            o.text(" (invalid)");
    }
    d.line("Precision: ");
    if (d.has(3, 1)) {
        const int p = Signed8(m.u8(3));
        o.printf("%d (%.9f s)", p, p >= -63 && p <= 63 ? std::ldexp(1.0, p) : 0.0);
    }
    Short(d, "Root delay: ", 4);
    Short(d, "Root dispersion: ", 8);
    RefId(d, int(stratum));
    Timestamp(d, "Reference time: ", 16);
    Timestamp(d, "Origin time: ", 24);
    Timestamp(d, "Receive time: ", 32);
    Timestamp(d, "Transmit time: ", 40);
    if (d.live() && end > kHeader) Trailer(d, kHeader, end);
    sink.label(end);
}

void NtpSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt&)
{
    if (!msg.has(0, 1)) {
        line.add("NTP %s", PROTO_ENDMARK);
        return;
    }
    const unsigned vn = msg.u8(0) >> 3 & 7;
    const unsigned mode = msg.u8(0) & 7;
    line.add("NTP Version %u, %s", vn, ProtoNameOf(kModes, mode, ""));
    if (mode != 7) return;
    // Private messages say which request they carry.
    line.add(", %s", msg.u8(0) & 0x80 ? "Response" : "Request");
    if (msg.has(3, 1))
        line.add(", %s", ProtoNameOf(kRequests, msg.u8(3), "Unknown"));
    else
        line.add(", %s", PROTO_ENDMARK);
}
