// VXLAN header (RFC 7348): flags and network identifier, and a summary of
// the Ethernet frame it carries.
#include "NPD/PROTO/vxlan.h"

#include "NPD/PROTO/proto.h"
#include "NPD/PROTO/protodec.h"

namespace {

constexpr int kHeader = 8;
constexpr uint8_t kVniValid = 0x08;  // the I flag

}  // namespace

void VxlanDecode(ProtoSink& sink, const DpuFrame& msg, const ProtoAt&)
{
    sink.open(ProtoPart::Message, "VXLAN header", 0);
    ProtoOut o(sink, msg);
    o.at(0, 1, "Flags=%02xh (I=%d)", msg.u8(0), msg.u8(0) & kVniValid ? 1 : 0);
    o.at(4, 3, ", VNI=%8u", unsigned(msg.u8(4) << 16 | msg.u8(5) << 8 | msg.u8(6)));
    ProtoInnerLines(o, kHeader, PROTO_INNER_ETHERNET);
    sink.label(msg.size());
}

void VxlanSummary(ProtoLine& line, const DpuFrame& msg, const ProtoAt&)
{
    if (!msg.has(0, kHeader)) {
        line.add("%s", PROTO_ENDMARK);
        return;
    }
    line.add("flags [%s] (0x%02x), vni %u", msg.u8(0) & kVniValid ? "I" : ".", msg.u8(0),
             unsigned(msg.u8(4) << 16 | msg.u8(5) << 8 | msg.u8(6)));
}
