// Traffic tables: fixed-size tables of frame and byte counts by key, sized
// once; a key that finds no room is counted in the table's "other" row.
#pragma once

#include <cstdint>
#include <memory>

// Odd constants with well-mixed bits: a key's words are multiplied by one
// each and summed, so that every bit counts and the words mix in parallel.
constexpr uint64_t TR_HASHMUL[7] = {
    0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 0xD6E8FEB86659FD93ull,
    0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xFF51AFD7ED558CCDull};

// A key of up to 40 bytes, compared word by word; unused words stay 0.
struct TrKey {
    uint64_t w[5] = {};
    bool operator==(const TrKey& o) const
    {
        return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2] && w[3] == o.w[3] &&
               w[4] == o.w[4];
    }
};

struct TrCounts {
    uint64_t frames = 0;
    uint64_t bytes = 0;
    void Add(uint32_t len)
    {
        ++frames;
        bytes += len;
    }
    void Add(const TrCounts& c)
    {
        frames += c.frames;
        bytes += c.bytes;
    }
    TrCounts Since(const TrCounts& mark) const
    {
        return {frames - mark.frames, bytes - mark.bytes};
    }
};

// One row: its key, the counts since the last clear, those of the last whole
// second, and the counts when that second ended (a frame adds to one pair
// only; the second's counts are the difference, taken once a second).
struct TrRow {
    TrKey key;
    TrCounts all;
    TrCounts last;
    TrCounts mark;
};

// Smallest and largest number of rows a table may be given.
constexpr int TR_MINROWS = 4;
constexpr int TR_MAXROWS = 65536;

// A table of keys of a fixed number of words: the words after them are 0 in
// every key the table is given, so that only these are hashed and compared.
class TrTable {
public:
    // Takes room for rows keys of words words (held to TR_MINROWS..TR_MAXROWS
    // and 1..5); false when the memory cannot be had. The only allocation of
    // the table.
    bool Init(int rows, int words);
    void End();
    // Forgets every key and count.
    void Clear();
    // The counts a frame of key goes to: its row's, taking one when there is
    // room; else NULL, or "other" if orOther. They stay where they are until
    // the table is cleared or ended. N is the table's words.
    template <int N>
    TrCounts* CountsOf(const TrKey& key, bool orOther)
    {
        TrRow* r = Find<N>(key, true);
        return r != nullptr ? &r->all : orOther ? &other_.all : nullptr;
    }
    TrCounts* OtherCounts() { return &other_.all; }
    // Counts one frame of len bytes under key, or under "other" when the
    // table is full and key is not in it; false then.
    template <int N>
    bool Add(const TrKey& key, uint32_t len)
    {
        TrCounts* c = CountsOf<N>(key, false);
        (c != nullptr ? c : &other_.all)->Add(len);
        return c != nullptr;
    }
    // The second in progress becomes the last whole second.
    void Roll();
    // The row of key, NULL when it has none.
    const TrRow* Lookup(const TrKey& key) const;

    int Count() const { return count_; }
    int Capacity() const { return rows_; }
    // Rows in the order their keys first came, 0 to Count() - 1.
    const TrRow& Row(int i) const { return row_[i]; }
    const TrRow& Other() const { return other_; }

private:
    struct Slot {
        uint32_t tag;  // the key's hash, never 0 for a used slot
        int32_t row;   // index into row_
    };
    // Independent multiplications, so that the words are mixed in parallel.
    template <int N>
    static uint32_t Hash(const TrKey& k)
    {
        uint64_t h = 0;
        for (int i = 0; i < N; ++i) h += k.w[i] * TR_HASHMUL[i];
        h ^= h >> 31;
        h *= 0xFF51AFD7ED558CCDull;
        const uint32_t t = static_cast<uint32_t>(h >> 32);
        return t != 0 ? t : 1;
    }
    template <int N>
    static bool Same(const TrKey& a, const TrKey& b)
    {
        bool same = true;
        for (int i = 0; i < N; ++i) same &= a.w[i] == b.w[i];
        return same;
    }
    template <int N>
    TrRow* Find(const TrKey& key, bool insert)
    {
        if (!slot_) return nullptr;
        const uint32_t tag = Hash<N>(key);
        for (uint32_t i = tag & mask_;; i = (i + 1) & mask_) {
            Slot& s = slot_[i];
            if (s.tag == 0) {
                if (!insert || count_ >= rows_) return nullptr;
                s.tag = tag;
                s.row = count_;
                TrRow& r = row_[count_++];
                r.key = key;
                return &r;
            }
            if (s.tag == tag && Same<N>(row_[s.row].key, key)) return &row_[s.row];
        }
    }

    std::unique_ptr<Slot[]> slot_;  // at least twice as many slots as rows: probes stay short
    std::unique_ptr<TrRow[]> row_;
    uint32_t mask_ = 0;
    int rows_ = 0;
    int words_ = 5;
    int count_ = 0;
    TrRow other_;
};
