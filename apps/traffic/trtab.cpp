// Traffic tables: room taken once, cleared and rolled in place.
#include "apps/traffic/trtab.h"

#include <new>

// Any earlier table is dropped first, and a failed call ends as an empty table, in which Find
// gives NULL and Add counts under "other".
bool TrTable::Init(int rows, int words)
{
    End();
    words_ = words < 1 ? 1 : words > 5 ? 5 : words;
    if (rows < TR_MINROWS) rows = TR_MINROWS;
    if (rows > TR_MAXROWS) rows = TR_MAXROWS;
    // A power of two lets mask_ wrap the probe, and at least twice the rows leaves empty slots to
    // end it: 100 rows get 256 slots.
    uint32_t slots = 1;
    while (slots < 2u * static_cast<uint32_t>(rows)) slots <<= 1;
    slot_.reset(new (std::nothrow) Slot[slots]());
    row_.reset(new (std::nothrow) TrRow[rows]());
    if (!slot_ || !row_) {
        End();
        return false;
    }
    mask_ = slots - 1;
    rows_ = rows;
    Clear();
    return true;
}

const TrRow* TrTable::Lookup(const TrKey& key) const
{
    TrTable* t = const_cast<TrTable*>(this);
    switch (words_) {
        case 1:
            return t->Find<1>(key, false);
        case 2:
            return t->Find<2>(key, false);
        case 3:
            return t->Find<3>(key, false);
        case 4:
            return t->Find<4>(key, false);
        default:
            return t->Find<5>(key, false);
    }
}

void TrTable::End()
{
    slot_.reset();
    row_.reset();
    mask_ = 0;
    rows_ = 0;
    count_ = 0;
    other_ = TrRow{};
}

void TrTable::Clear()
{
    if (!slot_) return;
    for (uint32_t i = 0; i <= mask_; ++i) slot_[i] = Slot{};
    // Rows are taken from 0 upwards, so those from count_ on are still blank.
    for (int i = 0; i < count_; ++i) row_[i] = TrRow{};
    count_ = 0;
    other_ = TrRow{};
}

void TrTable::Roll()
{
    for (int i = 0; i < count_; ++i) {
        TrRow& r = row_[i];
        // The difference has to be taken before mark moves, or last would come out as 0.
        r.last = r.all.Since(r.mark);
        r.mark = r.all;
    }
    other_.last = other_.all.Since(other_.mark);
    other_.mark = other_.all;
}
