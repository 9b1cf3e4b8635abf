// Metrics application: the devices', the capture's, Traffic's and the IPFIX
// exporter's counters served over HTTP in Prometheus' text format at
// /metrics, from the main flow's free time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NPD/DP/dpapps.h"

// The application descriptor. The program lists it only where an endpoint
// is asked for (MetricsWanted), after the applications whose counters it
// reads, so that a run without it has the applications it always had.
extern _DPAPPS DpaMetrics;
int16_t MetricsProcessEvent(uint16_t event);

// --metrics [ADDR:]PORT: the endpoint there, whatever [DISPATCHER] METRICS
// says. False when text is not [ADDR:]PORT with a port of 1 to 65535.
bool MetricsSetListen(const char* text);
// Whether an endpoint is asked for, by --metrics or by [DISPATCHER] METRICS
// of the configuration file: 1 or 0; -1 when the setting is refused (logged
// with its place).
int MetricsWanted();
// "Metrics on 127.0.0.1:9109"; empty while nothing listens.
void MetricsStatus(char* out, int size);

// Writes the page as the endpoint serves it into buf, at most room bytes;
// returns its length. Main flow only.
size_t MetricsPage(char* buf, size_t room);
