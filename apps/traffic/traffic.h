// Traffic application: the load of each device, the protocol mix and the
// top talkers, counted from the frames the dispatcher delivers and drawn
// once a second.
#pragma once

#include <cstdint>

#include "NPD/DP/dpapps.h"

// The application descriptor, listed in the program's link tables.
extern _DPAPPS DpaTraffic;

int16_t TrafficProcessEvent(uint16_t event);
// --ipfix HOST[:PORT]: flows exported there, whatever [Traffic] IPFIX says.
// False when target is not HOST[:PORT].
bool TrafficSetIpfix(const char* target);
