// The list engine of the kit's menus, lists and file list: the keys and the
// mouse move the current entry and page; Enter, Ins, Del and hot keys go to
// the list's owner. Every key it waits for runs the wait function, so the
// caller's work goes on while a list is open.
#include "platform/pw/listrun.h"

#include <algorithm>
#include <cctype>

namespace pw_dialog {

namespace {

// The keys a list acts on itself; 0 is an input event without a key.
bool ListKey(int k)
{
    switch (k) {
        case 0:
        case PWK_UP:
        case PWK_DOWN:
        case PWK_HOME:
        case PWK_END:
        case PWK_PGUP:
        case PWK_PGDN:
        case PWK_ESC:
        case PWK_ENTER:
            return true;
        default:
            return false;
    }
}

// Runs a list in w until Enter gives PWM_CLOSE (13) or Esc (27). The list
// pages by the window's height now: a resize of the screen redraws it
// through the window's repaint hook.
class ListRun {
public:
    ListRun(PW_WIN w, ListSource& src, int cur) : w_(w), src_(src), cur_(cur)
    {
        pw_onresize(w, Repaint, this);
    }
    ~ListRun() { pw_onresize(w_, nullptr, nullptr); }
    int Run();

private:
    static void Repaint(PW_WIN, void* self)
    {
        auto* run = static_cast<ListRun*>(self);
        run->src_.Resized(run->w_, run->cur_);
        run->ClampCur();
        run->DrawAll();
    }
    int Rows() const { return std::max(1, PwRows(w_)); }
    void DrawEntry(int row, int i, bool current)
    {
        PwRole role = current ? PWR_BAR : PWR_TEXT;
        PwFillRow(w_, row, role);
        PwSetRole(w_, role);
        PwSetCursor(w_, row, 1);
        src_.Draw(w_, i);
        PwSetRole(w_, PWR_TEXT);
        if (current) PwSetMark(w_, row, 0);
    }
    void ClampCur()
    {
        const int rows = Rows();
        if (cur_ >= count_) cur_ = count_ - 1;
        if (cur_ < 0) cur_ = 0;
        if (top_ > cur_) top_ = cur_;
        if (cur_ >= top_ + rows) top_ = cur_ - rows + 1;
        if (top_ > std::max(0, count_ - rows)) top_ = std::max(0, count_ - rows);
        if (top_ < 0) top_ = 0;
    }
    void DrawAll()
    {
        PwSetMark(w_, -1, 0);
        for (int r = 0; r < Rows(); ++r) {
            int i = top_ + r;
            if (i < count_) {
                DrawEntry(r, i, i == cur_);
            } else {
                PwFillRow(w_, r, PWR_TEXT);
            }
        }
    }
    // The owner's answer to Enter or to a key of its own; true: close.
    bool Answer(int r, bool* redraw)
    {
        if (r == PWM_CLOSE) return true;
        if (r == PWM_REDRAWALL) {
            count_ = src_.Count(w_);
            *redraw = true;
        } else if (r == PWM_REDRAW) {
            if (cur_ >= top_ && cur_ < top_ + Rows()) DrawEntry(cur_ - top_, cur_, true);
        } else if (r >= 0 && r < count_) {
            cur_ = r;
            *redraw = true;
        } else {
            *redraw = true;
        }
        return false;
    }
    // A mouse event: a click moves to an entry, a double click chooses it, the
    // wheel scrolls, and a click outside the window closes the list. Returns
    // the key it stands for, -1 when it has done its part.
    int Mouse(int k)
    {
        int row = 0, col = 0, r = 0, c = 0;
        bool in = false;
        const PwMouse m = PwMouseOf(k, &row, &col);
        const bool inner = PwHit(w_, row, col, &r, &c, &in);
        switch (m) {
            case PwMouse::WheelUp:
            case PwMouse::WheelDown: {
                const int step = m == PwMouse::WheelUp ? -3 : 3;
                top_ += step;
                cur_ += step;
                return -1;
            }
            case PwMouse::Click:
            case PwMouse::DoubleClick:
                if (!in) return PWK_ESC;
                if (!inner || top_ + r >= count_) return -1;
                cur_ = top_ + r;
                return m == PwMouse::DoubleClick ? PWK_ENTER : -1;
            default:
                return -1;
        }
    }

