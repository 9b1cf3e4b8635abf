// Frame classification for the traffic counts: the link type, the IP
// protocol, the application and the well-known port as the protocol layer's
// walk finds them, and the hardware and IP addresses.
#pragma once

#include <cstdint>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/proto.h"

constexpr uint32_t TR_NOPORT = 0x10000;
constexpr uint32_t TR_OTHERPORT = 0x10001;

// What a frame carries, as far as its captured bytes tell.
struct TrFrame {
    enum Link : uint8_t {
        ETHERTYPE,  // type holds an EtherType
        LLC,        // 802.3 frame without SNAP (type holds its length field)
        CUT,        // the frame ends before its type field
    };
    Link link = CUT;
    uint16_t type = 0;
    bool macs = false;  // srcMac and dstMac hold the hardware addresses
    uint8_t ipver = 0;  // 4 or 6 when an IP header was read, else 0
    bool hasProto = false;
    uint8_t proto = 0;  // the upper-layer protocol (behind IPv6 extension headers and AH)
    // The service port of a TCP or UDP segment: the well-known one of its two
    // ports (the lower when both are); TR_OTHERPORT when neither is, TR_NOPORT
    // when there is no port to read (another protocol, a later fragment).
    uint32_t port = TR_NOPORT;
    // The application row the walk found for the segment's payload (by port
    // or content), NULL when none did.
    const Proto* app = nullptr;
    // Addresses as numbers, the first byte the highest; 0 when not read. A
    // hardware address is 48 bits; an IP address two words, an IPv4 address
    // in the low half of the first and the second 0.
    uint64_t srcMac = 0;
    uint64_t dstMac = 0;
    uint64_t srcIp[2] = {};
    uint64_t dstIp[2] = {};
};

// TCP and UDP are the protocols with ports.
inline bool TrHasPorts(uint8_t proto)
{
    return proto == 6 || proto == 17;
}

// Marks port as well known; ports below 1024 always are.
void TrClassSetWellKnown(uint16_t port);
// Back to ports below 1024 only.
void TrClassClearWellKnown();
bool TrClassWellKnown(uint16_t port);

// Classifies the len captured bytes at data; the protocol walk it made goes
// to *path when path is not NULL (the flow export reads the same layers).
void TrClassify(const uint8_t* data, int len, TrFrame* f, ProtoPath* path = nullptr);
