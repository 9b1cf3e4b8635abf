// The TLS record decoder: the content check, the detail text and the Info line.
#pragma once

#include "NPD/PROTO/proto.h"

// A plausible record header at the message's start.
bool TlsLooks(const DpuFrame& msg);
void TlsDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at);
void TlsSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt& at);
