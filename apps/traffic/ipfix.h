// IPFIX message encoder: flow records of IPv4 and IPv6 uniflows into
// messages of at most a given size, with their templates (RFC 7011).
#pragma once

#include <cstdint>

// Why a flow's record was written (flowEndReason, RFC 5102).
enum class IpfixEndReason : uint8_t {
    Idle = 1,       // no frame for the idle timeout
    Active = 2,     // the flow ran for the active timeout
    EndOfFlow = 3,  // TCP FIN or RST
    Forced = 4,     // the program ends
    Resources = 5,  // the flow table was full
};

// One uniflow as exported. ICMP and ICMPv6 flows carry type * 256 + code as
// their destination port and 0 as their source port.
struct IpfixFlow {
    uint8_t ipver = 4;     // 4: the first 4 bytes of src and dst hold the addresses
    uint8_t proto = 0;     // protocolIdentifier
    uint8_t tcpFlags = 0;  // tcpControlBits, the union over the flow's segments
    IpfixEndReason end = IpfixEndReason::Idle;  // flowEndReason
    uint16_t srcPort = 0, dstPort = 0;
    uint16_t vlan = 0;     // vlanId, 0 when untagged
    uint32_t ingress = 0;  // ingressInterface
    uint8_t src[16] = {}, dst[16] = {};
    uint64_t octets = 0, packets = 0;  // IP datagram bytes and frames
    uint64_t startMs = 0, endMs = 0;   // milliseconds since 1970
};

constexpr uint16_t IPFIX_VERSION = 10;
constexpr uint16_t IPFIX_TEMPLATE_SET = 2;
constexpr uint16_t IPFIX_TEMPLATE_V4 = 256;
constexpr uint16_t IPFIX_TEMPLATE_V6 = 257;
constexpr int IPFIX_HEADER = 16;
constexpr int IPFIX_RECORD_V4 = 53;  // bytes of a data record
constexpr int IPFIX_RECORD_V6 = 77;
constexpr int IPFIX_MINMESSAGE = 256;  // room for the header, both templates and a record
constexpr int IPFIX_MAXMESSAGE = 65535;

// Builds one message at a time in the caller's buffer: Begin, then
// Templates and Add while they answer true, then Finish.
class IpfixWriter {
public:
    // buf holds size bytes; a message never grows past them nor past
    // IPFIX_MAXMESSAGE. Below IPFIX_MINMESSAGE a message may hold no record.
    IpfixWriter(uint8_t* buf, int size, uint32_t domain);
    // Starts a message: its export time in seconds since 1970 and its
    // sequence number (the data records of the stream sent before it).
    void Begin(uint32_t exportSeconds, uint32_t sequence);
    // Adds the template set of both record kinds; false when it does not fit.
    bool Templates();
    // Adds one record to the data set of its kind, opening one where the last
    // set is of the other kind; false when it does not fit.
    bool Add(const IpfixFlow& flow);
    // Closes the message: its length, which is 0 when it holds no set.
    int Finish();
    int Records() const { return records_; }

private:
    void Put8(uint8_t v) { buf_[len_++] = v; }
    void Put16(uint16_t v);
    void Put32(uint32_t v);
    void Put64(uint64_t v);
    void Close();  // writes the open set's length

    uint8_t* buf_;
    int size_;
    uint32_t domain_;
    int len_ = 0;
    int setAt_ = -1;  // start of the open set, -1 when none
    uint16_t setId_ = 0;
    int records_ = 0;
};
