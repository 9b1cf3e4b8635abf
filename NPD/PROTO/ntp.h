// NTP messages: the detail decoder and the Info line of the row.
#pragma once

#include "NPD/PROTO/proto.h"

void NtpDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at);
void NtpSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt& at);
