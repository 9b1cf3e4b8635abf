// Frame layer: the media header description, the bounds-checked frame reader
// and the link walk that finds a frame's network header behind VLAN tags and
// an 802.2 SNAP header. Everything that reads frame bytes reads them here.
#pragma once

#include <cstdint>
#include <cstring>

// Media header description: offsets and lengths in a frame. Also written,
// word by word, into every dump file.
struct _HDRINFO {
    uint16_t DestOffset;
    uint16_t SrcOffset;
    uint16_t TypeOffset;
    uint16_t HeaderLength;
    uint16_t AddressLength;
    uint16_t TypeLength;
};

// The Ethernet description (0, 6, 12, 14, 6, 2) and the one in use (never
// NULL unless a caller sets it so).
extern _HDRINFO EthHdrInfo;
extern _HDRINFO* hdrinfo;
// The six words of a description in their file order.
constexpr int DPU_HDRWORDS = 6;
void DpuHdrWords(const _HDRINFO& h, uint16_t out[DPU_HDRWORDS]);

// Read-only view of captured bytes. A read of bytes that are not there yields
// 0 (or NULL); has() tells the two apart.
class DpuFrame {
public:
    DpuFrame() = default;
    DpuFrame(const uint8_t* data, int length) : data_(data), len_(length > 0 && data ? length : 0)
    {
    }

    int size() const { return len_; }
    bool has(int off, int n) const { return off >= 0 && n >= 0 && off <= len_ && n <= len_ - off; }

    uint8_t u8(int off) const { return has(off, 1) ? data_[off] : 0; }
    uint16_t be16(int off) const { return has(off, 2) ? Load16(off) : 0; }
    uint16_t le16(int off) const
    {
        return has(off, 2) ? uint16_t(data_[off + 1] << 8 | data_[off]) : 0;
    }
    uint32_t be32(int off) const { return has(off, 4) ? Load32(off) : 0; }
    // A 48-bit field (a hardware address) as a number.
    uint64_t be48(int off) const
    {
        return has(off, 6) ? uint64_t(Load32(off)) << 16 | Load16(off + 4) : 0;
    }
    uint64_t be64(int off) const { return has(off, 8) ? Load64(off) : 0; }
    // The n bytes at off, or NULL when they are not all there.
    const uint8_t* bytes(int off, int n) const { return has(off, n) ? data_ + off : nullptr; }
    // The bytes from off to the end (an empty view when off is beyond it).
    DpuFrame from(int off) const
    {
        if (off < 0 || off >= len_) return DpuFrame(data_, 0);
        return DpuFrame(data_ + off, len_ - off);
    }
    // At most n bytes from off: an inner header read within its outer one's
    // length, never past the captured bytes.
    DpuFrame slice(int off, int n) const
    {
        const DpuFrame rest = from(off);
        return DpuFrame(rest.data_, n < rest.len_ ? n : rest.len_);
    }

private:
    // Big-endian fields whose bytes are there, each read in one load.
    uint16_t Load16(int off) const
    {
        uint16_t v;
        std::memcpy(&v, data_ + off, 2);
        return __builtin_bswap16(v);
    }
    uint32_t Load32(int off) const
    {
        uint32_t v;
        std::memcpy(&v, data_ + off, 4);
        return __builtin_bswap32(v);
    }
    uint64_t Load64(int off) const
    {
        uint64_t v;
        std::memcpy(&v, data_ + off, 8);
        return __builtin_bswap64(v);
    }

    const uint8_t* data_ = nullptr;
    int len_ = 0;
};

// The VLAN tags a walk steps over at most; a frame with more keeps the rest
// as its type and network header (shown as an unknown type).
constexpr int DPU_MAXTAGS = 4;
constexpr uint16_t DPU_TPID_8021Q = 0x8100;
constexpr uint16_t DPU_TPID_8021AD = 0x88A8;
// The service tag's type before 802.1ad gave it 88A8h, still sent by older
// switches in front of an 802.1Q tag.
constexpr uint16_t DPU_TPID_QINQ = 0x9100;
// Type values below this are 802.3 lengths, not EtherTypes.
constexpr uint16_t DPU_MINETHERTYPE = 0x0600;

// One VLAN tag as it stands in the frame.
struct DpuTag {
    uint16_t tpid;  // 0x8100 (802.1Q), 0x88A8 (802.1ad service tag) or 0x9100 (QinQ)
    uint16_t tci;   // priority (3 bits), DEI (1 bit), VLAN id (12 bits)
    int priority() const { return tci >> 13; }
    int dei() const { return tci >> 12 & 1; }
    int vlan() const { return tci & 0x0FFF; }
};

// Where a frame's network header starts and what it is.
struct DpuLink {
    int tags = 0;             // VLAN tags stepped over, outermost first
    DpuTag tag[DPU_MAXTAGS];  // (tpid, tci) of each
    int typeOffset = 0;       // the type (or 802.3 length) field that decided
    // The EtherType of the network header: the (inner) type field, or for
    // 802.3 the SNAP header's; an 802.3 frame without SNAP keeps its length
    // (below DPU_MINETHERTYPE). 0 when the frame ends before it.
    uint16_t type = 0;
    // 802.3: offset of what follows the length (the 802.2 LLC header, or
    // Novell's raw IPX datagram); -1 for an EtherType frame.
    int llc = -1;
    bool snap = false;  // 802.3 with SNAP: type is the SNAP EtherType
    int net = 0;        // offset of the network header
};

// Walks the media header of f as h describes it: VLAN tags (802.1Q, 802.1ad
// and the older QinQ 9100h, in any order) are stepped over, and an 802.3 frame whose LLC
// header is SNAP (AA AA 03) with an EtherType organisation code gives the
// SNAP header's EtherType and the header after it. A cut frame gives what it holds.
DpuLink DpuLinkWalk(const DpuFrame& f, const _HDRINFO& h);
// The same; an untagged EtherType frame, the common case, without a call.
inline DpuLink DpuLinkOf(const DpuFrame& f, const _HDRINFO& h)
{
    const uint16_t type = f.be16(h.TypeOffset);
    if (type < DPU_MINETHERTYPE || type == DPU_TPID_8021Q || type == DPU_TPID_8021AD ||
        type == DPU_TPID_QINQ)
        return DpuLinkWalk(f, h);
    DpuLink l{};
    l.typeOffset = h.TypeOffset;
    l.type = type;
    l.net = h.HeaderLength;
    return l;
}
DpuLink DpuLinkOf(const DpuFrame& f);  // with the description in use
