// Display filter expressions through libpcap: pcap_compile on a handle made
// for the file's link type, pcap_offline_filter on every frame. The viewer's
// other files do not call libpcap.
#include "apps/fileview/fvexpr.h"

#include <linux/filter.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <string>

namespace {

// As much of a frame as any capture file holds (libpcap's largest snapshot
// length), so that no expression is compiled for shorter frames than it sees.
constexpr int kSnapLen = 262144;

bpf_program Program{};
bool On = false;
std::string Text;

// pcap_compile's program for text, or false with libpcap's message. A
// program longer than BPF_MAXINSNS is refused as the kernel would refuse it
// as a capture filter, so that an expression means the same in both places.
bool Compile(const char* text, int linktype, bpf_program* prog, char* err, size_t errlen)
{
    pcap_t* dead = pcap_open_dead(linktype, kSnapLen);
    if (!dead) {
        std::snprintf(err, errlen, "can't make a filter handle for link type %d", linktype);
        return false;
    }
    const bool ok = pcap_compile(dead, prog, text, 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (!ok) std::snprintf(err, errlen, "%s", pcap_geterr(dead));
    pcap_close(dead);
    if (ok && prog->bf_len > BPF_MAXINSNS) {
        std::snprintf(err, errlen, "expression too complex: %u filter instructions, at most %d",
                      prog->bf_len, BPF_MAXINSNS);
        pcap_freecode(prog);
        return false;
    }
    return ok;
}

}  // namespace

bool FvExprSet(const char* text, int linktype, char* err, size_t errlen)
{
    if (!text || !*text) {
        FvExprClear();
        return true;
    }
    bpf_program prog{};
    if (!Compile(text, linktype, &prog, err, errlen)) return false;
    FvExprClear();
    Program = prog;
    On = true;
    Text = text;
    return true;
}

bool FvExprCheck(const char* text, int linktype, char* err, size_t errlen)
{
    if (!text || !*text) return true;
    bpf_program prog{};
    if (!Compile(text, linktype, &prog, err, errlen)) return false;
    pcap_freecode(&prog);
    return true;
}

void FvExprClear()
{
    if (On) pcap_freecode(&Program);
    Program = bpf_program{};
    On = false;
    Text.clear();
}

bool FvExprOn()
{
    return On;
}

const char* FvExprText()
{
    return Text.c_str();
}

bool FvExprPasses(const uint8_t* data, uint32_t caplen, uint32_t wirelen)
{
    if (!On) return true;
    pcap_pkthdr h{};
    h.caplen = caplen;
    h.len = wirelen;
    return pcap_offline_filter(&Program, &h, data) != 0;
}
