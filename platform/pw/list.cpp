// Lists whose entries the caller's callback supplies: pw_select's short
// lists, sized from their entries when asked, and pw_list's lists of any
// length that follow entries as they come.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/pw/listrun.h"

using namespace pw_dialog;

namespace {

class SelectSource final : public ListSource {
public:
    SelectSource(PwSelectCallback cb, int16_t* cur) : ListSource(cur), cb_(cb) {}
    int Count(PW_WIN w) override { return std::max<int>(0, cb_(w, PWS_COUNT, 0)); }
    void Draw(PW_WIN w, int i) override { cb_(w, PWS_DRAW, static_cast<int16_t>(i)); }
    int Enter(PW_WIN w, int i) override { return cb_(w, PWS_ENTER, static_cast<int16_t>(i)); }
    void Resized(PW_WIN w, int cur) override { cb_(w, PWS_OPEN, static_cast<int16_t>(cur)); }
    int InsDel(PW_WIN w, int i, bool ins) override
    {
        return cb_(w, ins ? PWS_INS : PWS_DEL, static_cast<int16_t>(i));
    }
    // A callback answers operations it does not handle with the entry's
    // index: that is no hot key.
    int Hot(PW_WIN w, int i) override
    {
        const int h = cb_(w, PWS_HOTKEY, static_cast<int16_t>(i));
        return h == i ? 0 : h;
    }

private:
    PwSelectCallback cb_;
};

// ---- lists of any length -------------------------------------------------------

class LongSource final : public ListSource {
public:
    LongSource(PwListCallback cb, int32_t* cur) : ListSource(cur), cb_(cb) {}
    // RunList asks again at each input event without a key, so a growing list is noticed; a
    // current entry that was the last one then moves to the new last.
    int Count(PW_WIN w) override { return std::max<int32_t>(0, cb_(w, PWS_COUNT, 0, 0)); }
    void Draw(PW_WIN w, int i) override { cb_(w, PWS_DRAW, i, 0); }
    int Enter(PW_WIN w, int i) override { return cb_(w, PWS_ENTER, i, 0); }
    int Hot(PW_WIN, int) override { return 0; }
    // RunList offers the callback each key it does not act on itself, Ins, Del and letters
    // included; PWL_NOTMINE hands the key back, and since Hot gives 0 a letter then does nothing.
    int Key(PW_WIN w, int k, int i) override { return cb_(w, PWS_KEY, i, k); }
    void Resized(PW_WIN w, int cur) override { cb_(w, PWS_OPEN, cur, 0); }

private:
    PwListCallback cb_;
};

}  // namespace

int pw_select(int row, int col, int rows, int cols, const char* title, PwSelectCallback callback,
              int16_t* cur)
{
    if (!callback) return PWK_ESC;
    SelectSource src(callback, cur);
    if (rows <= 0 || cols <= 0) {
        // Sizes come from the entries: each is drawn once into a hidden window.
        PW_WIN m = PwOpenFitted(1, 1, 1, PW_COLS - 2, "", 0, kListColours);
        PwSetVisible(m, false);
        int n = src.Count(m);
        // An empty list still gets one row.
        if (rows <= 0) rows = std::max(n, 1);
        if (cols <= 0) {
            int widest = 0;
            for (int i = 0; i < n; ++i) {
                // Every entry is drawn into the same row, so the text of a longer one before it
                // must be wiped or it would be measured again.
                PwFillRow(m, 0, PWR_TEXT);
                // The same start column as in RunList's own drawing, so the left margin is part of
                // the measured width.
                PwSetCursor(m, 0, 1);
                src.Draw(m, i);
                std::string t = PwRowText(m, 0);
                // The column of the last non-blank, plus 2, leaves one blank at the right: "Open"
                // fills columns 1 to 4, so last is 4 and the width 6.
                size_t last = t.find_last_not_of(' ');
                if (last != std::string::npos)
                    widest = std::max(widest, static_cast<int>(last) + 2);
            }
            // A five-letter title asks for at least 9 columns, even when the entries are narrower.
            cols = std::max(widest, title ? static_cast<int>(std::strlen(title)) + 4 : 0);
            cols = std::max(cols, 8);
        }
        pw_close(m);
    }
    PW_WIN w = PwOpenFitted(row, col, rows, cols, title, 0, kListColours);
    pw_keyinfo(w, nullptr, kListKeys);
    pw_helptext(w, kListHelp);
    // May lie outside the list: RunList clamps it to the entries and writes the clamped position
    // back through cur.
    int start = cur ? *cur : 0;
    callback(w, PWS_OPEN, static_cast<int16_t>(start));
    // The result only tells Enter from Esc; the entry itself is in *cur, which follows every move
    // and so changes on Esc too.
    int r = RunList(w, src, start);
    pw_close(w);
    return r;
}

int pw_list(int row, int col, int rows, int cols, const char* title, PwListCallback callback,
            int32_t* cur)
{
    // Unlike pw_select, nothing is measured here, so both sizes must be given.
    if (!callback || rows <= 0 || cols <= 0) return PWK_ESC;
    LongSource src(callback, cur);
    PW_WIN w = PwOpenFitted(row, col, rows, cols, title, 0, kListColours);
    pw_keyinfo(w, nullptr, kListKeys);
    pw_helptext(w, kListHelp);
    const int start = cur ? *cur : 0;
    callback(w, PWS_OPEN, start, 0);
    const int r = RunList(w, src, start);
    pw_close(w);
    return r;
}
