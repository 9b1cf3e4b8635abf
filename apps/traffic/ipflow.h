// Uniflow table of the IPFIX export: one entry per direction of each
// 5-tuple, device and VLAN, aged out by idle and active timeouts, TCP's end
// and the table's room. Room is taken once; nothing is allocated per frame.
#pragma once

#include <cstdint>
#include <memory>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/proto.h"
#include "apps/traffic/ipfix.h"

// What one frame adds to its flow.
struct IpFlowFrame {
    IpfixFlow key;        // ipver, proto, ports, vlan, ingress and addresses; the rest unused
    uint32_t octets = 0;  // the IP datagram's bytes
    uint8_t tcpFlags = 0;
};

// The flow of frame f (as the protocol walk p found its layers) received by
// device dev: false for a frame that is not IPv4 or IPv6, or is cut before
// the IP addresses.
bool IpFlowOf(const DpuFrame& f, const ProtoPath& p, int dev, IpFlowFrame* out);

// Receives each record the table ends.
using IpFlowSink = void (*)(const IpfixFlow& flow, void* ctx);

class IpFlowTable {
public:
    // Room for flows entries; false when the memory cannot be had.
    bool Init(int flows, uint32_t idleMs, uint32_t activeMs, IpFlowSink sink, void* ctx);
    void End();

    // Counts a frame at nowMs (milliseconds since 1970). A FIN or RST ends
    // its flow with the frame; a new flow in a full table first ends the
    // one that started longest ago.
    void Count(const IpFlowFrame& fr, uint64_t nowMs);
    // Ends the flows idle or active too long at nowMs; with ingress other
    // than 0 only those of that ingressInterface (each device's flows may
    // run on a time of their own: a replay's recorded one).
    void Expire(uint64_t nowMs, uint32_t ingress = 0);
    // Ends every flow with reason why.
    void Flush(IpfixEndReason why);

    int Active() const { return used_; }
    int Room() const { return room_; }

private:
    struct Entry {
        IpfixFlow flow;
        uint32_t hash = 0;
        int next = -1;               // in its bucket, or in the free list
        int older = -1, newer = -1;  // the list by first frame
    };

    int Find(const IpfixFlow& key, uint32_t hash) const;
    void Emit(int i, IpfixEndReason why);  // to the sink, and back to the free list
    void Unlink(int i);                    // from the age list
    void Append(int i);                    // as the newest (at its first frame)

    std::unique_ptr<Entry[]> entries_;
    std::unique_ptr<int[]> buckets_;
    uint32_t mask_ = 0;
    int room_ = 0, used_ = 0;
    int free_ = -1;
    int oldest_ = -1, newest_ = -1;
    uint32_t idleMs_ = 15000, activeMs_ = 60000;
    IpFlowSink sink_ = nullptr;
    void* ctx_ = nullptr;
};
