// DNS messages (RFC 1035; AAAA RFC 3596, SRV RFC 2782, EDNS RFC 6891),
// also as mDNS (RFC 6762) and LLMNR (RFC 4795) carry them.
#include "NPD/PROTO/dns.h"

#include <cstdio>
#include <cstring>

#include "NPD/PROTO/protodec.h"

namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr uint16_t kLlmnrPort = 5355;
// Pointers followed within one name at most: a name of 255 bytes holds at
// most 127 labels, and real ones take a few jumps; more is a loop.
constexpr int kMaxJumps = 64;
constexpr int kMaxWire = 255;

constexpr uint16_t kTypeA = 1, kTypeNs = 2, kTypeCname = 5, kTypeSoa = 6, kTypePtr = 12,
                   kTypeHinfo = 13, kTypeMx = 15, kTypeTxt = 16, kTypeAaaa = 28, kTypeSrv = 33,
                   kTypeOpt = 41;

constexpr ProtoName kTypes[] = {
    {1, "A"},       {2, "NS"},        {3, "MD"},          {4, "MF"},          {5, "CNAME"},
    {6, "SOA"},     {7, "MB"},        {8, "MG"},          {9, "MR"},          {10, "NULL"},
    {11, "WKS"},    {12, "PTR"},      {13, "HINFO"},      {14, "MINFO"},      {15, "MX"},
    {16, "TXT"},    {17, "RP"},       {18, "AFSDB"},      {24, "SIG"},        {25, "KEY"},
    {28, "AAAA"},   {29, "LOC"},      {33, "SRV"},        {35, "NAPTR"},      {36, "KX"},
    {37, "CERT"},   {39, "DNAME"},    {41, "OPT"},        {42, "APL"},        {43, "DS"},
    {44, "SSHFP"},  {45, "IPSECKEY"}, {46, "RRSIG"},      {47, "NSEC"},       {48, "DNSKEY"},
    {49, "DHCID"},  {50, "NSEC3"},    {51, "NSEC3PARAM"}, {52, "TLSA"},       {53, "SMIMEA"},
    {55, "HIP"},    {59, "CDS"},      {60, "CDNSKEY"},    {61, "OPENPGPKEY"}, {62, "CSYNC"},
    {63, "ZONEMD"}, {64, "SVCB"},     {65, "HTTPS"},      {99, "SPF"},        {249, "TKEY"},
    {250, "TSIG"},  {251, "IXFR"},    {252, "AXFR"},      {255, "ANY"},       {256, "URI"},
    {257, "CAA"},
};

constexpr ProtoName kClasses[] = {{1, "IN"}, {3, "CH"}, {4, "HS"}, {254, "NONE"}, {255, "ANY"}};

constexpr ProtoName kOpcodes[] = {
    {0, "Standard query"},           {1, "Inverse query"},  {2, "Server status request"},
    {4, "Zone change notification"}, {5, "Dynamic update"}, {6, "DNS Stateful operations (DSO)"},
};

constexpr ProtoName kRcodes[] = {
    {0, "No error"},          {1, "Format error"},      {2, "Server failure"},
    {3, "No such name"},      {4, "Not implemented"},   {5, "Refused"},
    {6, "Name exists"},       {7, "RRset exists"},      {8, "RRset does not exist"},
    {9, "Not authoritative"}, {10, "Name out of zone"}, {11, "DSO-Type not implemented"},
};

constexpr ProtoName kOptions[] = {
    {1, "LLQ"},      {2, "UL"},         {3, "NSID"},        {5, "DAU"},
    {6, "DHU"},      {7, "N3U"},        {8, "CSUBNET"},     {9, "EXPIRE"},
    {10, "COOKIE"},  {11, "KEEPALIVE"}, {12, "PADDING"},    {13, "CHAIN"},
    {14, "KEY-TAG"}, {15, "EDE"},       {16, "CLIENT-TAG"}, {17, "SERVER-TAG"},
};

