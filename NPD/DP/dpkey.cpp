// Keyboard events and the control menu.
#include "NPD/DP/dpkey.h"

#include <atomic>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpfilt.h"
#include "memory/ipbuf.h"
#include "platform/pw/pw.h"

namespace {

int16_t DpKeyApp = 0;        // receives DPEV_KEY
int16_t DpLastKey = 0;       // last key read here
int16_t DpAppsMenuItem = 0;  // Apps list entry, 0 at each opening
int16_t DpActionItem = 0;    // Action menu entry, kept between openings
int16_t DpMenuApp = 0;       // application the Action menu's events go to

const char* const DpActionItems[] = {"Show", "Start", "Stop", "Hide", "Reset", "Update", nullptr};

// The key-help line and the help of the top level, where the keys go to the
// dispatcher and to the application that takes keys.
constexpr const char* kTopKeys = "Esc=Menu F2=Info Tab=Next application F1=Help Alt-X=Exit";
constexpr const char* kTopHelp =
    "The monitor: the capture and the viewer run side by\n"
    "side, frames keep coming while menus are open.\n"
    "Esc opens the control menu: the applications, and\n"
    "for each Show, Start, Stop, Hide, Reset and Update.\n"
    "F2 shows the Info window (buffers, filters, devices,\n"
    "applications). Tab and Shift-Tab choose the\n"
    "application that gets the other keys. F3 brings the\n"
    "Errors window up.";
constexpr const char* kInfoHelp =
    "The Info window: the receive buffer pools, the\n"
    "pre-filters with their types, each device and how it\n"
    "stands, and the applications, started or stopped,\n"
    "shown or hidden. Any key closes it.";

constexpr int INFO_ROWS = 19;  // to the key-help line: room for four devices with filters
constexpr int INFO_TYPEFILT_ROWS = 10;
constexpr int INFO_APPS_ROWS = 15;
constexpr int INFO_COLS = 50;

DpInfoLine InfoLines[DPKEY_INFOLINES];
int InfoLineCount = 0;

// Entries of DpAppsActive before its NULL; the Apps list's Quit entry has this index.
int16_t AppsInTable()
{
    int16_t n = 0;
    while (DpAppsActive[n]) ++n;
    return n;
}

const char* NameOf(int16_t app)
{
    const char* name = DpAppsActive[app]->Name;
    return name ? name : "";
}

uint16_t StatusOf(int16_t app)
{
    return std::atomic_ref<uint16_t>(DpAppsActive[app]->Status).load(std::memory_order_acquire);
}

bool AcceptsKeys(int16_t app)
{
    return (DpAppsActive[app]->EventMask & DPEV_KEY) != 0;
}

// Tab (step 1) and Shift-Tab (step -1): the next application in that
// direction that accepts keys, or stay where we are.
void DpKeyAppStep(int16_t step)
{
    const int16_t n = AppsInTable();
    if (n == 0) return;
    const int16_t start = DpKeyApp < n ? DpKeyApp : 0;
    int16_t k = start;
    do {
        k = static_cast<int16_t>((k + step + n) % n);
    } while (k != start && !AcceptsKeys(k));
    DpKeyApp = k;
}

// The Action menu's Enter: the highlight walks Show, Start, Stop, Hide and
// back to Show; Reset and Update stay put.
int16_t DpActionHandler(int16_t item)
{
    if (item < 0) return item;
    if (DpMenuApp < 0 || DpMenuApp >= AppsInTable()) return item;
    const uint16_t mask = DpAppsActive[DpMenuApp]->EventMask;
    switch (item) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const uint16_t event = static_cast<uint16_t>(1u << item);
            if ((mask & event) && !(StatusOf(DpMenuApp) & event)) DpAppsEvent(DpMenuApp, event);
            return item < 3 ? static_cast<int16_t>(item + 1) : 0;
        }
        case 4:
            if (mask & DPEV_RESET) DpAppsEvent(DpMenuApp, DPEV_RESET);
            return 4;
        case 5:
            DpAppsEvent(DpMenuApp, DPEV_UPDATE);
            return 5;
        default:
            return item;
    }
}

// The Apps list: one entry per application, then Quit.
int16_t DpAppsMenuHandler(PW_WIN win, int16_t op, int16_t index)
{
    const int16_t n = AppsInTable();
    const bool app = index >= 0 && index < n;
    switch (op) {
        case PWS_DRAW:
            if (app)
                pw_puts(win, NameOf(index));
            else if (index == n)
                pw_puts(win, "Quit");
            return index;
        case PWS_ENTER:
            if (app) {
                DpMenuApp = index;
                pw_menu(7, 71, 0, 0, "Action", DpActionItems, DpActionHandler, &DpActionItem);
                return index;  // the list stays open when the Action menu is left
            }
            return index == n ? -1 : index;
        case PWS_COUNT:
            return static_cast<int16_t>(n + 1);
        case PWS_HOTKEY:
            if (app) return static_cast<unsigned char>(NameOf(index)[0]);
            return 'Q';
        case PWS_OPEN:
            pw_shade(win);
            return index;
        default:
            return index;
    }
}

// -1 when the list closed on its Quit entry (by Enter or by Esc).
int16_t DpAppsList()
{
    DpAppsMenuItem = 0;
    pw_select(7, 64, 9, 12, "Apps", DpAppsMenuHandler, &DpAppsMenuItem);
    return DpAppsMenuItem == AppsInTable() ? -1 : 0;
}

