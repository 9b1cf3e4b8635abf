// The HTTP/1.x message decoder: the content check, the detail text and the Info line.
#pragma once

#include "NPD/PROTO/proto.h"

// A request line with a known method or a status line at the message's start.
bool HttpLooks(const DpuFrame& msg);
void HttpDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at);
void HttpSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt& at);
