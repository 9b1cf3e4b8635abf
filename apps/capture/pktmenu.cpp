// Capture application PktCapt: the Capture menu before each capture, each
// entry with the value it sets (the limits, the dump file name, the series of
// files) and the Filters menu.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/capture/pktcapt.h"
#include "apps/capture/pktcaptint.h"
#include "apps/filtedit/filtmenu.h"
#include "platform/pw/pw.h"

namespace {

const char* const CaptureMenu[] = {
    "Max. dumpfile size", "Max. number of packets", "Max. runtime",     "Dumpfile name", "Filters",
    "Number of files",    "Seconds per file",       "Packets per file", nullptr,
};

// The Capture menu's entries with the value each one sets and its unit,
// written anew whenever a value changes. A dump file name too long for its
// place ends in a '>' mark.
constexpr int kMenuLabel = 23, kMenuName = 14;

// The entries' texts and the place each menu was left at.
struct Menu {
    char text[8][kMenuLabel + 24] = {};
    int16_t capturePos = 0, filtersPos = 0;
};
Menu Mnu;

const char* const MenuShown[] = {Mnu.text[0], Mnu.text[1], Mnu.text[2], Mnu.text[3], "Filters",
                                 Mnu.text[5], Mnu.text[6], Mnu.text[7], nullptr};

// A limit's value and unit, or that there is none (0).
void MenuLimit(char* out, size_t size, int item, uint32_t value, const char* unit)
{
    if (value == 0)
        std::snprintf(out, size, "%-*s%8s", kMenuLabel, CaptureMenu[item], "no limit");
    else
        std::snprintf(out, size, "%-*s%8u %s", kMenuLabel, CaptureMenu[item], unsigned{value},
                      unit);
}

void MenuValues()
{
    const PktCaptLimits& s = PktCaptSettings();
    auto& text = Mnu.text;
    MenuLimit(text[0], sizeof text[0], 0, static_cast<uint32_t>(s.MaxFileSize), "bytes");
    MenuLimit(text[1], sizeof text[1], 1, s.MaxPackets, "frames");
    MenuLimit(text[2], sizeof text[2], 2, static_cast<uint32_t>(s.MaxRuntime), "s");
    const bool cut = std::strlen(s.DumpFileName) > size_t(kMenuName);
    std::snprintf(text[3], sizeof text[3], "%-*s%.*s%s", kMenuLabel, CaptureMenu[3],
                  cut ? kMenuName - 1 : kMenuName, s.DumpFileName, cut ? ">" : "");
    // 0 files: a series without end.
    if (s.DumpFiles == 0)
        std::snprintf(text[5], sizeof text[5], "%-*s%8s", kMenuLabel, CaptureMenu[5], "endless");
    else
        std::snprintf(text[5], sizeof text[5], "%-*s%8lu %s", kMenuLabel, CaptureMenu[5],
                      static_cast<unsigned long>(s.DumpFiles), s.DumpFiles == 1 ? "file" : "files");
    std::snprintf(text[6], sizeof text[6], "%-*s%8lu s", kMenuLabel, CaptureMenu[6],
                  static_cast<unsigned long>(s.SecondsPerFile));
    std::snprintf(text[7], sizeof text[7], "%-*s%8lu frames", kMenuLabel, CaptureMenu[7],
                  static_cast<unsigned long>(s.PacketsPerFile));
}

// One-row input window for the Capture menu's items.
void EditLine(int16_t item, int colour, char* text, int maxlen, const char* allowed)
{
    PW_WIN w = pw_open(10, 12, 1, 52, CaptureMenu[item], 0, colour);
    if (w == nullptr) return;
    pw_shade(w);
    pw_input(w, 0, 1, "", 0, 1, 50, text, maxlen, allowed, 7);
    pw_close(w);
}

// Edits a limit in its 9-digit field (the value is cut to 9 digits for the
// editor) and returns what the field holds afterwards.
uint32_t EditLimit(int16_t item, int colour, unsigned long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lu", value);
    text[9] = 0;
    EditLine(item, colour, text, 9, "0123456789");
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

void PktCaptMenuRun()
{
    MenuValues();
    pw_menu(8, 12, 0, 0, "Capture", MenuShown, PwmCaptureMenu, &Mnu.capturePos);
}

int16_t PwmCaptureMenu(int16_t item)
{
    PktCaptLimits& s = PktCaptSettings();
    switch (item) {
        case 0:
            s.MaxFileSize =
                static_cast<int32_t>(EditLimit(item, 5, static_cast<unsigned long>(s.MaxFileSize)));
            MenuValues();
            return PWM_REDRAW;
        case 1:
            s.MaxPackets = EditLimit(item, 1, s.MaxPackets);
            MenuValues();
            return PWM_REDRAW;
        case 2:
            s.MaxRuntime =
                static_cast<int32_t>(EditLimit(item, 1, static_cast<unsigned long>(s.MaxRuntime)));
            MenuValues();
            return PWM_REDRAW;
        case 3:
            EditLine(item, 1, s.DumpFileName, 79, nullptr);
            MenuValues();
            return PWM_REDRAW;
        case 4:
            pw_menu(10, 14, 0, 0, "Filters", FiltersMenu, PwmFiltersMenu, &Mnu.filtersPos);
            return 4;
        case 5:
            s.DumpFiles = EditLimit(item, 1, s.DumpFiles);
            MenuValues();
            return PWM_REDRAW;
        case 6:
            s.SecondsPerFile = EditLimit(item, 1, s.SecondsPerFile);
            MenuValues();
            return PWM_REDRAW;
        case 7:
            s.PacketsPerFile = EditLimit(item, 1, s.PacketsPerFile);
            MenuValues();
            return PWM_REDRAW;
        default:
            return item;
    }
}
