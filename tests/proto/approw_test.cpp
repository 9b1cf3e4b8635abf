// The application row of a message by its ports: the lower port's first
// row, else the higher port's, else a content check, as the table's order
// says, held against a plain search of the rows.
#include <gtest/gtest.h>

#include <set>

#include "NPD/PROTO/proto.h"

namespace {

bool Over(uint8_t over, uint8_t transport)
{
    return (transport == 17 && (over & PROTO_OVER_UDP)) ||
           (transport == 6 && (over & PROTO_OVER_TCP));
}

const Proto* FirstWithPort(uint8_t transport, uint16_t port)
{
    int n = 0;
    const Proto* apps = ProtoApps(&n);
    for (int i = 0; i < n; ++i)
        for (const ProtoKey& k : apps[i].keys)
            if (k.kind == ProtoKeyKind::Port && k.value == port && Over(k.transports, transport))
                return &apps[i];
    return nullptr;
}

}  // namespace

TEST(ProtoAppOf, PortsAsTheRowsOrderSays)
{
    int n = 0;
    const Proto* apps = ProtoApps(&n);
    // Every port a row names, and ports that none does.
    std::set<uint16_t> ports = {0, 1, 1023, 40000, 65535};
    for (int i = 0; i < n; ++i)
        for (const ProtoKey& k : apps[i].keys)
            if (k.kind == ProtoKeyKind::Port) ports.insert(k.value);
    const DpuFrame none;  // no message: no content check is tried
    for (const uint8_t transport : {uint8_t{6}, uint8_t{17}})
        for (const uint16_t a : ports)
            for (const uint16_t b : ports) {
                const uint16_t lo = a < b ? a : b, hi = a < b ? b : a;
                const Proto* want = FirstWithPort(transport, lo);
                if (want == nullptr) want = FirstWithPort(transport, hi);
                EXPECT_EQ(ProtoAppOf(transport, a, b, none), want)
                    << int(transport) << " " << a << " " << b;
            }
    // Other transports have no ports.
    for (const uint16_t a : ports) EXPECT_EQ(ProtoAppOf(1, a, a, none), nullptr);
}
