// A small IPFIX reader for the tests: a message back into its header fields,
// its templates and its records, each field placed by the template that
// describes it, so a record written in the wrong place or with the wrong
// length shows as a different value or a fault.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apps/traffic/ipfix.h"

// What one message held. Reading stops at most faults but keeps what came before, so fields,
// templates and flows may be partly filled; check fault before trusting them.
struct IpfixRead {
    uint16_t version = 0, length = 0;
    uint32_t exportSeconds = 0, sequence = 0, domain = 0;
    std::vector<uint16_t> templates;  // template ids, in order
    std::vector<IpfixFlow> flows;
    std::string fault;  // empty when the message reads as a whole
};

// Templates persist from one message to the next, as a collector keeps them.
using IpfixTemplates = std::map<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>>;

// Walks the sets after the 16-byte header. Template sets update known, and data sets are cut into
// records by it, so a template must come earlier in this message or in one read before with the
// same map.
inline IpfixRead IpfixReadMessage(const uint8_t* m, size_t n, IpfixTemplates& known)
{
    IpfixRead r;
    // Reads len bytes, highest first: 01 BB gives 443. It checks no bounds, so each caller makes
    // sure the bytes are there, and more than 8 would not fit the result.
    auto num = [&](size_t at, int len) {
        uint64_t v = 0;
        for (int i = 0; i < len; ++i) v = v << 8 | m[at + static_cast<size_t>(i)];
        return v;
    };
    if (n < 16) return r.fault = "shorter than a header", r;
    r.version = static_cast<uint16_t>(num(0, 2));
    r.length = static_cast<uint16_t>(num(2, 2));
    r.exportSeconds = static_cast<uint32_t>(num(4, 4));
    r.sequence = static_cast<uint32_t>(num(8, 4));
    r.domain = static_cast<uint32_t>(num(12, 4));
    // An exact match is required, so bytes left over after the message are a fault too.
    if (r.length != n) return r.fault = "length field differs from the message", r;
    for (size_t at = 16; at < n;) {
        if (at + 4 > n) return r.fault = "set header cut", r;
        const uint16_t id = static_cast<uint16_t>(num(at, 2));
        const size_t len = num(at + 2, 2);
        // The length includes the set's own 4-byte header. Refusing less than 4 also keeps the
        // walk moving, since a length of 0 would leave at where it is for ever.
        if (len < 4 || at + len > n) return r.fault = "set length out of the message", r;
        const size_t end = at + len;
        if (id == 2) {
            // A set may hold several templates, each 4 bytes plus 4 for every field, so one with 2
            // fields takes 12. Fewer than 4 bytes at the end are passed over as padding.
            for (size_t t = at + 4; t + 4 <= end;) {
                const uint16_t tid = static_cast<uint16_t>(num(t, 2));
                const size_t count = num(t + 2, 2);
                t += 4;
                if (t + 4 * count > end) return r.fault = "template cut", r;
                auto& fields = known[tid];
                // A template sent again replaces the earlier one; without this its fields would be
                // added twice and the record length would double.
                fields.clear();
                for (size_t i = 0; i < count; ++i, t += 4)
                    fields.emplace_back(static_cast<uint16_t>(num(t, 2)),
                                        static_cast<uint16_t>(num(t + 2, 2)));
                r.templates.push_back(tid);
            }
        } else if (id >= 256) {
            auto it = known.find(id);
            if (it == known.end()) return r.fault = "data set without its template", r;
            size_t rec = 0;
            for (auto& f : it->second) rec += f.second;
            // Only whole records are read: with fields of 4, 4 and 2 bytes, 23 bytes of data give
            // two records and 3 bytes of padding. A template whose lengths add up to 0 yields
            // none, where p would otherwise never advance.
            for (size_t p = at + 4; rec > 0 && p + rec <= end; p += rec) {
                IpfixFlow f;
                // Stays 0 unless the template has a source address, since that element alone sets
                // the version.
                f.ipver = 0;
                size_t q = p;
                for (auto [e, l] : it->second) {
                    // Fields longer than 8 bytes, such as IPv6 addresses, don't fit a number and
                    // are copied from the message instead.
                    const uint64_t v = l <= 8 ? num(q, l) : 0;
                    switch (e) {
                        case 1:
                            f.octets = v;
                            break;
                        case 2:
                            f.packets = v;
                            break;
                        case 4:
                            f.proto = static_cast<uint8_t>(v);
                            break;
                        case 6:
                            f.tcpFlags = static_cast<uint8_t>(v);
                            break;
                        case 7:
                            f.srcPort = static_cast<uint16_t>(v);
                            break;
                        case 11:
                            f.dstPort = static_cast<uint16_t>(v);
                            break;
                        case 10:
                            f.ingress = static_cast<uint32_t>(v);
                            break;
                        case 58:
                            f.vlan = static_cast<uint16_t>(v);
                            break;
                        case 136:
                            f.end = static_cast<IpfixEndReason>(v);
                            break;
                        case 152:
                            f.startMs = v;
                            break;
                        case 153:
                            f.endMs = v;
                            break;
                        case 8:
                            f.ipver = 4, std::memcpy(f.src, m + q, 4);
                            break;
                        case 12:
                            std::memcpy(f.dst, m + q, 4);
                            break;
                        case 27:
                            f.ipver = 6, std::memcpy(f.src, m + q, 16);
                            break;
                        case 28:
                            std::memcpy(f.dst, m + q, 16);
                            break;
                        default:
                            // Noted without stopping: the template gives the length, so the fields
                            // after it are still read from their right places.
                            r.fault = "unknown element " + std::to_string(e);
                    }
                    q += l;
                }
                r.flows.push_back(f);
            }
        } else {
            // Any other set id below 256 is a fault, options templates (3) included.
            return r.fault = "set id " + std::to_string(id), r;
        }
        at = end;
    }
    return r;
}

// Compares 4 address bytes unless the flow is IPv6, so whatever lies behind an IPv4 address
// doesn't count. The versions are compared first, so a's can choose the length for both.
inline bool IpfixSameFlow(const IpfixFlow& a, const IpfixFlow& b)
{
    return a.ipver == b.ipver && a.proto == b.proto && a.tcpFlags == b.tcpFlags && a.end == b.end &&
           a.srcPort == b.srcPort && a.dstPort == b.dstPort && a.vlan == b.vlan &&
           a.ingress == b.ingress && std::memcmp(a.src, b.src, a.ipver == 6 ? 16 : 4) == 0 &&
           std::memcmp(a.dst, b.dst, a.ipver == 6 ? 16 : 4) == 0 && a.octets == b.octets &&
           a.packets == b.packets && a.startMs == b.startMs && a.endMs == b.endMs;
}
