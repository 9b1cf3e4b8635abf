// Frame layer: the media header description in use and the link walk over
// VLAN tags (IEEE 802.1Q, 802.1ad, QinQ 9100h) and 802.2 LLC/SNAP (RFC 1042).
#include "NPD/DPU/dpuframe.h"

_HDRINFO EthHdrInfo = {0, 6, 12, 14, 6, 2};
_HDRINFO* hdrinfo = &EthHdrInfo;

void DpuHdrWords(const _HDRINFO& h, uint16_t out[DPU_HDRWORDS])
{
    const uint16_t words[DPU_HDRWORDS] = {h.DestOffset,   h.SrcOffset,     h.TypeOffset,
                                          h.HeaderLength, h.AddressLength, h.TypeLength};
    for (int k = 0; k < DPU_HDRWORDS; k++) out[k] = words[k];
}

namespace {

constexpr int kTagLength = 4;
constexpr int kSnapLength = 8;  // DSAP, SSAP, control, OUI (3), EtherType
constexpr uint8_t kSnapSap = 0xAA;
constexpr uint8_t kUiControl = 0x03;

bool IsTag(uint16_t type)
{
    return type == DPU_TPID_8021Q || type == DPU_TPID_8021AD || type == DPU_TPID_QINQ;
}

// The organisation codes under which a SNAP protocol id is an EtherType:
// RFC 1042's 00-00-00 and 802.1H's 00-00-F8. Other codes carry ids of their
// own, which are no EtherTypes.
bool IsEtherTypeOui(const DpuFrame& f, int at)
{
    return f.u8(at) == 0 && f.u8(at + 1) == 0 && (f.u8(at + 2) == 0 || f.u8(at + 2) == 0xF8);
}

}  // namespace

DpuLink DpuLinkWalk(const DpuFrame& f, const _HDRINFO& h)
{
    DpuLink l{};
    int at = h.TypeOffset;
    // What follows the type field in the media header (nothing for Ethernet).
    const int tail = h.HeaderLength - h.TypeOffset;
    while (l.tags < DPU_MAXTAGS && f.has(at, kTagLength) && IsTag(f.be16(at))) {
        l.tag[l.tags++] = DpuTag{f.be16(at), f.be16(at + 2)};
        at += kTagLength;
    }
    l.typeOffset = at;
    l.type = f.be16(at);
    l.net = at + tail;
    if (f.has(at, 2) && l.type < DPU_MINETHERTYPE) {
        l.llc = l.net;
        if (f.has(l.net, kSnapLength) && f.u8(l.net) == kSnapSap && f.u8(l.net + 1) == kSnapSap &&
            f.u8(l.net + 2) == kUiControl && IsEtherTypeOui(f, l.net + 3)) {
            l.snap = true;
            l.typeOffset = l.net + 6;
            l.type = f.be16(l.typeOffset);
            l.net += kSnapLength;
        }
    }
    return l;
}

DpuLink DpuLinkOf(const DpuFrame& f)
{
    return DpuLinkOf(f, hdrinfo ? *hdrinfo : EthHdrInfo);
}