void DpInfoWindow()
{
    PW_WIN w = pw_open(4, 4, INFO_ROWS, INFO_COLS, "Info", 0, 7);
    if (!w) return;
    pw_shade(w);
    pw_keyinfo(w, nullptr, "Any key=Close");
    pw_helptext(w, kInfoHelp);

    pw_putsat(w, 0, 1, "BUFFERS:");
    pw_printfat(w, 1, 3, "S: %4d of %4d Bytes", DpInitTable.nSmall, DpInitTable.SmallSize);
    pw_printfat(w, 2, 3, "L: %4d of %4d Bytes", DpInitTable.nLarge, DpInitTable.LargeSize);
    pw_printfat(w, 3, 3, "Free:  %8lu Bytes", static_cast<unsigned long>(FreeMem()));

    pw_putsat(w, 5, 1, "PRE-FILTERS:");
    int row = 6;
    for (int k = 0; k < INFO_TYPEFILT_ROWS && DpTypeFiltAvailable[k]; ++k, ++row) {
        const _DPTYPEFILT* t = DpTypeFiltAvailable[k];
        pw_putsat(w, row, 3, t->Name ? t->Name : "");
        pw_printfat(w, row, 14, "%d ", t->TypeLen);
        for (int b = 0; t->TypeData && b < t->TypeLen; ++b) pw_printf(w, "%02x", t->TypeData[b]);
    }

    // The owners' lines take the last rows.
    char foot[DPKEY_INFOLINES][INFO_COLS - 1];  // from column 1 to the frame
    int feet = 0;
    for (int k = 0; k < InfoLineCount; ++k) {
        foot[feet][0] = 0;
        InfoLines[k](foot[feet], sizeof foot[feet]);
        if (foot[feet][0] != 0) ++feet;
    }
    const int last = INFO_ROWS - 1 - feet;
    for (int k = 0; k < feet; ++k) pw_putsat(w, last + 1 + k, 1, foot[k]);

    // Each device, what it captures from, which direction and how it stands
    // (a failed one with its cause), and the capture filter it keeps to.
    // Below it every frame it missed, by cause (no buffer free, the driver's
    // ring full, too long for the pools): they add up to its MissedPackets.
    pw_putsat(w, ++row, 1, "DEVICES:");
    for (int16_t dev = 0; dev < DpDevGetCount() && row < last; ++dev) {
        const char* source = "";
        const char* cause = "";
        const int16_t state = DpDevGetState(dev, &source, &cause);
        if (state == DPDEV_NONE) continue;
        const char* direction = "";
        const char* filter = "";
        DpDevGetCapture(dev, &direction, &filter);
        pw_printfat(w, ++row, 3, "%d %.24s %s%s%s%s%.*s", dev, source, direction,
                    *direction ? " " : "", DpDevStateName(state), *cause ? ": " : "", 40, cause);
        if (*filter && row < last) pw_printfat(w, ++row, 5, "filter: %.39s", filter);
        const _DPSTAT* st = DpDevGetStatistics(dev);
        if (!st || row >= last) continue;
        pw_printfat(w, ++row, 5, "missed %lu (buffers %lu, ring %lu, length %lu)",
                    static_cast<unsigned long>(st->MissedPackets.load()),
                    static_cast<unsigned long>(DpDevGetLoss(dev, DPDEV_LOSS_NOBUFFER)),
                    static_cast<unsigned long>(DpDevGetLoss(dev, DPDEV_LOSS_DRIVER)),
                    static_cast<unsigned long>(DpDevGetLoss(dev, DPDEV_LOSS_TOOLONG)));
    }

    pw_putsat(w, 0, 25, "APPLICATION PROGRAMS:");
    for (int16_t k = 0; k < INFO_APPS_ROWS && DpAppsActive[k]; ++k) {
        const uint16_t status = StatusOf(k);
        pw_putsat(w, 1 + k, 27, NameOf(k));
        pw_putsat(w, 1 + k, 39, (status & DPEV_START) ? "Start" : "Stop");
        pw_putsat(w, 1 + k, 45, (status & DPEV_SHOW) ? "Show" : "Hide");
    }

    pw_getkey();  // frames keep flowing meanwhile
    pw_close(w);
}

}  // namespace

void DpKeyHelp()
{
    pw_keyinfo(pw_win(2), kTopKeys, "");
    pw_helptext(pw_win(2), kTopHelp);
}

int16_t DpKbHit()
{
    return pwl_kbhit() ? 1 : 0;
}

int16_t DpKbHitEvent()
{
    // Every key wait from here on runs the main loop's turn, so frames and
    // free-time turns go on under menus and dialogs.
    pwl_kbwait(DpInternalLoop);
    DpLastKey = static_cast<int16_t>(pw_getkey());
    int16_t result = 0;
    switch (DpLastKey) {
        case PWK_TAB:
            DpKeyAppStep(1);
            break;
        case PWK_STAB:
            DpKeyAppStep(-1);
            break;
        case PWK_ESC:
            result = DpAppsList();
            break;
        case PWK_F2:
            DpInfoWindow();
            break;
        case PWK_CF3:
            pw_warning("DOS Shell is disabled!!!");
            break;
        default:
            DpAppsEvent(DpKeyApp, DPEV_KEY);
            break;
    }
    pwl_kbwait(nullptr);
    return result;
}

void DpKeyInfoLine(DpInfoLine fn)
{
    if (fn == nullptr)
        InfoLineCount = 0;
    else if (InfoLineCount < DPKEY_INFOLINES)
        InfoLines[InfoLineCount++] = fn;
}

int16_t DpGetKey()
{
    return DpLastKey;
}
