// VXLAN messages (RFC 7348): the detail decoder and the Info line of the row.
#pragma once

#include "NPD/PROTO/proto.h"

void VxlanDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt& at);
void VxlanSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt& at);
