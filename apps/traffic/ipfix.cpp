// IPFIX message encoder (RFC 7011): the message header, one template set for
// the IPv4 and IPv6 uniflow records and data sets of them, in network order.
#include "apps/traffic/ipfix.h"

#include <utility>

namespace {

// Encodes flow records into one message at a time in the caller's buffer. Begin resets the state
// and writes the header, Templates and Add append sets, and Finish hands back the length. Both set
// and message lengths are written as zero and patched once known, with setAt_ marking the set
// still open. The byte writers check no bounds, so Templates and Add test the room before writing
// anything.
struct Element {
    uint16_t id;
    uint16_t length;
};

// The record layouts, in the order Add writes the fields. tcpControlBits is
// sent in one byte (reduced-size encoding, RFC 7011 section 6.2): the flags
// a uniflow can carry fit in it.
constexpr Element kV4[] = {
    {8, 4},  {12, 4}, {7, 2}, {11, 2},  {4, 1},   {6, 1},   {10, 4},
    {58, 2}, {1, 8},  {2, 8}, {152, 8}, {153, 8}, {136, 1},
};
// Only the two address fields differ from kV4, which lets Add write the rest with the same code
// for both kinds.
constexpr Element kV6[] = {
    {27, 16}, {28, 16}, {7, 2}, {11, 2},  {4, 1},   {6, 1},   {10, 4},
    {58, 2},  {1, 8},   {2, 8}, {152, 8}, {153, 8}, {136, 1},
};
constexpr int kElements = sizeof kV4 / sizeof kV4[0];
static_assert(kElements == sizeof kV6 / sizeof kV6[0]);

constexpr int Bytes(const Element* e)
{
    int n = 0;
    for (int i = 0; i < kElements; ++i) n += e[i].length;
    return n;
}
// Add checks room with these constants, so a changed layout must change them too; the order of
// Add's writes is not checked here.
static_assert(Bytes(kV4) == IPFIX_RECORD_V4 && Bytes(kV6) == IPFIX_RECORD_V6);

constexpr int kSetHeader = 4;
// With 13 elements this is 4 + 2 * (4 + 52) = 116 bytes.
constexpr int kTemplateSet = kSetHeader + 2 * (4 + 4 * kElements);

}  // namespace

IpfixWriter::IpfixWriter(uint8_t* buf, int size, uint32_t domain)
    : buf_(buf),
      size_(size < 0                  ? 0
            : size > IPFIX_MAXMESSAGE ? IPFIX_MAXMESSAGE
                                      : size),
      domain_(domain)
{
}

void IpfixWriter::Put16(uint16_t v)
{
    Put8(static_cast<uint8_t>(v >> 8));
    Put8(static_cast<uint8_t>(v));
}

void IpfixWriter::Put32(uint32_t v)
{
    Put16(static_cast<uint16_t>(v >> 16));
    Put16(static_cast<uint16_t>(v));
}

void IpfixWriter::Put64(uint64_t v)
{
    Put32(static_cast<uint32_t>(v >> 32));
    Put32(static_cast<uint32_t>(v));
}

void IpfixWriter::Begin(uint32_t exportSeconds, uint32_t sequence)
{
    len_ = 0;
    setAt_ = -1;
    setId_ = 0;
    records_ = 0;
    // len_ stays 0 here, which makes Templates and Add answer false and Finish return 0.
    if (size_ < IPFIX_HEADER) return;
    Put16(IPFIX_VERSION);
    Put16(0);  // the length, at Finish
    Put32(exportSeconds);
    Put32(sequence);
    Put32(domain_);
}

void IpfixWriter::Close()
{
    if (setAt_ < 0) return;
    // The length counts the set's own header: one IPv4 record gives 4 + 53 = 57.
    const int n = len_ - setAt_;
    buf_[setAt_ + 2] = static_cast<uint8_t>(n >> 8);
    buf_[setAt_ + 3] = static_cast<uint8_t>(n);
    setAt_ = -1;
    setId_ = 0;
}

bool IpfixWriter::Templates()
{
    if (len_ < IPFIX_HEADER || len_ + kTemplateSet > size_) return false;
    // An open data set must end first, or its length would take in the templates.
    Close();
    Put16(IPFIX_TEMPLATE_SET);
    Put16(kTemplateSet);
    for (const auto& [id, e] :
         {std::pair{IPFIX_TEMPLATE_V4, kV4}, std::pair{IPFIX_TEMPLATE_V6, kV6}}) {
        Put16(id);
        Put16(kElements);
        for (int i = 0; i < kElements; ++i) {
            Put16(e[i].id);
            Put16(e[i].length);
        }
    }
    return true;
}

bool IpfixWriter::Add(const IpfixFlow& f)
{
    const bool v6 = f.ipver == 6;
    const uint16_t id = v6 ? IPFIX_TEMPLATE_V6 : IPFIX_TEMPLATE_V4;
    // A first IPv4 record needs 57 bytes, the next 53, and an IPv6 one after it 81. On false the
    // message is unchanged, so the caller can finish it and offer the same record to the next.
    const int need = (setId_ == id ? 0 : kSetHeader) + (v6 ? IPFIX_RECORD_V6 : IPFIX_RECORD_V4);
    if (len_ < IPFIX_HEADER || len_ + need > size_) return false;
    if (setId_ != id) {
        Close();
        setAt_ = len_;
        setId_ = id;
        Put16(id);
        Put16(0);  // the length, when the set is closed
    }
    const int addr = v6 ? 16 : 4;
    for (int i = 0; i < addr; ++i) Put8(f.src[i]);
    for (int i = 0; i < addr; ++i) Put8(f.dst[i]);
    Put16(f.srcPort);
    Put16(f.dstPort);
    Put8(f.proto);
    Put8(f.tcpFlags);
    Put32(f.ingress);
    Put16(f.vlan);
    Put64(f.octets);
    Put64(f.packets);
    Put64(f.startMs);
    Put64(f.endMs);
    Put8(static_cast<uint8_t>(f.end));
    ++records_;
    return true;
}

int IpfixWriter::Finish()
{
    Close();
    // A bare header counts as nothing to send.
    if (len_ <= IPFIX_HEADER) return 0;
    buf_[2] = static_cast<uint8_t>(len_ >> 8);
    buf_[3] = static_cast<uint8_t>(len_);
    return len_;
}