// A type's name, or "Unknown (n)" as the Info column gives it.
const char* TypeName(uint16_t type, char (&other)[16])
{
    const char* name = ProtoNameOf(kTypes, type, nullptr);
    if (name) return name;
    std::snprintf(other, sizeof other, "Unknown (%u)", unsigned(type));
    return other;
}

const char* ClassName(uint16_t rclass, char (&other)[8])
{
    const char* name = ProtoNameOf(kClasses, rclass, nullptr);
    if (name) return name;
    std::snprintf(other, sizeof other, "0x%04x", unsigned(rclass));
    return other;
}

const char* OpcodeName(unsigned opcode, char (&other)[32])
{
    const char* name = ProtoNameOf(kOpcodes, opcode, nullptr);
    if (name) return name;
    std::snprintf(other, sizeof other, "Unknown operation (%u)", opcode);
    return other;
}

const char* RcodeName(unsigned rcode, char (&other)[24])
{
    const char* name = ProtoNameOf(kRcodes, rcode, nullptr);
    if (name) return name;
    std::snprintf(other, sizeof other, "Unknown (%u)", rcode);
    return other;
}

// mDNS takes the top bit of a class for itself: a question asking for a
// unicast answer, a record that replaces what a cache holds.
bool IsMdns(const ProtoAt& at)
{
    return at.transport == 17 && (at.srcPort == kMdnsPort || at.dstPort == kMdnsPort);
}

// Appends c to a name's text, escaped (\ddd) where it is not printable or
// would be read as a separator; a blank stays (mDNS instance names have them).
void PutChar(char* out, int& n, uint8_t c)
{
    if (c >= 0x20 && c < 0x7F && c != '.' && c != '\\') {
        out[n++] = char(c);
        return;
    }
    n += std::snprintf(out + n, 5, "\\%03u", unsigned(c));
}

const char* NameMark(DnsNameState state)
{
    switch (state) {
        case DnsNameState::Loop:
            return "<Name contains a pointer that loops>";
        case DnsNameState::TooLong:
            return "<Name too long>";
        case DnsNameState::Past:
            return "<Name points past the message>";
        case DnsNameState::Label:
            return "<Name has an unknown label type>";
        default:
            return "";
    }
}

// Where the name at off ends in place, walking its labels without text: a
// name that grew too long stops being read before its end.
int SkipInPlace(const DpuFrame& m, int off)
{
    for (int pos = off; m.has(pos, 1);) {
        const uint8_t len = m.u8(pos);
        if ((len & 0xC0) == 0xC0) return m.has(pos, 2) ? pos + 2 : -1;
        if (len & 0xC0) return -1;
        if (len == 0) return pos + 1;
        pos += 1 + len;
    }
    return -1;
}

// A character string (its length byte at pos, within the bytes there) as
// text, quoted or not; what is not printable is escaped as \ddd.
constexpr int kStringText = 4 * 255 + 3;
void CharString(const DpuFrame& m, int pos, char (&out)[kStringText], bool quote)
{
    const int n = m.u8(pos);
    const uint8_t* s = m.bytes(pos + 1, n);
    int k = 0;
    if (quote) out[k++] = '"';
    for (int i = 0; s && i < n; i++) {
        if (s[i] >= 0x20 && s[i] < 0x7F && s[i] != '"' && s[i] != '\\')
            out[k++] = char(s[i]);
        else
            k += std::snprintf(out + k, 5, "\\%03u", unsigned(s[i]));
    }
    if (quote) out[k++] = '"';
    out[k] = 0;
}

// A section of the message and the number of its records the header gives.
struct Section {
    const char* title;
    int count;
};

}  // namespace

const char* DnsTitleOf(const ProtoAt& at)
{
    if (IsMdns(at)) return "mDNS message";
    if (at.srcPort == kLlmnrPort || at.dstPort == kLlmnrPort) return "LLMNR message";
    return "DNS message";
}

DpuFrame DnsMessageOf(const DpuFrame& payload, const ProtoAt& at)
{
    if (at.transport != 6) return payload;
    return payload.slice(2, payload.be16(0));
}

