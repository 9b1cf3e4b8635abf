// Flow cache of the traffic counts: for a frame whose classification was seen
// before, the counts it adds to in every table, found with one lookup instead
// of one per table. Room is taken once; nothing is allocated per frame.
#pragma once

#include <cstdint>
#include <memory>

#include "apps/traffic/trtab.h"

// What decides a frame's rows: its deepest protocol key with the kind of its
// addresses in the bits that key leaves free, the hardware addresses and the
// IP addresses as their host keys hold them. Frames with equal keys count in
// the same rows.
struct TrFlowKey {
    uint64_t w[7] = {};
};

// Counts one frame adds to besides its device's: three protocol levels, two
// hardware hosts, two IP hosts and a conversation.
constexpr int TR_FLOWTARGETS = 8;

struct alignas(64) TrFlow {
    TrFlowKey key;  // all 0 while the entry holds no flow (no key's first word is 0)
    int count = 0;  // counts in to
    TrCounts* to[TR_FLOWTARGETS] = {};
};

// A direct-mapped cache: a flow displaces the one in its entry. The counts it
// points at are rows' or a table's "other", so they stay valid until a table
// forgets its rows (Clear) or its room (End, Init): the owner clears the
// cache then.
class TrFlowCache {
public:
    // Takes room for at least entries flows (a power of two, at most
    // TR_MAXFLOWS); 0 entries make a cache that holds nothing. False when
    // the memory cannot be had.
    bool Init(int entries);
    void End();
    // Forgets every flow.
    void Clear();

    // The entry of key: the high bits of a sum of independent products, so
    // that every bit of every word counts and the words are mixed in parallel.
    uint32_t Slot(const TrFlowKey& k) const
    {
        static constexpr uint64_t kMul[7] = {
            0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull,
            0xD6E8FEB86659FD93ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
            0xFF51AFD7ED558CCDull};
        uint64_t h = 0;
        for (int i = 0; i < 7; ++i) h += k.w[i] * kMul[i];
        return static_cast<uint32_t>(h >> shift_);
    }
    // The flow of key in entry slot, NULL when it is not held.
    const TrFlow* Find(const TrFlowKey& key, uint32_t slot) const
    {
        if (!flow_) return nullptr;
        const TrFlow& f = flow_[slot];
        uint64_t diff = 0;
        for (int i = 0; i < 7; ++i) diff |= f.key.w[i] ^ key.w[i];
        return diff == 0 ? &f : nullptr;
    }
    // Holds the count counts at to for key in entry slot, in place of the
    // flow there.
    void Put(const TrFlowKey& key, uint32_t slot, TrCounts* const* to, int count);

    int Entries() const { return flow_ ? 1 << (64 - shift_) : 0; }

private:
    std::unique_ptr<TrFlow[]> flow_;
    int shift_ = 63;  // 64 less the bits of an entry's index
};

constexpr int TR_MAXFLOWS = 1 << 16;
