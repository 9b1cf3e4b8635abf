// Keyboard events and the control menu: Tab and Shift-Tab, the Apps list
// and its Action menu; F2 opens the Info window (dpinfo.cpp).
#include "NPD/DP/dpkey.h"

#include <atomic>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpinfo.h"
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

int16_t DpGetKey()
{
    return DpLastKey;
}
