// Traffic counts: per device load with its history, and the protocol, host
// and conversation tables, fed one frame at a time and rolled once a second.
// Main flow only; nothing is allocated after TrStatsInit.
#pragma once

#include <cstdint>

#include "apps/traffic/trclass.h"
#include "apps/traffic/trtab.h"

constexpr int TR_DEVICES = 4;
// Seconds of load history kept (the graph shows as many as its width allows).
constexpr int TR_HISTORY = 512;

// Row counts of the tables, from the configuration.
struct TrSizes {
    int protocols = 256;
    int macHosts = 256;
    int ipHosts = 1024;
    int conversations = 2048;
    // Flow cache entries, 136 bytes each: four for each conversation row, so
    // that a busy network's flows seldom displace each other; 0: none, every
    // frame looks up its rows.
    int flows = 8192;
};

// Load of one device, or of all of them.
struct TrLoad {
    TrCounts all;
    TrCounts mark;                      // all when the last second ended
    uint64_t lastFps = 0, lastBps = 0;  // the last whole second, per second
    uint64_t peakFps = 0, peakBps = 0;
    bool seen = false;  // a frame has come from it
};

// Table rows: protocol rows are keyed by (link, type), (.., protocol) and
// (.., protocol, port); host rows by address; conversations by the two hosts.
enum TrHostKind : uint64_t { TR_MAC = 1, TR_IPV4 = 4, TR_IPV6 = 6 };

struct TrStats {
    TrLoad dev[TR_DEVICES];
    TrLoad total;
    uint64_t history[TR_HISTORY] = {};  // bytes per second of all devices, one a second
    int histCount = 0;                  // seconds held
    int histNext = 0;                   // where the next second goes
    TrTable protocols, macHosts, ipHosts, conversations;
    uint32_t lastMs = 0;   // length of the last whole second
    uint64_t runMs = 0;    // time counted since the last clear, up to the last roll
    uint64_t seconds = 0;  // whole seconds rolled since the last clear
};

// Takes the tables' room; false when it cannot be had.
bool TrStatsInit(const TrSizes& sizes);
void TrStatsEnd();
// Forgets every count (the tables keep their room).
void TrStatsClear();
// Counts one frame of device dev (0..3), len bytes long; its protocol walk
// goes to *path when path is not NULL.
void TrStatsCount(int dev, const uint8_t* data, int len, ProtoPath* path = nullptr);
// Ends the second in progress, which lasted ms milliseconds: its counts
// become the last second's, per second, and go into the history.
void TrStatsRoll(uint32_t ms);
// The counts of every frame counted so far.
const TrStats& TrStatsGet();
// The protocol rows' counts since TrStatsInit, which TrStatsClear does not
// take back (a key's counts only grow): fn gets each key once, and at last
// the row of keys that found no room (key NULL). A key that found no room in
// the carried counts when cleared goes on in that row.
using TrProtoTotal = void (*)(const TrKey* key, const TrCounts& counts, void* ctx);
void TrStatsProtocolTotals(TrProtoTotal fn, void* ctx);

// Keys of the table rows, as TrStatsCount makes them (for views and tests).
TrKey TrProtoKey(TrFrame::Link link, uint16_t type);
// The protocol row TR_OTHERPROTO counts IPv4 and IPv6 frames whose header
// cannot be read, so that the protocols under a type add up to it.
constexpr uint16_t TR_OTHERPROTO = 0x100;
TrKey TrProtoKey(TrFrame::Link link, uint16_t type, uint16_t proto);
TrKey TrProtoKey(TrFrame::Link link, uint16_t type, uint16_t proto, uint32_t port);
// A TCP or UDP frame whose payload an application row recognises counts
// under the row, at the port level, as the port TR_APPPORT + the row's index
// in the protocol layer's table; other frames count under their port.
constexpr uint32_t TR_APPPORT = 0x20000;
// The application row of a port-level key's port, NULL for a port.
const Proto* TrProtoApp(uint32_t port);
// A host key from an address as TrFrame holds it.
TrKey TrMacKey(uint64_t mac);
TrKey TrIpKey(uint8_t ipver, const uint64_t ip[2]);
// The two hosts in a fixed order, so both directions meet in one row.
TrKey TrConvKey(const TrKey& a, const TrKey& b);

// Words of each table's keys: a protocol key is one word (link 8 bits, type
// 16, protocol + 1 in 12, port + 1 in 20); a host key is its kind and the
// address in one (hardware) or two (IP) words; a conversation two host keys.
constexpr int TR_PROTOWORDS = 1, TR_MACWORDS = 2, TR_IPWORDS = 3, TR_CONVWORDS = 5;

// What a protocol key holds, for the views.
inline uint32_t TrProtoProtoField(const TrKey& k)
{
    return static_cast<uint32_t>(k.w[0] >> 20 & 0xFFF);
}
inline uint32_t TrProtoPortField(const TrKey& k)
{
    return static_cast<uint32_t>(k.w[0] & 0xFFFFF);
}
inline int TrProtoLevel(const TrKey& k)
{
    return TrProtoPortField(k) ? 2 : TrProtoProtoField(k) ? 1 : 0;
}
inline TrFrame::Link TrProtoLink(const TrKey& k)
{
    return static_cast<TrFrame::Link>(k.w[0] >> 56);
}
inline uint16_t TrProtoType(const TrKey& k)
{
    return static_cast<uint16_t>(k.w[0] >> 32);
}
inline uint16_t TrProtoProto(const TrKey& k)
{
    return static_cast<uint16_t>(TrProtoProtoField(k) - 1);
}
inline uint32_t TrProtoPort(const TrKey& k)
{
    return TrProtoPortField(k) - 1;
}
// The host halves of a conversation key.
void TrConvHosts(const TrKey& conv, TrKey* a, TrKey* b);
// Per-second value of count over the last whole second.
uint64_t TrPerSecond(uint64_t count, uint32_t ms);
