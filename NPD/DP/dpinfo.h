// The Info window (F2): the buffer pools, pre-filters, devices and
// applications as they stand, and the lines other modules add at its foot.
#pragma once

// Shows the window until a key is pressed; frames keep flowing meanwhile.
void DpInfoWindow();

// A line at the foot of the Info window that its owner writes when the window
// opens ("Metrics on 127.0.0.1:9109"), cut to the window's width; an empty
// text shows nothing. At most DP_INFOLINES; fn NULL removes them all.
using DpInfoLine = void (*)(char* out, int size);
constexpr int DP_INFOLINES = 2;
void DpInfoAddLine(DpInfoLine fn);
