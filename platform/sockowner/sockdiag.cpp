// The kernel's socket dump: sock_diag netlink requests and replies for TCP
// and UDP sockets of both families (linux/sock_diag.h, linux/inet_diag.h;
// netlink messages as RFC 3549 lays them out, in host order).
#include "platform/sockowner/sockdiag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

// Host-order fields of the reply, each read only where the bytes are there.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    bool has(size_t off, size_t len) const { return off <= n_ && len <= n_ - off; }
    uint16_t u16(size_t off) const { return Get<uint16_t>(off); }
    uint32_t u32(size_t off) const { return Get<uint32_t>(off); }
    uint8_t u8(size_t off) const { return has(off, 1) ? d_[off] : 0; }
    // Network order, as the socket's ports and addresses are.
    uint16_t be16(size_t off) const
    {
        return has(off, 2) ? static_cast<uint16_t>(d_[off] << 8 | d_[off + 1]) : 0;
    }
    uint64_t be(size_t off, int len) const
    {
        uint64_t v = 0;
        for (int i = 0; i < len && has(off + i, 1); ++i) v = v << 8 | d_[off + i];
        return v;
    }

private:
    template <typename T>
    T Get(size_t off) const
    {
        T v = 0;
        if (has(off, sizeof v)) std::memcpy(&v, d_ + off, sizeof v);
        return v;
    }
    const uint8_t* d_;
    size_t n_;
};

// 16 address bytes at off as the traffic counts hold them.
SoAddr AddrAt(const Reader& r, size_t off, uint8_t family)
{
    SoAddr a;
    if (family == AF_INET) {
        a.ver = 4;
        a.w[0] = r.be(off, 4);
        return a;
    }
    a.ver = 6;
    a.w[0] = r.be(off, 8);
    a.w[1] = r.be(off + 8, 8);
    if (a.w[0] == 0 && a.w[1] >> 32 == 0xFFFF) {  // ::ffff:a.b.c.d
        a.ver = 4;
        a.w[0] = a.w[1] & 0xFFFFFFFF;
        a.w[1] = 0;
    }
    return a;
}

}  // namespace

size_t SoDiagRequest(uint8_t* out, int family, uint8_t proto, uint32_t seq)
{
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } m{};
    static_assert(sizeof m <= kSoDiagRequestBytes);
    m.nlh.nlmsg_len = sizeof m;
    m.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    m.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    m.nlh.nlmsg_seq = seq;
    m.req.sdiag_family = static_cast<uint8_t>(family);
    m.req.sdiag_protocol = proto;
    // Every state but TIME-WAIT: a closing socket still has its user, one in
    // TIME-WAIT has neither inode nor user, and a host with many short
    // connections holds thousands of them.
    m.req.idiag_states = ~(1u << 6);
    std::memcpy(out, &m, sizeof m);
    return sizeof m;
}

SoDiagResult SoDiagParse(const uint8_t* data, size_t len, uint8_t proto, SoDiagSink sink, void* ctx,
                         int* err)
{
    *err = 0;
    const Reader r(data, len);
    size_t at = 0;
    while (at < len) {
        if (!r.has(at, sizeof(nlmsghdr))) return SODIAG_ERROR;
        const uint32_t mlen = r.u32(at + offsetof(nlmsghdr, nlmsg_len));
        const uint16_t type = r.u16(at + offsetof(nlmsghdr, nlmsg_type));
        if (mlen < sizeof(nlmsghdr) || !r.has(at, mlen)) return SODIAG_ERROR;
        const Reader m(data + at, mlen);
        const size_t body = NLMSG_HDRLEN;
        if (type == NLMSG_DONE) return SODIAG_DONE;
        if (type == NLMSG_ERROR) {
            if (!m.has(body, sizeof(int32_t))) return SODIAG_ERROR;
            const int32_t e = static_cast<int32_t>(m.u32(body));
            if (e == 0) return SODIAG_DONE;  // an acknowledgement
            // An errno value is small and negated; anything else is no errno at all.
            *err = e < 0 && e > -4096 ? -e : EPROTO;
            return SODIAG_ERROR;
        }
        if (type == SOCK_DIAG_BY_FAMILY) {
            if (!m.has(body, sizeof(inet_diag_msg))) return SODIAG_ERROR;
            const uint8_t family = m.u8(body + offsetof(inet_diag_msg, idiag_family));
            if (family == AF_INET || family == AF_INET6) {
                const size_t id = body + offsetof(inet_diag_msg, id);
                SoSocket s;
                s.proto = proto;
                s.state = m.u8(body + offsetof(inet_diag_msg, idiag_state));
                s.lport = m.be16(id + offsetof(inet_diag_sockid, idiag_sport));
                s.rport = m.be16(id + offsetof(inet_diag_sockid, idiag_dport));
                s.local = AddrAt(m, id + offsetof(inet_diag_sockid, idiag_src), family);
                s.remote = AddrAt(m, id + offsetof(inet_diag_sockid, idiag_dst), family);
                s.uid = m.u32(body + offsetof(inet_diag_msg, idiag_uid));
                s.inode = m.u32(body + offsetof(inet_diag_msg, idiag_inode));
                sink(ctx, s);
            }
        }
        at += NLMSG_ALIGN(mlen);
    }
    return SODIAG_MORE;
}