DnsName DnsReadName(const DpuFrame& m, int off, char (&out)[DNS_NAMETEXT])
{
    int n = 0;
    int wire = 0;
    int jumps = 0;
    int end = -1;
    out[0] = 0;
    auto fail = [&](DnsNameState state) {
        std::snprintf(out, sizeof out, "%s", NameMark(state));
        if (end < 0 && state == DnsNameState::TooLong) end = SkipInPlace(m, off);
        return DnsName{state, end};
    };
    for (int pos = off;;) {
        if (!m.has(pos, 1)) return DnsName{DnsNameState::Cut, -1};
        const uint8_t len = m.u8(pos);
        if ((len & 0xC0) == 0xC0) {
            if (!m.has(pos, 2)) return DnsName{DnsNameState::Cut, -1};
            if (end < 0) end = pos + 2;
            const int target = m.be16(pos) & 0x3FFF;
            if (++jumps > kMaxJumps) return fail(DnsNameState::Loop);
            // A pointer refers to a name already in the message; one past
            // the bytes there cannot be followed.
            if (target >= m.size()) return fail(DnsNameState::Past);
            pos = target;
            continue;
        }
        if (len & 0xC0) return fail(DnsNameState::Label);
        wire += 1 + len;
        if (wire > kMaxWire) return fail(DnsNameState::TooLong);
        if (len == 0) {
            if (end < 0) end = pos + 1;
            if (n == 0) std::snprintf(out, sizeof out, "<Root>");
            return DnsName{DnsNameState::Ok, end};
        }
        const uint8_t* label = m.bytes(pos + 1, len);
        if (!label) return DnsName{DnsNameState::Cut, -1};
        if (n > 0) out[n++] = '.';
        for (int k = 0; k < len; k++) PutChar(out, n, label[k]);
        out[n] = 0;
        pos += 1 + len;
    }
}

bool DnsRecordAt(const DpuFrame& m, int off, DnsRecord& rr)
{
    char name[DNS_NAMETEXT];
    const DnsName nm = DnsReadName(m, off, name);
    if (nm.end < 0 || !m.has(nm.end, 10)) return false;
    rr.owner = off;
    rr.type = m.be16(nm.end);
    rr.rclass = m.be16(nm.end + 2);
    rr.ttl = m.be32(nm.end + 4);
    rr.length = m.be16(nm.end + 8);
    rr.data = nm.end + 10;
    rr.next = rr.data + rr.length;
    return m.has(rr.data, rr.length);
}

