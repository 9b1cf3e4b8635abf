// IPFIX exporter of Traffic: every IP frame counted in a uniflow table, the
// flows it ends sent as IPFIX messages over UDP to one collector.
#pragma once

#include <cstdint>

#include "NPD/PROTO/proto.h"

struct IpfixSettings {
    char target[256] = {};  // HOST[:PORT]; empty: no export
    int flows = 16384;      // room of the flow table
    int idleSeconds = 15;
    int activeSeconds = 60;
    int mtu = 1400;              // largest message
    int templateSeconds = 600;   // templates again after this long...
    int templateMessages = 100;  // ...or after this many messages
};

constexpr uint16_t IPFIX_PORT = 4739;

// Splits HOST[:PORT] ("[v6addr]:port" for an IPv6 address with a port; an
// address with more than one colon is all host): false when the host is
// empty or the port is not 1 to 65535.
bool IpfixParseTarget(const char* text, char* host, int hostSize, uint16_t* port);

// Opens the socket to s.target and takes the table's room; true when no
// export is asked for. False, with the error logged, when the target cannot
// be reached or the memory cannot be had.
bool IpfixInit(const IpfixSettings& s);
// Ends every flow, sends what is left (waiting at most a second for the
// socket) and closes it.
void IpfixEnd();
bool IpfixOn();

// Counts the frame of len bytes at data that device dev received at clock
// time us (clock_us), p its protocol walk; stamp is the frame's recorded
// time of day (us since 1970) where a replay keeps it, else 0. A device's
// flows with recorded stamps carry them as their first and last times, and
// time out on them, as an exporter reading the capture file would have it.
// Sends nothing unless the records waiting fill their room.
void IpfixFrame(int dev, const uint8_t* data, int len, const ProtoPath& p, uint32_t us,
                int64_t stamp = 0);
// Free-time and once-a-second work: ends the flows that timed out (when
// second) and sends the records waiting.
void IpfixSend(bool second);

struct IpfixCounts {
    uint64_t records = 0;  // flow records sent
    uint64_t failed = 0;   // records whose message could not be sent
    uint64_t messages = 0;
};
IpfixCounts IpfixGetCounts();
// "IPFIX to 10.0.0.5:4739: 1,204 records, 0 failed"; empty without export.
void IpfixStatus(char* out, int size);
