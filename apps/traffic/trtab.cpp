// Traffic tables: room taken once, cleared and rolled in place.
#include "apps/traffic/trtab.h"

#include <new>

bool TrTable::Init(int rows)
{
    End();
    if (rows < TR_MINROWS) rows = TR_MINROWS;
    if (rows > TR_MAXROWS) rows = TR_MAXROWS;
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
    for (int i = 0; i < count_; ++i) row_[i] = TrRow{};
    count_ = 0;
    other_ = TrRow{};
}

void TrTable::Roll()
{
    for (int i = 0; i < count_; ++i) {
        row_[i].last = row_[i].cur;
        row_[i].cur = TrCounts{};
    }
    other_.last = other_.cur;
    other_.cur = TrCounts{};
}
