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
// The protocol mix since the program started, which Reset does not clear:
// each row of the Protocols view, named as the view names it joined by '/'
// ("IPv4/TCP/HTTP"; "other" for the keys that found no row), with its
// frames and bytes: at most 2 * TrafficProtocolRoom() + 1 rows. Nothing
// before Traffic's tables are ready.
using TrafficProtocolFn = void (*)(const char* name, uint64_t frames, uint64_t bytes, void* ctx);
void TrafficProtocolTotals(TrafficProtocolFn fn, void* ctx);
// Rows of the protocol table ([Traffic] PROTOCOLS), once Traffic is initialised.
int TrafficProtocolRoom();