namespace {

// What a message held whole shows where a field needs bytes past its end:
// its length is wrong, which is not the same as a cut frame's <end>.
constexpr const char* kPastEnd = "<message ends>";

// True when the message is all there: the UDP length or the TCP length
// prefix says no more than the bytes held.
bool Whole(const DpuFrame& payload, const ProtoAt& at)
{
    if (at.transport == 6) return payload.has(0, 2) && payload.size() >= 2 + payload.be16(0);
    return at.length >= 0 && payload.size() >= at.length;
}

// A name within a record's data that must end by its end.
void DataName(ProtoOut& o_, const DpuFrame& m_, int off, int end, bool whole)
{
    char text[DNS_NAMETEXT];
    const DnsName nm = DnsReadName(m_, off, text);
    if (nm.state == DnsNameState::Cut) {
        if (!whole) {
            o_.need(m_.size(), 1);
            return;
        }
        o_.text("<Name runs past the message>");
        o_.check(true);
        return;
    }
    o_.text(text);
    o_.check(nm.state != DnsNameState::Ok || nm.end < 0 || nm.end > end);
}

// A record's data by its type, its bytes all there.
void RecordData(ProtoOut& o_, const DpuFrame& m_, uint16_t type, int data, int length, bool whole)
{
    const int end = data + length;
    switch (type) {
        case kTypeA:
            o_.printf("addr %u.%u.%u.%u", m_.u8(data), m_.u8(data + 1), m_.u8(data + 2),
                      m_.u8(data + 3));
            o_.check(length != 4);
            return;
        case kTypeAaaa:
            o_.text("addr ");
            if (length == 16)
                o_.ip6(data);
            else
                o_.printf("(length %d)%s", length, PROTO_BADMARK);
            return;
        case kTypeCname:
        case kTypeNs:
        case kTypePtr:
            o_.text(type == kTypeCname ? "cname " : type == kTypeNs ? "ns " : "ptr ");
            DataName(o_, m_, data, end, whole);
            return;
        case kTypeMx:
            o_.printf("preference %u, mx ", m_.be16(data));
            o_.check(length < 3);
            DataName(o_, m_, data + 2, end, whole);
            return;
        case kTypeSrv:
            o_.printf("priority %u, weight %u, port %u, target ", m_.be16(data), m_.be16(data + 2),
                      m_.be16(data + 4));
            o_.check(length < 7);
            DataName(o_, m_, data + 6, end, whole);
            return;
        case kTypeSoa: {
            o_.text("mname ");
            DataName(o_, m_, data, end, whole);
            char text[DNS_NAMETEXT];
            const DnsName mname = DnsReadName(m_, data, text);
            if (mname.end < 0) return;
            o_.text(", rname ");
            DataName(o_, m_, mname.end, end, whole);
            const DnsName rname = DnsReadName(m_, mname.end, text);
            if (rname.end < 0) return;
            const int n = rname.end;
            if (n + 20 > end) {
                o_.text("\n   (malformed: the numbers are past the record's end)");
                return;
            }
            o_.printf("\n   serial %u, refresh %u, retry %u", m_.be32(n), m_.be32(n + 4),
                      m_.be32(n + 8));
            o_.printf("\n   expire %u, minimum %u", m_.be32(n + 12), m_.be32(n + 16));
            return;
        }
        case kTypeTxt:
        case kTypeHinfo: {
            // Character strings, each with its length before it.
            o_.text(type == kTypeTxt ? "txt" : "hinfo");
            for (int pos = data; pos < end;) {
                const int n = m_.u8(pos);
                if (pos + 1 + n > end) {
                    o_.printf(" (string of %d past the record's end)%s", n, PROTO_BADMARK);
                    return;
                }
                char text[kStringText];
                CharString(m_, pos, text, true);
                o_.text(" ");
                o_.text(text);
                pos += 1 + n;
            }
            return;
        }
        default:
            o_.printf("length %d", length);
            return;
    }
}

// Counts what a record's data would write up to its first line's end, to
// tell whether it fits on the line after the record's type.
class WidthSink : public ProtoSink {
public:
    void open(ProtoPart, const char*, int) override {}
    void put(const char* text) override
    {
        for (; *text && !done_; text++) {
            done_ = *text == '\n';
            width_ += !done_;
        }
    }
    void label(int) override {}
    int width() const { return width_; }

private:
    int width_ = 0;
    bool done_ = false;
};

// The detail decoder's writer over one message.
class Decoder {
public:
    Decoder(ProtoOut& o, const DpuFrame& m, bool mdns, bool whole)
        : o_(o), m_(m), mdns_(mdns), whole_(whole)
    {
    }

    void Header();
    // Each section's records in turn, until the bytes end or a record
    // cannot be read past.
    void Sections();

private:
    // Writes the name at off; its end, or -1 when nothing after it can be
    // read. width: the name's text's length.
    int Name(int off, int& width);
    void ClassOf(uint16_t rclass, bool question);
    int Question(int off);
    int Record(int off);
    void Opt(uint16_t rclass, uint32_t ttl, int data, int length);

    // True when bytes off .. off + n - 1 are in the message; otherwise ends
    // the output: with <end> in a cut frame, with kPastEnd and the bad mark
    // in a message held whole.
    bool Need(int off, int n);

