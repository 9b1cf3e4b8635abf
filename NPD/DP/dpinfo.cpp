// The Info window (F2): the receive buffer pools, the pre-filters, each
// device and the applications, as they stand when it opens, and the lines
// that other modules add at its foot.
#include "NPD/DP/dpinfo.h"

#include <atomic>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpfilt.h"
#include "memory/ipbuf.h"
#include "platform/pw/pw.h"

namespace {

constexpr const char* kInfoHelp =
    "The Info window: the receive buffer pools, the\n"
    "pre-filters with their types, each device and how it\n"
    "stands, and the applications, started or stopped,\n"
    "shown or hidden. Any key closes it.";

constexpr int INFO_ROWS = 19;  // to the key-help line: room for four devices with filters
constexpr int INFO_TYPEFILT_ROWS = 10;
constexpr int INFO_APPS_ROWS = 15;
constexpr int INFO_COLS = 50;

DpInfoLine InfoLines[DP_INFOLINES];  // DpInfoAddLine
int InfoLineCount = 0;

const char* NameOf(int16_t app)
{
    const char* name = DpAppsActive[app]->Name;
    return name ? name : "";
}

uint16_t StatusOf(int16_t app)
{
    return std::atomic_ref<uint16_t>(DpAppsActive[app]->Status).load(std::memory_order_acquire);
}

}  // namespace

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
    char foot[DP_INFOLINES][INFO_COLS - 1];  // from column 1 to the frame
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

void DpInfoAddLine(DpInfoLine fn)
{
    if (fn == nullptr)
        InfoLineCount = 0;
    else if (InfoLineCount < DP_INFOLINES)
        InfoLines[InfoLineCount++] = fn;
}
