// Flow cache of the traffic counts: room taken once, flows displaced in place.
#include "apps/traffic/trflow.h"

#include <new>

bool TrFlowCache::Init(int entries)
{
    End();
    if (entries <= 0) return true;
    if (entries > TR_MAXFLOWS) entries = TR_MAXFLOWS;
    int bits = 1;  // two entries at least: a shift by 64 would be undefined
    while (1 << bits < entries) ++bits;
    flow_.reset(new (std::nothrow) TrFlow[size_t{1} << bits]());
    if (!flow_) return false;
    shift_ = 64 - bits;
    return true;
}

void TrFlowCache::End()
{
    flow_.reset();
    shift_ = 63;
}

void TrFlowCache::Clear()
{
    if (!flow_) return;
    const int n = Entries();
    for (int i = 0; i < n; ++i) flow_[i] = TrFlow{};
}

void TrFlowCache::Put(const TrFlowKey& key, uint32_t slot, TrCounts* const* to, int count)
{
    if (!flow_) return;
    TrFlow& f = flow_[slot];
    f.key = key;
    f.count = count;
    for (int i = 0; i < count; ++i) f.to[i] = to[i];
}