    ProtoOut& o_;
    const DpuFrame& m_;
    bool mdns_;
    bool whole_;
    bool stopped_ = false;  // a field past the end of a whole message
};

bool Decoder::Need(int off, int n)
{
    if (stopped_ || o_.ended()) return false;
    if (m_.has(off, n)) return true;
    if (!whole_) return o_.need(off, n);
    o_.text(kPastEnd);
    o_.check(true);
    stopped_ = true;
    return false;
}

void Decoder::Header()
{
    const uint16_t flags = m_.be16(2);
    const bool response = flags & 0x8000;
    const unsigned opcode = flags >> 11 & 0xF;
    if (!Need(0, 2)) return;
    o_.printf(" Transaction ID = 0x%04x", m_.be16(0));
    if (!Need(2, 2)) return;
    o_.printf(", Flags = 0x%04x\n", flags);
    o_.printf(" %s, %s (%u)", response ? "Response" : "Query",
              ProtoNameOf(kOpcodes, opcode, "Unknown operation"), opcode);
    if (response)
        o_.printf(", Rcode = %s (%u)", ProtoNameOf(kRcodes, flags & 0xFu, "Unknown"),
                  unsigned(flags & 0xF));
    o_.printf("\n AA=%u TC=%u RD=%u RA=%u Z=%u AD=%u CD=%u\n", flags >> 10 & 1u, flags >> 9 & 1u,
              flags >> 8 & 1u, flags >> 7 & 1u, flags >> 6 & 1u, flags >> 5 & 1u, flags >> 4 & 1u);
    const char* const counts[] = {" Questions = %u", ", Answers = %u", ", Authority = %u",
                                  ", Additional = %u"};
    for (int k = 0; k < 4; k++) {
        if (!Need(4 + 2 * k, 2)) return;
        o_.printf(counts[k], m_.be16(4 + 2 * k));
    }
}

void Decoder::Sections()
{
    const Section sections[] = {
        {"Questions", m_.be16(4)},
        {"Answers", m_.be16(6)},
        {"Authority", m_.be16(8)},
        {"Additional", m_.be16(10)},
    };
    int off = stopped_ ? -1 : DNS_HEADER;
    for (int s = 0; s < 4 && off >= 0; s++) {
        if (!sections[s].count) continue;
        o_.printf("\n%s:", sections[s].title);
        for (int k = 0; k < sections[s].count && off >= 0 && !o_.ended(); k++) {
            o_.text("\n");
            off = s == 0 ? Question(off) : Record(off);
        }
    }
    // Bytes after the last record counted belong to no record.
    if (off >= 0 && !o_.ended() && off < m_.size())
        o_.printf("\n %d bytes after the last record%s", m_.size() - off, PROTO_BADMARK);
}

int Decoder::Name(int off, int& width)
{
    char text[DNS_NAMETEXT];
    const DnsName nm = DnsReadName(m_, off, text);
    width = int(std::strlen(text));
    if (nm.state == DnsNameState::Cut) {
        Need(m_.size(), 1);
        return -1;
    }
    o_.text(text);
    o_.check(nm.state != DnsNameState::Ok);
    if (nm.end < 0) o_.text(" (malformed: the record cannot be read past it)");
    return nm.end;
}

void Decoder::ClassOf(uint16_t rclass, bool question)
{
    const bool top = mdns_ && (rclass & 0x8000);
    if (mdns_) rclass &= 0x7FFF;
    char other[8];
    o_.printf(", class %s", ClassName(rclass, other));
    if (top) o_.text(question ? ", \"QU\" question" : ", cache flush");
}

int Decoder::Question(int off)
{
    o_.text(" ");
    int width = 0;
    const int end = Name(off, width);
    if (end < 0 || !Need(end, 4)) return -1;
    char other[16];
    o_.printf(": type %s", TypeName(m_.be16(end), other));
    ClassOf(m_.be16(end + 2), true);
    return end + 4;
}

int Decoder::Record(int off)
{
    o_.text(" ");
    int width = 0;
    const int end = Name(off, width);
    if (end < 0 || !Need(end, 10)) return -1;
    const uint16_t type = m_.be16(end);
    const uint16_t rclass = m_.be16(end + 2);
    const uint32_t ttl = m_.be32(end + 4);
    const int length = m_.be16(end + 8);
    const int data = end + 10;
    if (type == kTypeOpt) {
        Opt(rclass, ttl, data, length);
        return o_.ended() || stopped_ ? -1 : data + length;
    }
    char other[16], cother[8];
    const bool flush = mdns_ && (rclass & 0x8000);
    char head[80];
    const int n = std::snprintf(
        head, sizeof head, ": type %s, class %s%s, ttl %u", TypeName(type, other),
        ClassName(mdns_ ? rclass & 0x7FFF : rclass, cother), flush ? ", cache flush" : "", ttl);
    o_.text(head);
    if (!Need(data, length)) return -1;
    // The data follows on the same line where it fits, else on one of its own.
    WidthSink measure;
    ProtoOut probe(measure, m_);
    RecordData(probe, m_, type, data, length, whole_);
    o_.text(1 + width + n + 2 + measure.width() <= PROTO_LINEWIDTH ? ", " : "\n   ");
    RecordData(o_, m_, type, data, length, whole_);
    return o_.ended() || stopped_ ? -1 : data + length;
}

void Decoder::Opt(uint16_t rclass, uint32_t ttl, int data, int length)
{
    // The class is the largest UDP payload the sender takes; the TTL holds
    // the upper bits of the rcode, the version and the DO flag.
    o_.printf(": type OPT, UDP payload size %u", rclass);
    o_.printf("\n   ext rcode 0x%02x, version %u, DO %u, length %d", ttl >> 24, ttl >> 16 & 0xFF,
              ttl >> 15 & 1, length);
    const int stop = data + length;
    for (int pos = data; pos < stop && !o_.ended();) {
        if (!Need(pos, 4)) return;
        const uint16_t code = m_.be16(pos);
        const int n = m_.be16(pos + 2);
        if (const char* name = ProtoNameOf(kOptions, code, nullptr))
            o_.printf("\n   option %s (%u), length %d", name, unsigned(code), n);
        else
            o_.printf("\n   option (%u), length %d", unsigned(code), n);
        if (pos + 4 + n > stop) {
            o_.text(PROTO_BADMARK);
            return;
        }
        if (!Need(pos + 4, n)) return;
        pos += 4 + n;
    }
}

// A name the Info text cannot go on after: its pointer or label leads
// nowhere. A loop or an overlong name is shown by what is wrong and passed.
bool Unreadable(DnsNameState state)
{
    return state == DnsNameState::Past || state == DnsNameState::Label;
}

// The Info text's part of one record: its type and data as the Info column
// gives them. The mark to end the line with when the record cannot be read
// past, else NULL.
const char* SummaryRecord(ProtoLine& l, const DpuFrame& m, int& off, bool mdns)
{
    char text[DNS_NAMETEXT];
    const DnsName owner = DnsReadName(m, off, text);
    if (owner.state == DnsNameState::Cut) return PROTO_ENDMARK;
    if (owner.end < 0 || Unreadable(owner.state)) return PROTO_BADMARK;
    if (!m.has(owner.end, 10)) return PROTO_ENDMARK;
    const uint16_t type = m.be16(owner.end);
    const uint16_t rclass = m.be16(owner.end + 2);
    const int length = m.be16(owner.end + 8);
    const int data = owner.end + 10;
    char other[16];
    l.add(" %s", TypeName(type, other));
    if (mdns && (rclass & 0x8000) && type != kTypeOpt) l.add(", cache flush");
    if (!m.has(data, length)) return PROTO_ENDMARK;
    const int end = data + length;
    // The name in a record's data, or nothing when it is not all there.
    auto name = [&](int at) {
        const DnsName nm = DnsReadName(m, at, text);
        if (nm.state != DnsNameState::Cut && at < end) l.add(" %s", text);
    };
    switch (type) {
        case kTypeA:
            if (length == 4)
                l.add(" %u.%u.%u.%u", m.u8(data), m.u8(data + 1), m.u8(data + 2), m.u8(data + 3));
            break;
        case kTypeAaaa:
            if (length == 16) {
                char a[48];
                ProtoFormatIp6(a, m.bytes(data, 16));
                l.add(" %s", a);
            }
            break;
        case kTypeCname:
        case kTypeNs:
        case kTypePtr:
        case kTypeSoa:
            name(data);
            break;
        case kTypeMx:
            if (length >= 3) {
                l.add(" %u", m.be16(data));
                name(data + 2);
            }
            break;
        case kTypeSrv:
            if (length >= 7) {
                l.add(" %u %u %u", m.be16(data), m.be16(data + 2), m.be16(data + 4));
                name(data + 6);
            }
            break;
        case kTypeHinfo:
            for (int pos = data; pos < end && pos + 1 + m.u8(pos) <= end; pos += 1 + m.u8(pos)) {
                char s[kStringText];
                CharString(m, pos, s, false);
                l.add(" %s", s);
            }
            break;
        default:
            break;
    }
    off = end;
    return nullptr;
}

}  // namespace

