// Flow cache of the traffic counts: a frame whose classification was seen
// before is counted with one lookup in one cache line instead of one lookup
// per table, and its counts reach the flow's rows when they are next read.
// Room is taken once; nothing is allocated per frame.
#pragma once

#include <cstdint>
#include <memory>

#include "apps/traffic/trtab.h"

// What decides a frame's rows: its deepest protocol key with the kind of its
// addresses in the bits that key leaves free, the hardware addresses and the
// IP addresses as their host keys hold them. Frames with equal keys count in
// the same rows. No key's first word is 0.
struct TrFlowKey {
    uint64_t w[7] = {};
};

// Counts one frame adds to besides its device's: three protocol levels, two
// hardware hosts, two IP hosts and a conversation.
constexpr int TR_FLOWTARGETS = 8;

constexpr int TR_MAXFLOWS = 1 << 16;

// A direct-mapped cache: a flow displaces the one in its entry. The counts a
// flow points at are rows' or a table's "other", so they stay valid until a
// table forgets its rows (Clear) or its room (End, Init): the owner clears
// the cache first then.
class TrFlowCache {
public:
    // Takes room for at least entries flows (a power of two, at most
    // TR_MAXFLOWS); 0 entries make a cache that holds nothing. False when
    // the memory cannot be had.
    bool Init(int entries);
    void End();
    // Forgets every flow and the counts waiting in it (its rows are being
    // cleared too).
    void Clear();

    // The entry of key: the high bits of the sum of its words' products.
    uint32_t Slot(const TrFlowKey& k) const
    {
        uint64_t h = 0;
        for (int i = 0; i < 7; ++i) h += k.w[i] * TR_HASHMUL[i];
        return static_cast<uint32_t>(h >> shift_);
    }
    // Counts a frame of len bytes for the flow of key, which Slot put in
    // entry slot: true when the cache holds the flow, false when the caller
    // must find its rows (and Put them).
    bool Count(const TrFlowKey& key, uint32_t slot, uint32_t len)
    {
        if (!flow_) return false;
        Flow& f = flow_[slot];
        uint64_t diff = 0;
        for (int i = 0; i < 7; ++i) diff |= f.key.w[i] ^ key.w[i];
        if (diff != 0) return false;
        if (f.waiting >= kFull || len > kLongest) {
            CountNow(slot, len);
            return true;
        }
        if (f.waiting == 0) Waits(slot);
        f.waiting += kFrame | len;
        return true;
    }
    // Holds the count counts at to for key in entry slot, in place of the
    // flow there (whose waiting counts go to its rows first).
    void Put(const TrFlowKey& key, uint32_t slot, TrCounts* const* to, int count);
    // Every waiting count to its rows.
    void Flush();

    int Entries() const { return flow_ ? 1 << (64 - shift_) : 0; }

private:
    // Frames and bytes counted since the flow's counts last went to its rows,
    // in one word: the frames above kFrameShift, the bytes below. Frames of
    // at most kLongest bytes wait, until kFull frames do, so the bytes never
    // reach the frames.
    static constexpr int kFrameShift = 40;
    static constexpr uint64_t kFrame = uint64_t{1} << kFrameShift;
    static constexpr uint64_t kBytes = kFrame - 1;
    static constexpr uint32_t kLongest = 0xFFFF;
    static constexpr uint64_t kFull = uint64_t{0xFFFF} << kFrameShift;

    // What a frame's lookup reads: one cache line.
    struct alignas(64) Flow {
        TrFlowKey key;  // all 0 while the entry holds no flow
        uint64_t waiting = 0;
    };
    struct Rows {
        int count = 0;
        TrCounts* to[TR_FLOWTARGETS] = {};
    };

    void Waits(uint32_t slot);   // lists the entry for Flush
    void ToRows(uint32_t slot);  // its waiting counts to its rows
    void CountNow(uint32_t slot, uint32_t len);

    std::unique_ptr<Flow[]> flow_;
    std::unique_ptr<Rows[]> rows_;
    std::unique_ptr<uint32_t[]> waitList_;  // entries whose counts may wait
    std::unique_ptr<bool[]> listed_;        // the entry is in waitList_
    int waitCount_ = 0;
    int shift_ = 63;  // 64 less the bits of an entry's index
};
