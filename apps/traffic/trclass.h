// Frame classification for the traffic counts: the network protocol behind
// the media header and VLAN tags, the IP protocol, the well-known port, and
// the hardware and IP addresses, read through bounds checks.
#pragma once

#include <cstdint>

// What a frame carries, as far as its captured bytes tell.
struct TrFrame {
    enum Link : uint8_t {
        ETHERTYPE,  // type holds an EtherType
        LLC,        // 802.3 frame without SNAP (type holds its length field)
        CUT,        // the frame ends before its type field
    };
    Link link = CUT;
    uint16_t type = 0;
    bool macs = false;    // src and dst hold the hardware addresses
    uint8_t ipver = 0;    // 4 or 6 when an IP header was read, else 0
    bool hasProto = false;
    uint8_t proto = 0;    // the upper-layer protocol (behind IPv6 extension headers)
    // The service port of a TCP or UDP segment: the well-known one of its two
    // ports (the lower when both are); TR_OTHERPORT when neither is, TR_NOPORT
    // when there is no port to read (another protocol, a later fragment).
    uint32_t port = 0;
    uint8_t srcMac[6] = {};
    uint8_t dstMac[6] = {};
    uint8_t srcIp[16] = {};  // IPv4 addresses in the first 4 bytes
    uint8_t dstIp[16] = {};
};

constexpr uint32_t TR_NOPORT = 0x10000;
constexpr uint32_t TR_OTHERPORT = 0x10001;

// TCP and UDP are the protocols with ports.
inline bool TrHasPorts(uint8_t proto) { return proto == 6 || proto == 17; }

// Marks port as well known; ports below 1024 always are.
void TrClassSetWellKnown(uint16_t port);
// Back to ports below 1024 only.
void TrClassClearWellKnown();
bool TrClassWellKnown(uint16_t port);

// Classifies the len captured bytes at data.
void TrClassify(const uint8_t* data, int len, TrFrame* out);
