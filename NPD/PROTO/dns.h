// DNS, mDNS and LLMNR messages: the protocol row's decoder and summary, and
// the readers of names and records that the names learnt from the wire share.
#pragma once

#include <cstdint>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/proto.h"

void ProtoDecodeDns(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at);
void ProtoSummaryDns(ProtoLine& line, const DpuFrame& msg, const ProtoAt& at);

// The detail part's title by the service the ports give ("DNS message",
// "mDNS message", "LLMNR message"); the rows' titles are the same.
const char* DnsTitleOf(const ProtoAt& at);

constexpr int DNS_HEADER = 12;
// The longest name as text: 255 bytes on the wire, each byte escaped at worst.
constexpr int DNS_NAMETEXT = 4 * 255 + 1;

// The message a transport's payload holds: over TCP behind its 2-byte length
// prefix (RFC 1035 4.2.2), within that length.
DpuFrame DnsMessageOf(const DpuFrame& payload, const ProtoAt& at);

// How reading a name ended.
enum class DnsNameState : uint8_t {
    Ok,
    Cut,      // the bytes end inside it
    Loop,     // more pointers than any name needs: a loop
    TooLong,  // over 255 bytes
    Past,     // a pointer past the bytes of the message
    Label,    // a label type other than a length or a pointer
};
struct DnsName {
    DnsNameState state;
    int end;  // the offset after the name where it stands; -1 when not known
};
// The name at off, its labels joined with "." ("<Root>" for the root), into
// out; a malformed name's text says what is wrong with it.
DnsName DnsReadName(const DpuFrame& m, int off, char (&out)[DNS_NAMETEXT]);

// The fixed part of a resource record and where its data lies.
struct DnsRecord {
    int owner;  // offset of the owner name
    uint16_t type;
    uint16_t rclass;
    uint32_t ttl;
    int data;  // offset and length of the data
    int length;
    int next;  // the record after it
};
// The record at off; false when its name or fixed fields are cut or
// malformed or its data runs past the message.
bool DnsRecordAt(const DpuFrame& m, int off, DnsRecord& rr);
