// DHCP and BOOTP messages: the detail decoder and the Info line of the row.
#pragma once

#include "NPD/PROTO/proto.h"

void DhcpDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at);
void DhcpSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt& at);