    PW_WIN w_;
    ListSource& src_;
    int cur_;
    int top_ = 0;
    int count_ = 0;
};

int ListRun::Run()
{
    count_ = src_.Count(w_);
    ClampCur();
    src_.Moved(cur_);
    DrawAll();
    for (;;) {
        int k = PwWaitKey(true);
        const int rows = Rows();
        int old = cur_, oldTop = top_;
        bool redraw = false;
        int mr = 0, mc = 0;
        if (PwMouseOf(k, &mr, &mc) != PwMouse::None) k = Mouse(k);
        if (k != -1 && !ListKey(k)) {
            const int r = src_.Key(w_, k, cur_);
            if (r != PWL_NOTMINE) {
                // The owner's key may change the entries and their number.
                count_ = src_.Count(w_);
                if (Answer(r, &redraw)) return PWK_ENTER;
                ClampCur();
                if (cur_ != old) src_.Moved(cur_);
                DrawAll();
                continue;
            }
        }
        switch (k) {
            case PWK_UP:
                cur_ = cur_ > 0 ? cur_ - 1 : count_ - 1;
                break;
            case PWK_DOWN:
                cur_ = cur_ + 1 < count_ ? cur_ + 1 : 0;
                break;
            case PWK_HOME:
                cur_ = 0;
                break;
            case PWK_END:
                cur_ = count_ - 1;
                break;
            case PWK_PGUP:
                cur_ -= rows;
                top_ -= rows;
                break;
            case PWK_PGDN:
                cur_ += rows;
                top_ += rows;
                break;
            case PWK_ESC:
                return PWK_ESC;
            case PWK_ENTER:
            enter : {
                if (count_ <= 0) break;
                if (cur_ != old) {
                    // A double click or a hot key moved first: show it.
                    ClampCur();
                    src_.Moved(cur_);
                    DrawAll();
                    old = cur_;
                    oldTop = top_;
                }
                if (Answer(src_.Enter(w_, cur_), &redraw)) return PWK_ENTER;
                break;
            }
            case 0: {
                // An input event without a key: the entries may have come or gone.
                const int n = src_.Count(w_);
                if (n != count_) {
                    if (cur_ == count_ - 1 || count_ == 0) cur_ = n - 1;
                    count_ = n;
                    redraw = true;
                }
                break;
            }
            case PWK_INS:
            case PWK_DEL: {
                int r = src_.InsDel(w_, cur_, k == PWK_INS);
                if (r < 0 && count_ > 0) break;
                count_ = src_.Count(w_);
                if (r >= 0) cur_ = r;
                redraw = true;
                break;
            }
            default:
                if (PwPrintable(k) && k != ' ' && count_ > 0) {
                    // A hot key moves to the next entry that has it; when only one
                    // entry has it, that entry is chosen at once.
                    int up = std::toupper(k), found = -1, matches = 0;
                    for (int n = 1; n <= count_; ++n) {
                        int i = (cur_ + n) % count_;
                        int h = src_.Hot(w_, i);
                        if (h > 0 && h < 0x100 && std::toupper(h) == up) {
                            if (found < 0) found = i;
                            ++matches;
                        }
                    }
                    if (found >= 0) {
                        cur_ = found;
                        if (matches == 1) goto enter;
                    }
                }
                break;
        }
        ClampCur();
        if (cur_ != old) src_.Moved(cur_);
        if (redraw || top_ != oldTop) {
            DrawAll();
        } else if (cur_ != old) {
            if (old >= top_ && old < top_ + Rows() && old < count_)
                DrawEntry(old - top_, old, false);
            DrawEntry(cur_ - top_, cur_, true);
        }
    }
}

}  // namespace

int RunList(PW_WIN w, ListSource& src, int cur)
{
    ListRun run(w, src, cur);
    PwSetRunning(w, true);
    const int r = run.Run();
    PwSetRunning(w, false);
    return r;
}

}  // namespace pw_dialog
