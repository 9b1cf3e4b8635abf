// Flow cache of the traffic counts: room taken once, flows displaced in place,
// waiting counts taken to their rows from a list of the entries that hold some.
#include "apps/traffic/trflow.h"

#include <new>

bool TrFlowCache::Init(int entries)
{
    End();
    if (entries <= 0) return true;
    if (entries > TR_MAXFLOWS) entries = TR_MAXFLOWS;
    int bits = 1;  // two entries at least: a shift by 64 would be undefined
    while (1 << bits < entries) ++bits;
    // Rounded up to a power of two so that a shift alone gives the index: 1000 entries make bits
    // 10, n 1024 and shift_ 54, and Slot keeps the top 10 bits.
    const size_t n = size_t{1} << bits;
    flow_.reset(new (std::nothrow) Flow[n]());
    rows_.reset(new (std::nothrow) Rows[n]());
    waitList_.reset(new (std::nothrow) uint32_t[n]());
    listed_.reset(new (std::nothrow) bool[n]());
    if (!flow_ || !rows_ || !waitList_ || !listed_) {
        End();
        return false;
    }
    shift_ = 64 - bits;
    return true;
}

void TrFlowCache::End()
{
    flow_.reset();
    rows_.reset();
    waitList_.reset();
    listed_.reset();
    waitCount_ = 0;
    shift_ = 63;
}

void TrFlowCache::Clear()
{
    const int n = Entries();
    for (int i = 0; i < n; ++i) {
        // A zeroed key matches no frame, and with waiting 0 the old pointers in rows_ are not
        // followed until Put replaces them.
        flow_[i] = Flow{};
        listed_[i] = false;
    }
    waitCount_ = 0;
}

void TrFlowCache::Waits(uint32_t slot)
{
    // One listing per entry keeps waitList_ within its n elements, even when a displaced flow's
    // entry waits again before Flush.
    if (listed_[slot]) return;
    listed_[slot] = true;
    waitList_[waitCount_++] = slot;
}

void TrFlowCache::ToRows(uint32_t slot)
{
    Flow& f = flow_[slot];
    if (f.waiting == 0) return;
    const TrCounts c{f.waiting >> kFrameShift, f.waiting & kBytes};
    const Rows& r = rows_[slot];
    for (int i = 0; i < r.count; ++i) r.to[i]->Add(c);
    f.waiting = 0;
}

void TrFlowCache::CountNow(uint32_t slot, uint32_t len)
{
    ToRows(slot);
    const Rows& r = rows_[slot];
    for (int i = 0; i < r.count; ++i) r.to[i]->Add(len);
}

void TrFlowCache::Put(const TrFlowKey& key, uint32_t slot, TrCounts* const* to, int count)
{
    if (!flow_) return;
    // Must come before the key and rows change, or the old flow's waiting counts would land in the
    // new flow's rows. The frame that led here is not counted by Put.
    ToRows(slot);
    flow_[slot].key = key;
    Rows& r = rows_[slot];
    r.count = count;
    for (int i = 0; i < count; ++i) r.to[i] = to[i];
}

void TrFlowCache::Flush()
{
    for (int i = 0; i < waitCount_; ++i) {
        ToRows(waitList_[i]);
        listed_[waitList_[i]] = false;
    }
    waitCount_ = 0;
}
