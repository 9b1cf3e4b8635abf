// Names learnt from DNS answers in frames and from the hosts file, in two
// fixed tables: nothing is allocated per frame.
#include "NPD/PROTO/protonames.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "NPD/PROTO/dns.h"
#include "NPD/PROTO/proto.h"

namespace {

constexpr uint16_t kTypeA = 1, kTypeCname = 5, kTypeAaaa = 28;
constexpr uint8_t kIp4 = 4, kIp6 = 6;
// CNAMEs followed back from an answer to the name asked for.
constexpr int kMaxChain = 8;
// Answers of one message looked at.
constexpr int kMaxAnswers = 64;

// An address as 16 bytes (an IPv4 one in the first four) and its family.
struct Key {
    uint8_t family;
    uint8_t bytes[16];
};

template <int N>
struct Table {
    Key keys[N];
    char names[N][PROTO_NAMES_MAXNAME + 1];
    int count;  // entries in use
    int next;   // where the next new entry goes: the oldest once full
};

Table<PROTO_NAMES_LEARNT> Learnt;
Table<PROTO_NAMES_HOSTS> Hosts;
bool HostsRead;

bool Same(const Key& a, const Key& b)
{
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, 16) == 0;
}

template <int N>
int Find(const Table<N>& t, const Key& k)
{
    for (int i = 0; i < t.count; i++)
        if (Same(t.keys[i], k)) return i;
    return -1;
}

// Keeps name for k: in place of what k had (unless keep), else in a new
// entry, else in place of the oldest.
template <int N>
void Put(Table<N>& t, const Key& k, const char* name, bool keep)
{
    if (std::strlen(name) > size_t(PROTO_NAMES_MAXNAME)) return;
    int at = Find(t, k);
    if (at >= 0 && keep) return;
    if (at < 0) {
        at = t.next;
        t.next = (t.next + 1) % N;
        if (t.count < N) t.count++;
        t.keys[at] = k;
    }
    std::snprintf(t.names[at], sizeof t.names[at], "%s", name);
}

const char* Lookup(const Key& k)
{
    if (!HostsRead) ProtoNamesLoadHosts("/etc/hosts");
    int at = Find(Learnt, k);
    if (at >= 0) return Learnt.names[at];
    at = Find(Hosts, k);
    return at >= 0 ? Hosts.names[at] : nullptr;
}

// The CNAMEs of one message's answers, read once: their owners and targets.
constexpr int kMaxCnames = 8;
struct Cnames {
    char owner[kMaxCnames][PROTO_NAMES_MAXNAME + 1];
    char target[kMaxCnames][PROTO_NAMES_MAXNAME + 1];
    int count = 0;
};

// Reads a name that is whole and short enough to be kept into out.
bool KeptName(const DpuFrame& m, int off, char (&out)[PROTO_NAMES_MAXNAME + 1])
{
    char text[DNS_NAMETEXT];
    if (DnsReadName(m, off, text).state != DnsNameState::Ok) return false;
    if (std::strlen(text) > size_t(PROTO_NAMES_MAXNAME)) return false;
    std::memcpy(out, text, std::strlen(text) + 1);
    return true;
}

// The first name of the CNAME chain that ends at name: name itself when no
// CNAME points at it. A chain that loops stops after kMaxChain steps.
void ChainStart(const Cnames& c, char (&name)[PROTO_NAMES_MAXNAME + 1])
{
    for (int step = 0; step < kMaxChain; step++) {
        int k = 0;
        while (k < c.count &&
               (strcasecmp(c.target[k], name) != 0 || strcasecmp(c.owner[k], name) == 0))
            k++;
        if (k == c.count) return;
        std::memcpy(name, c.owner[k], sizeof name);
    }
}

}  // namespace

void ProtoNamesLearn(const DpuFrame& frame)
{
    const ProtoPath p = ProtoWalk(frame);
    if (!p.app || p.app->decode != ProtoDecodeDns) return;
    const ProtoAt at{p.proto, p.srcPort, p.dstPort};
    const DpuFrame m = DnsMessageOf(frame.slice(p.payload, p.payloadLength), at);
    if (!m.has(0, DNS_HEADER)) return;
    const uint16_t flags = m.be16(2);
    // A response (QR) to a standard query, without error.
    if (!(flags & 0x8000) || (flags >> 11 & 0xF) != 0 || (flags & 0xF) != 0) return;
    int off = DNS_HEADER;
    for (int k = 0; k < m.be16(4); k++) {
        char name[DNS_NAMETEXT];
        const DnsName nm = DnsReadName(m, off, name);
        if (nm.end < 0 || !m.has(nm.end, 4)) return;
        off = nm.end + 4;
    }
    const int answers = m.be16(6) < kMaxAnswers ? m.be16(6) : kMaxAnswers;
    Cnames cnames;
    int rec = off;
    for (int k = 0; k < answers && cnames.count < kMaxCnames; k++) {
        DnsRecord rr{};
        if (!DnsRecordAt(m, rec, rr)) break;
        rec = rr.next;
        if (rr.type == kTypeCname && KeptName(m, rr.owner, cnames.owner[cnames.count]) &&
            KeptName(m, rr.data, cnames.target[cnames.count]))
            cnames.count++;
    }
    rec = off;
    for (int k = 0; k < answers; k++) {
        DnsRecord rr{};
        if (!DnsRecordAt(m, rec, rr)) return;
        rec = rr.next;
        Key key{};
        if (rr.type == kTypeA && rr.length == 4)
            key.family = kIp4;
        else if (rr.type == kTypeAaaa && rr.length == 16)
            key.family = kIp6;
        else
            continue;
        std::memcpy(key.bytes, m.bytes(rr.data, rr.length), size_t(rr.length));
        char name[PROTO_NAMES_MAXNAME + 1];
        if (!KeptName(m, rr.owner, name)) continue;
        ChainStart(cnames, name);
        Put(Learnt, key, name, false);
    }
}

const char* ProtoNameOfIp4(uint32_t address)
{
    Key k{};
    k.family = kIp4;
    const uint8_t b[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                          uint8_t(address)};
    std::memcpy(k.bytes, b, 4);
    return Lookup(k);
}

const char* ProtoNameOfIp6(const uint8_t address[16])
{
    Key k{};
    k.family = kIp6;
    std::memcpy(k.bytes, address, 16);
    return Lookup(k);
}

void ProtoNamesReset()
{
    Learnt.count = 0;
    Learnt.next = 0;
}

void ProtoNamesLoadHosts(const char* path)
{
    HostsRead = true;
    Hosts.count = 0;
    Hosts.next = 0;
    std::FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return;
    char line[1024];
    while (Hosts.count < PROTO_NAMES_HOSTS && std::fgets(line, sizeof line, f)) {
        if (char* hash = std::strchr(line, '#')) *hash = 0;
        char* save = nullptr;
        const char* address = strtok_r(line, " \t\r\n", &save);
        const char* name = address ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
        if (!name) continue;
        Key k{};
        if (inet_pton(AF_INET, address, k.bytes) == 1)
            k.family = kIp4;
        else if (inet_pton(AF_INET6, address, k.bytes) == 1)
            k.family = kIp6;
        else
            continue;
        // The first line of an address gives its name, as resolvers read it.
        Put(Hosts, k, name, true);
    }
    std::fclose(f);
}
