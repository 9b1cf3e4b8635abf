// Traffic application: the load of each device, the protocol mix and the
// top talkers, counted from the frames the dispatcher delivers and drawn
// once a second.
#pragma once

#include <cstdint>

#include "NPD/DP/dpapps.h"

// The application descriptor, listed in the program's link tables.
extern _DPAPPS DpaTraffic;

int16_t TrafficProcessEvent(uint16_t event);

// The settings of section [Traffic] as read at initialisation.
struct TrSettings {
    int refresh;           // seconds between two drawings
    int protocols, macHosts, ipHosts, conversations;  // table rows
    char exportFile[256];  // default name of the export
    // Bars of block characters, or of '#' and '_'; AUTO: blocks where the
    // screen shows them as themselves (a half block has no ASCII form).
    enum Graph { AUTO, BLOCKS, ASCII } graph;
};
const TrSettings& TrafficSettings();