void ProtoDecodeDns(ProtoSink& sink, const DpuFrame& payload, const ProtoAt& at)
{
    const DpuFrame m = DnsMessageOf(payload, at);
    const int records = m.be16(4) + m.be16(6) + m.be16(8) + 2 * m.be16(10);
    sink.open(ProtoPart::Message, DnsTitleOf(at), 5 + (records < 200 ? records : 200));
    ProtoOut top(sink, payload);
    if (at.transport == 6) {
        top.at(0, 2, " Length = %u\n", payload.be16(0));
        top.check(payload.be16(0) < DNS_HEADER);
    }
    if (!top.ended()) {
        ProtoOut o(sink, m);
        Decoder d(o, m, IsMdns(at), Whole(payload, at));
        d.Header();
        d.Sections();
    }
    sink.label(payload.size());
}

void ProtoSummaryDns(ProtoLine& l, const DpuFrame& payload, const ProtoAt& at)
{
    const DpuFrame m = DnsMessageOf(payload, at);
    // Where the message ends before a field: cut, or its length is wrong.
    const char* const short_ = Whole(payload, at) ? PROTO_BADMARK : PROTO_ENDMARK;
    if (!m.has(0, 4)) {
        l.add("%s", short_);
        return;
    }
    const uint16_t flags = m.be16(2);
    char other[32];
    l.add("%s%s 0x%04x", OpcodeName(flags >> 11 & 0xF, other), flags & 0x8000 ? " response" : "",
          m.be16(0));
    if ((flags & 0x8000) && (flags & 0xF)) {
        char rother[24];
        l.add(" %s", RcodeName(flags & 0xF, rother));
    }
    if (!m.has(0, DNS_HEADER)) {
        l.add(" %s", short_);
        return;
    }
    const bool mdns = IsMdns(at);
    int off = DNS_HEADER;
    for (int k = 0; k < m.be16(4); k++) {
        char text[DNS_NAMETEXT];
        const DnsName nm = DnsReadName(m, off, text);
        if (nm.end < 0 || !m.has(nm.end, 4) || Unreadable(nm.state)) {
            const bool bad = nm.state != DnsNameState::Cut && (nm.end < 0 || Unreadable(nm.state));
            l.add(" %s", bad ? PROTO_BADMARK : short_);
            return;
        }
        char tother[16];
        l.add(" %s %s", TypeName(m.be16(nm.end), tother), text);
        if (mdns && (m.be16(nm.end + 2) & 0x8000)) l.add(", \"QU\" question");
        off = nm.end + 4;
    }
    const int records = m.be16(6) + m.be16(8) + m.be16(10);
    for (int k = 0; k < records; k++)
        if (const char* mark = SummaryRecord(l, m, off, mdns)) {
            l.add(" %s", mark == PROTO_ENDMARK ? short_ : mark);
            return;
        }
}
