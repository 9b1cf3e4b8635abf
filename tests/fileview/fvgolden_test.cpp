// Golden tests: the real traffic and crafted frames of the fixtures, turned
// into dump files and shown by the viewer through key scripts. The screens
// are compared with the kept golden text, and every decoded field with
// tshark's decode of the same frame.
//
// After a deliberate change of the output: tests/fileview/regen_golden.sh,
// then look at the diff of tests/fileview/fixtures/golden/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/DPU/dpuini.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"
#include "apps/fileview/fvlist.h"
#include "tests/fileview/fv_support.h"

namespace {

// The fixtures: a pcap file and tshark's fields for each of its frames.
struct Fixture {
    const char* name;
};
constexpr Fixture kFixtures[] = {{"live"}, {"crafted"}, {"encap"}};

using Fields = std::map<std::string, std::string>;

// Reads tshark's table of tab-separated values, whose first line gives the field names. Row i
// belongs to frame i of the pcap file. A file that cannot be opened gives no rows, which the
// callers notice by comparing the number of rows with the number of frames.
std::vector<Fields> ReadTshark(const std::string& path)
{
    std::vector<Fields> rows;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> head;
    auto split = [](const std::string& l) {
        std::vector<std::string> out;
        std::stringstream ss(l);
        std::string cell;
        while (std::getline(ss, cell, '\t')) out.push_back(cell);
        // getline yields nothing after a final tab, so an empty last cell is added by hand: "a",
        // tab splits into "a" and "".
        if (!l.empty() && l.back() == '\t') out.push_back("");
        return out;
    };
    if (std::getline(in, line)) head = split(line);
    while (std::getline(in, line)) {
        Fields f;
        auto cells = split(line);
        // Empty cells are left out of the map, so that the presence of a key means that tshark
        // found the field in this frame; the has() tests in Expected rest on this. Cells beyond
        // the heading are ignored.
        for (size_t i = 0; i < cells.size() && i < head.size(); i++)
            if (!cells[i].empty()) f[head[i]] = cells[i];
        // A row is kept even if none of its cells is filled, since dropping it would shift the
        // later rows against their frames.
        rows.push_back(f);
    }
    return rows;
}

// Formats one value; fmt may hold a single conversion, and it must be one for an unsigned long.
// Texts with several values are therefore joined from several calls. A result of more than 63
// characters would be cut by snprintf.
std::string Format(const char* fmt, unsigned long v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Base 0 lets the text choose: "0x0800" is read as hexadecimal, "17" as decimal, and a leading 0
// alone means octal. Reading stops at the first character that does not fit, and a text without a
// number gives 0.
unsigned long Num(const std::string& s)
{
    return std::strtoul(s.c_str(), nullptr, 0);
}

// The lowest n bits of v, the highest of them first: Bits(2, 3) gives "010". Higher bits are
// dropped without notice, so n must be the width of the field.
std::string Bits(unsigned long v, int n)
{
    std::string out;
    for (int k = n - 1; k >= 0; k--) out += (v >> k & 1) ? '1' : '0';
    return out;
}

// "aa:bb:cc:dd:ee:ff" as the viewer shows an address in mode 1: its name
// from the definition file, or its hex digits and "h".
std::string Address(const std::string& mac)
{
    // One pass builds both forms: the six bytes for the lookup and the digits for the case that no
    // name is found. The text needs two digits and a separator for each byte, as the pairs are
    // taken from the positions 0, 3, 6 and so on to 15.
    uint8_t key[6] = {};
    std::string hex;
    for (int k = 0; k < 6; k++) {
        key[k] = uint8_t(std::strtoul(mac.substr(3 * k, 2).c_str(), nullptr, 16));
        hex += mac.substr(3 * k, 2);
    }
    const _DPUDEF* def = DpuIniFindDef(DpuIniFindId("HDRADDR"), key);
    return def ? std::string(def->Description) : hex + "h";
}

// The texts the detail screen must hold for tshark's fields of one frame,
// whose bytes are raw.
std::vector<std::string> Expected(const Fields& f, const std::vector<uint8_t>& raw)
{
    // Each entry is later searched for on its own in the decoded text, so the order of the entries
    // does not matter. Pieces that must stand side by side in the view, with their exact padding,
    // are joined into one entry; separate entries leave open what stands between them.
    std::vector<std::string> want;
    auto has = [&](const char* k) { return f.count(k) != 0; };
    // Fields of the newer fixtures hold every occurrence, separated by
    // commas: the first is the outer header's.
    auto all = [&](const char* k) {
        // A field that is missing gives an empty list, and a single value a list of one. The
        // callers use the size to tell whether a frame has an inner header, and index 1 to reach
        // it.
        std::vector<std::string> v;
        std::stringstream ss(has(k) ? f.at(k) : "");
        for (std::string x; std::getline(ss, x, ',');) v.push_back(x);
        return v;
    };
    // The first occurrence; at(0) throws when the field is missing. A field that not each row has
    // must therefore be tested with has() first, or the test ends with an exception instead of a
    // readable difference.
    auto at = [&](const char* k) { return all(k).at(0); };
    // The two addresses and the frame length are asked for without a has() test, so each row of a
    // fixture's table must hold them. The blank at the end makes sure that the second address ends
    // there.
    want.push_back("Frame: " + Address(at("eth.src")) + " " + Address(at("eth.dst")) + " ");
    want.push_back(Format(" %4lu", Num(at("frame.len"))));
    if (has("ip.hdr_len") && at("ip.version") == "4") {
        // tshark gives a total length of 0 (segmentation offload) as the
        // length it stands for, the bytes to the frame's end; the viewer
        // shows the 0, and reads as far: the size label of its data part
        // (past an ICMP header's 4 bytes) is what is left of tshark's length.
        const DpuFrame frame(raw.data(), int(raw.size()));
        // The total length stands at byte 2 of the IPv4 header. It is read from the raw bytes
        // because tshark's ip.len does not reveal that the field was 0.
        const bool tso = frame.be16(DpuLinkOf(frame).net + 2) == 0;
        const std::string len =
            tso ? ", Len=    0 (TSO)" : Format(", Len= %4lu", Num(at("ip.len")));
        // With a length of 84 from tshark and a header of 20 bytes, the data label expected for
        // ICMP is 84 - 20 - 4 = 60, shown as "(60)".
        if (tso && Num(at("ip.proto")) == 1)
            want.push_back(Format("(%lu)", Num(at("ip.len")) - Num(at("ip.hdr_len")) - 4));
        // tshark gives the header length in bytes and the view shows it in units of 4 bytes: 20
        // becomes IHL 5. The type of service is written out as eight binary digits.
        want.push_back(Format("Ver= %2lu , ", Num(at("ip.version"))) +
                       Format("IHL=  %2lu , ", Num(at("ip.hdr_len")) / 4) +
                       "ToS=" + Bits(Num(at("ip.dsfield")), 8) + "b" + len);
        want.push_back(Format("Id=%04lxh", Num(at("ip.id"))));
        want.push_back("Flags=  " + Bits(Num(at("ip.flags")), 3) + "b" +
                       Format(", Offs=%4lu", Num(at("ip.frag_offset"))));
        want.push_back(Format("TtL=%3lu , ", Num(at("ip.ttl"))) +
                       Format("Prot=%3lu , ", Num(at("ip.proto"))) +
                       Format("HChksum=%04lxh", Num(at("ip.checksum"))));
        want.push_back("IPSrc=" + at("ip.src") + ", IPDest=" + at("ip.dst"));
    }
    // The upper layer of the outer datagram, and whether this one carries
    // its header (IPv4 or IPv6 first fragment).
    const bool v4 = has("ip.hdr_len") && at("ip.version") == "4";
    const bool v6 = has("ipv6.version");
    unsigned long proto = v4 ? Num(at("ip.proto")) : 0;
    bool first = v4 && Num(at("ip.frag_offset")) == 0;
    // For IPv6 the upper protocol is derived from the fields tshark found, since the next header
    // field of the fixed header may name an extension header instead. For IPv4 the protocol field
    // answers directly.
    if (v6) {
        // A fragment with an offset other than 0 starts in the middle of the upper layer's data,
        // so no ports or types are expected from it. A frame without a fragment header counts as a
        // first one.
        first = !has("ipv6.fraghdr.offset") || Num(at("ipv6.fraghdr.offset")) == 0;
        // The order of the tests matters, because a row also holds the fields of inner headers.
        // GRE comes first, as the ICMPv6 fields of a tunnel's row belong to the datagram inside
        // it. ICMPv6 comes before TCP and UDP, as an error message quotes a datagram whose ports
        // are in the row too. 0 means that none of these was found, and the checks of the upper
        // layer below are then passed over.
        proto = has("gre.proto")     ? 47
                : has("icmpv6.type") ? 58
                : has("tcp.srcport") ? 6
                : has("udp.srcport") ? 17
                                     : 0;
    }
    if (v4 || v6) {
        if (first && proto == 1) {
            // The text stops at the opening parenthesis: the viewer's name for the type follows
            // there, and tshark's fields have nothing to compare it with. The port and opcode
            // texts further down end in the same way.
            want.push_back(Format("Type     =  %3lu (", Num(at("icmp.type"))));
            want.push_back(Format("Code   = %4lu", Num(at("icmp.code"))));
            want.push_back(Format("Chksum = %04lxh", Num(at("icmp.checksum"))));
        }
        if (first && proto == 6) {
            want.push_back(Format(" Src Port=%6lu (", Num(at("tcp.srcport"))));
            want.push_back(Format(" Dest Port=%6lu (", Num(at("tcp.dstport"))));
        }
        // tshark gives only the ports of a header its datagram cuts short.
        if (first && proto == 6 && has("tcp.hdr_len")) {
            // The raw sequence numbers are compared, since tshark's plain ones count from the
            // start of the connection. The data offset is expected in bytes, just as tcp.hdr_len
            // gives it, unlike the IHL above, which is divided by 4.
            want.push_back(Format(" Seq=%10lu", Num(at("tcp.seq_raw"))) +
                           Format(" Ack=%10lu", Num(at("tcp.ack_raw"))) +
                           Format(" DataOff=%3lu", Num(at("tcp.hdr_len"))) +
                           Format(" Window=%5lu", Num(at("tcp.window_size_value"))));
            // The flags are taken from the low six bits, URG at bit 5 down to FIN at bit 0. A
            // value of 0x12 is binary 010010 and so gives ACK=1 and SYN=1, with the other four 0.
            const unsigned long fl = Num(at("tcp.flags"));
            char flags[80];
            std::snprintf(flags, sizeof flags, " URG=%lu ACK=%lu PSH=%lu RST=%lu SYN=%lu FIN=%lu",
                          fl >> 5 & 1, fl >> 4 & 1, fl >> 3 & 1, fl >> 2 & 1, fl >> 1 & 1, fl & 1);
            want.push_back(flags + Format(" UP=%9lu", Num(at("tcp.urgent_pointer"))));
            if (has("tcp.options.mss_val"))
                want.push_back(Format(" MSS=%9lu", Num(at("tcp.options.mss_val"))));
        }
        if (first && proto == 17) {
            want.push_back(Format(" Src Port=%6lu (", Num(at("udp.srcport"))));
            want.push_back(Format(" Dest Port=%6lu (", Num(at("udp.dstport"))));
            want.push_back(Format(" Length = %4lu, ", Num(at("udp.length"))) +
                           Format("Chksum = %04lxh", Num(at("udp.checksum"))));
        }
    }
    if (v6) {
        want.push_back(Format("Ver= %2lu , TC=", Num(at("ipv6.version"))) +
                       Bits(Num(at("ipv6.tclass")), 8) + "b" +
                       Format(", Flow=%05lxh", Num(at("ipv6.flow"))) +
                       Format(", PLen= %4lu", Num(at("ipv6.plen"))));
        want.push_back(Format("Next=%3lu , ", Num(at("ipv6.nxt"))) +
                       Format("HopLim=%3lu", Num(at("ipv6.hlim"))));
        want.push_back("Src = " + at("ipv6.src"));
        want.push_back("Dest= " + at("ipv6.dst"));
        // Each extension header is expected when tshark reports it, with its length in bytes. at()
        // takes the first occurrence, so a second header of the same kind in one frame is not
        // checked here.
        if (has("ipv6.hopopts.len_oct"))
            want.push_back(Format(" HbH(%lu)", Num(at("ipv6.hopopts.len_oct"))));
        if (has("ipv6.dstopts.len_oct"))
            want.push_back(Format(" Dst(%lu)", Num(at("ipv6.dstopts.len_oct"))));
        if (has("ipv6.routing.type"))
            want.push_back(Format(" Rt(%lu, ", Num(at("ipv6.routing.len_oct"))) +
                           Format("Type=%lu, ", Num(at("ipv6.routing.type"))) +
                           Format("Left=%lu)", Num(at("ipv6.routing.segleft"))));
        // The fragment header's fields are expected for later fragments as well, not just the
        // first: the header itself is in each fragment, while the upper layer's header is not.
        if (has("ipv6.fraghdr.offset"))
            want.push_back(Format(" Frag(Offs=%4lu, ", Num(at("ipv6.fraghdr.offset"))) +
                           Format("M=%lu, ", Num(at("ipv6.fraghdr.more"))) +
                           Format("Id=%08lxh)", Num(at("ipv6.fraghdr.ident"))));
        if (proto == 58) {
            const unsigned long type = Num(at("icmpv6.type"));
            want.push_back(Format("Type     =  %3lu (", type));
            want.push_back(Format("Code   = %4lu", Num(at("icmpv6.code"))));
            want.push_back(Format("Chksum = %04lxh", Num(at("icmpv6.checksum"))));
            if (has("icmpv6.echo.identifier"))
                want.push_back(Format(", Id=%5lu, ", Num(at("icmpv6.echo.identifier"))) +
                               Format("Seq=%5lu", Num(at("icmpv6.echo.sequence_number"))));
            if (has("icmpv6.nd.ns.target_address"))
                want.push_back(", Target=" + at("icmpv6.nd.ns.target_address"));
            if (has("icmpv6.nd.na.target_address")) {
                want.push_back(", Target=" + at("icmpv6.nd.na.target_address"));
                want.push_back(Format(", Router=%lu, ", Num(at("icmpv6.nd.na.flag.r"))) +
                               Format("Solicited=%lu, ", Num(at("icmpv6.nd.na.flag.s"))) +
                               Format("Override=%lu", Num(at("icmpv6.nd.na.flag.o"))));
            }
        }
    }
    // The datagram an ICMP error quotes, a tunnel carries: the second IP
    // header of the frame, its protocol, and the ports or ICMP type of its
    // upper layer, which are the frame's first (the outer layer has none).
    auto inner = [&](bool v6) {
        // The parameter hides the frame's own v6: here it tells the family of the inner header.
        // The occurrences of ip.src and ipv6.src are counted apart, so index 1 is the inner header
        // only if the outer one is of the same family.
        const auto src = all(v6 ? "ipv6.src" : "ip.src"), dst = all(v6 ? "ipv6.dst" : "ip.dst");
        // Fewer than two addresses mean that tshark saw no inner header of this family, for
        // instance because the quoted datagram is cut too early. Nothing is then expected of it.
        if (src.size() < 2) return;
        if (v6) {
            want.push_back("Inner: Src = " + src[1]);
            want.push_back("       Dest= " + dst[1]);
        } else {
            want.push_back("Inner: IPSrc=" + src[1] + ", IPDest=" + dst[1]);
            want.push_back(Format("       Prot=%3lu", Num(all("ip.proto").at(1))));
        }
        for (const char* t : {"udp", "tcp"}) {
            const std::string sp = std::string(t) + ".srcport", dp = std::string(t) + ".dstport";
            // VXLAN itself runs over UDP, so the first ports in its row are those of the outer
            // header, which are checked above. Taking them here would demand them of the inner
            // datagram.
            if (has(sp.c_str()) && !has("vxlan.vni"))
                want.push_back(Format(", Src Port=%5lu", Num(at(sp.c_str()))) +
                               Format(", Dest Port=%5lu", Num(at(dp.c_str()))));
        }
        // If the frame's own upper layer is ICMP, the first icmp.type in the row is that of the
        // outer message and says nothing about the quoted one, so type and code are left out in
        // that case.
        if (!v6 && has("icmp.type") && Num(all("ip.proto").at(1)) == 1 && !(v4 && proto == 1))
            want.push_back(Format(", Type=%3lu", Num(at("icmp.type"))) +
                           Format(", Code=%3lu", Num(at("icmp.code"))));
    };
    // Without an ICMP header the type is set to 0, which is not among the types tested below.
    // Those are the messages that quote the datagram they are about; an echo quotes none.
    const unsigned long icmpType = has("icmp.type") ? Num(at("icmp.type")) : 0;
    if (v4 && proto == 1 &&
        (icmpType == 3 || icmpType == 4 || icmpType == 5 || icmpType == 11 || icmpType == 12))
        inner(false);
    if (has("icmp.redir_gw")) want.push_back(", Gateway=" + at("icmp.redir_gw"));
    if (has("icmp.pointer")) want.push_back(Format(", Pointer=%3lu", Num(at("icmp.pointer"))));
    if (has("icmp.mtu")) want.push_back(Format(", MTU=%5lu", Num(at("icmp.mtu"))));
    // The ICMPv6 error messages have the types 1 to 4 and quote a datagram; echo and neighbour
    // discovery have types of 128 and more.
    if (v6 && has("icmpv6.type") && Num(at("icmpv6.type")) <= 4) inner(true);
    if (has("icmpv6.mtu")) want.push_back(Format(", MTU=%5lu", Num(at("icmpv6.mtu"))));
    if (has("igmp.type")) {
        const unsigned long type = Num(at("igmp.type"));
        want.push_back(Format("Type     =  %02lxh (", type));
        want.push_back(Format("Chksum = %04lxh", Num(at("igmp.checksum"))));
        // The response time is in tenths of a second and is split into whole seconds and one
        // decimal: 25 gives "2.5 s" and 100 gives "10.0 s".
        if (type == 0x11)
            want.push_back(Format(", MaxResp=%lu.", Num(at("igmp.max_resp")) / 10) +
                           Format("%lu s", Num(at("igmp.max_resp")) % 10));
        // A version 3 report (type 22h) has no group of its own; its groups stand in the records
        // and are checked with them below.
        if (type != 0x22) want.push_back(", Group=" + at("igmp.maddr"));
        if (has("igmp.qrv"))
            want.push_back(Format("S=%lu, ", Num(at("igmp.s"))) +
                           Format("QRV=%lu, ", Num(at("igmp.qrv"))) +
                           Format("QQIC=%3lu, ", Num(at("igmp.qqic"))) +
                           Format("Sources=%3lu", Num(at("igmp.num_src"))));
        if (has("igmp.num_grp_recs")) {
            want.push_back(Format(", Records=%3lu", Num(at("igmp.num_grp_recs"))));
            const auto rt = all("igmp.record_type"), ns = all("igmp.num_src"),
                       g = all("igmp.maddr");
            // The three lists run in parallel, entry k of each belonging to record k. A list of
            // source counts or groups shorter than the list of types makes at() throw rather than
            // pair the wrong values.
            for (size_t k = 0; k < rt.size(); k++) {
                want.push_back(Format(" Record: %lu (", Num(rt[k])));
                want.push_back(Format(", Sources=%3lu", Num(ns.at(k))) + ", Group=" + g.at(k));
            }
        }
        // The sources of all records come as one list, so each address is looked for by itself,
        // and which record it stands under is not checked here.
        for (const std::string& a : all("igmp.saddr")) want.push_back(" " + a);
    }
    if (has("gre.flags_and_version")) {
        want.push_back(Format("Flags=%04lxh", Num(at("gre.flags_and_version"))));
        want.push_back(Format("Prot=%04lxh", Num(at("gre.proto"))));
        // Checksum, key and sequence number are optional in a GRE header, hence a test for each of
        // them.
        if (has("gre.checksum")) want.push_back(Format("Chksum=%04lxh", Num(at("gre.checksum"))));
        if (has("gre.key")) want.push_back(Format("Key=%08lxh", Num(at("gre.key"))));
        if (has("gre.sequence_number"))
            want.push_back(Format("Seq=%10lu", Num(at("gre.sequence_number"))));
    }
    if (has("vxlan.vni"))
        want.push_back(Format("Flags=%02lxh", Num(at("vxlan.flags")) >> 8) +
                       Format(" (I=%lu)", Num(at("vxlan.flags")) >> 11 & 1) +
                       Format(", VNI=%8lu", Num(at("vxlan.vni"))));
    // A tunnel's Ethernet frame and the datagram in it.
    if (has("gre.flags_and_version") || has("vxlan.vni")) {
        const auto src = all("eth.src"), dst = all("eth.dst"), type = all("eth.type");
        // A second Ethernet address exists when the tunnel carries a whole Ethernet frame. GRE can
        // also carry an IP datagram directly, and then just the inner datagram is expected.
        if (src.size() > 1)
            want.push_back("Inner: " + src[1] + " > " + dst[1] +
                           Format(", Type=%04lxh", Num(type.at(1))));
        inner(all("ipv6.src").size() > 1);
        // inner() adds the type and code of an ICMPv4 message but not of an ICMPv6 one, so they
        // are added here. In a tunnel the outer layer has no ICMPv6 header, and the first
        // icmpv6.type is the inner one.
        if (all("ipv6.src").size() > 1 && has("icmpv6.type"))
            want.push_back(Format(", Type=%3lu", Num(at("icmpv6.type"))) +
                           Format(", Code=%3lu", Num(at("icmpv6.code"))));
    }
    // VLAN tags: tshark names an 802.1ad tag apart from the 802.1Q ones, and
    // the viewer the QinQ tag 9100h: the type field before the tag says which.
    auto tags = [&](const char* kind, const char* prefix) {
        const std::string pri = std::string(prefix) + ".priority",
                          dei = std::string(prefix) + ".dei", id = std::string(prefix) + ".id";
        const auto p = all(pri.c_str()), d = all(dei.c_str()), i = all(id.c_str());
        // Entry k becomes the type field that stands before tag k: first the Ethernet header's,
        // then the one that ends each tag. With an eth.type of 0x9100 and the vlan.etype values
        // 0x8100 and 0x0800, tag 0 is preceded by 0x9100 and tag 1 by 0x8100, so the first is
        // expected as QinQ and the second as 802.1Q.
        std::vector<std::string> tpids = {has("eth.type") ? at("eth.type") : ""};
        for (const std::string& t : all("vlan.etype")) tpids.push_back(t);
        for (size_t k = 0; k < i.size(); k++) {
            // If 802.1ad tags are present, tshark lists the two kinds apart and k no longer counts
            // from the start of the frame, so the type found at k could belong to another tag. The
            // test for them comes first and keeps at(k) from being used.
            const bool qinq = !has("ieee8021ad.id") && Num(tpids.at(k)) == 0x9100;
            want.push_back(std::string(qinq ? "QinQ" : kind) + Format(" Pri=%lu ", Num(p.at(k))) +
                           Format("DEI=%lu ", Num(d.at(k))) + Format("Id=%4lu", Num(i.at(k))));
        }
    };
    tags("802.1ad", "ieee8021ad");
    tags("802.1Q", "vlan");
    if (has("llc.type"))
        want.push_back(Format("SNAP: OUI=%06lxh ", Num(at("llc.oui"))) +
                       Format("Type=%04lxh", Num(at("llc.type"))));
    // (The ARP of a tunnel's frame is only summed up.)
    if (has("arp.opcode") && !has("vxlan.vni") && !has("gre.proto")) {
        want.push_back(Format("Hardware Address Space: %04lxh, ", Num(at("arp.hw.type"))) +
                       Format("Length: %02lxh", Num(at("arp.hw.size"))));
        want.push_back(Format("Protocol Address Space: %04lxh, ", Num(at("arp.proto.type"))) +
                       Format("Length: %02lxh", Num(at("arp.proto.size"))));
        want.push_back(Format("Opcode = %04lxh  (", Num(at("arp.opcode"))));
        // The ARP lines are expected to show the bare digits, not a name from the definitions, so
        // Address is not used here.
        auto hw = [](std::string mac) {
            std::string hex;
            for (char c : mac)
                if (c != ':') hex += c;
            return hex + "h";
        };
        want.push_back("Source:  Hardware: " + hw(at("arp.src.hw_mac")) +
                       ", Protocol: " + at("arp.src.proto_ipv4"));
        want.push_back("Dest:    Hardware: " + hw(at("arp.dst.hw_mac")) +
                       ", Protocol: " + at("arp.dst.proto_ipv4"));
    }
    if (has("ipx.checksum")) {
        want.push_back(Format("Chksum=%04lxh", Num(at("ipx.checksum"))) +
                       Format(", Len =%4lu", Num(at("ipx.len"))));
        want.push_back(Format("TrCtr =  %02lxh", Num(at("ipx.hops"))) +
                       Format(", Type= %02lxh (", Num(at("ipx.packet_type"))));
        want.push_back(Format("Dest:   Netw=%08lx", Num(at("ipx.dst.net"))) +
                       ", Node=" + Address(at("ipx.dst.node")) +
                       Format(", Sock=%04lx", Num(at("ipx.dst.socket"))));
        want.push_back(Format("Source: Netw=%08lx", Num(at("ipx.src.net"))) +
                       ", Node=" + Address(at("ipx.src.node")) +
                       Format(", Sock=%04lx", Num(at("ipx.src.socket"))));
    }
    return want;
}

// Writes the frames as a dump file with a fixed capture date, so that the
// list screens do not change from run to run.
void WriteFixedDump(const std::string& path, const std::vector<PcapFrame>& frames)
{
    std::ofstream out(path, std::ios::binary);
    uint8_t head[DPU_HEADERSIZE];
    const uint16_t words[6] = {0, 6, 12, 14, 6, 2};
    DpuDumpHeaderImage(head, "11/11/91 12:00:00", words);
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    for (const PcapFrame& f : frames) {
        // The record describes the frame for the frame head and borrows its bytes: pData points
        // into f.data, which is not copied. The cast is needed because the field is not a pointer
        // to const.
        _DPBUF rec{};
        rec.Time = f.usec;
        // The length field has 16 bits, so a fixture's frame may have at most 65535 bytes; a
        // longer one would get a head that disagrees with the bytes written after it.
        rec.Length = uint16_t(f.data.size());
        rec.pData = const_cast<uint8_t*>(f.data.data());
        uint8_t fhead[DPU_FRAMEEXTRA];
        DpuDumpFrameHead(fhead, &rec);
        out.write(reinterpret_cast<const char*>(fhead), sizeof fhead);
        out.write(reinterpret_cast<const char*>(f.data.data()), long(f.data.size()));
    }
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" by "aa" in "a" gives "aa" and ends. from must not be empty,
    // as it would then be found at each position without end.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The viewer's screens for one fixture: the list, then each frame's detail
// view reached from the list with Down and Enter.
std::string Render(const std::string& name, const std::vector<PcapFrame>& frames)
{
    const std::string dir = TempDir();
    WriteFixedDump(dir + "/pktcapt.dmp", frames);
    // The first Enter leads to the list, and each frame adds one round of Enter, snap, Esc. For
    // two frames the script is "Enter snap Enter snap Esc Down Enter snap Esc Esc Esc", which
    // takes three screens. It relies on the list keeping its position when a detail view is left.
    std::string keys = "Enter snap";
    for (size_t i = 0; i < frames.size(); i++)
        keys += (i ? " Down" : "") + std::string(" Enter snap Esc");
    keys += " Esc Esc";
    char old[4096];
    // The viewer runs with the dump's directory as its working directory. That directory belongs
    // to the whole process, so it is set back afterwards for the tests that follow. The checks are
    // EXPECT ones because ASSERT cannot be used in a function that returns a value, and they let
    // the way back run after a failure.
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    auto shots = WithKeys(keys.c_str(), [] { DpaFileView.pProcessEventFunction(DPEV_START); });
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(shots.size(), frames.size() + 1) << name;
    std::string text;
    // The first screen is the list, so the index of each later one is the number of its frame,
    // from 1. The headings are also what the test splits the text at; they must change together
    // with the text given to Split.
    for (size_t i = 0; i < shots.size(); i++) {
        text += i == 0 ? "=== " + name + " list\n"
                       : "=== " + name + " frame " + std::to_string(i) + "\n";
        text += Text(shots[i]);
    }
    // The temporary directory's path may differ from run to run, and the golden text could not
    // match it, so a fixed word takes its place.
    return Replace(text, dir + "/", "<dir>/");
}

// Cuts text into parts that each begin with head and reach to the next one or the end. What stands
// before the first head is dropped, which is how the list screen falls away when the text is split
// at the frame headings.
std::vector<std::string> Split(const std::string& text, const std::string& head)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while ((at = text.find(head, at)) != std::string::npos) {
        size_t next = text.find(head, at + head.size());
        parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        // Setting the position to the end of the text makes the next search fail and so ends the
        // loop after the last part.
        at = next == std::string::npos ? text.size() : next;
    }
    return parts;
}

}  // namespace

class FvGolden : public ::testing::TestWithParam<Fixture> {};

TEST_P(FvGolden, ScreensAndTsharkFields)
{
    const std::string name = GetParam().name;
    const auto frames = ReadPcap(SourcePath("tests/fileview/fixtures/" + name + ".pcap"));
    const auto tshark = ReadTshark(SourcePath("tests/fileview/fixtures/" + name + ".tshark.tsv"));
    ASSERT_FALSE(frames.empty());
    // The loop below uses one index for both lists, so a table that was not made anew after a
    // change of the pcap file must stop the test here.
    ASSERT_EQ(frames.size(), tshark.size());

    const std::string text = Render(name, frames);
    const std::string goldenPath = SourcePath("tests/fileview/fixtures/golden/" + name + ".txt");
    // With this variable set the screens are written as the new golden text instead of being
    // compared. The check against tshark below still runs, so new golden text that contradicts
    // tshark's decode fails all the same.
    if (std::getenv("KESTROVA_REGEN_GOLDEN")) {
        std::ofstream(goldenPath) << text;
    } else {
        // A golden file that is missing reads as an empty text and so shows up as a difference.
        std::ifstream in(goldenPath);
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(text, golden.str()) << "screens differ from " << goldenPath;
    }

    // Each frame's screen, field by field against tshark.
    const auto parts = Split(text, "=== " + name + " frame ");
    ASSERT_EQ(parts.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        for (const std::string& want : Expected(tshark[i], frames[i].data))
            EXPECT_NE(parts[i].find(want), std::string::npos)
                << name << " frame " << i + 1 << ": \"" << want << "\" not in\n"
                << parts[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FvGolden, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Fixtures decoded through the text sink: real IPv6, VLAN, ICMP error, IGMP
// and VXLAN traffic from namespaces, and crafted link layer, extension
// header, tunnel and IGMP frames.
constexpr Fixture kTextFixtures[] = {{"net6"}, {"link"}, {"net4"}, {"encap"}};

std::vector<PcapFrame> FixtureFrames(const std::string& name)
{
    return ReadPcap(SourcePath("tests/fileview/fixtures/" + name + ".pcap"));
}

// len is how many bytes the decoder gets and length the frame length it is told, so a frame cut at
// capture is one with len below length. len must not exceed the size of f.
std::string TextOf(const std::vector<uint8_t>& f, int len, uint16_t length)
{
    // A buffer of exactly the bytes given, so that a read past them is caught.
    std::vector<uint8_t> exact(f.begin(), f.begin() + len);
    // For no bytes a null pointer is passed, since data() of an empty vector may or may not be
    // null; the case of length 0 is thus the same in each run.
    return FvDecodeText(exact.empty() ? nullptr : exact.data(), len, length);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// The first lines where two texts differ, marked - (expected) and + (got).
std::string ShortDiff(const std::string& want, const std::string& got)
{
    // The lines are compared by position and not realigned, so one inserted line makes those after
    // it differ too; hence the limit of six. A line that one text lacks is shown as empty. Texts
    // that differ just in their final line break give an empty result.
    const auto a = Lines(want), b = Lines(got);
    std::string out;
    int shown = 0;
    for (size_t k = 0; k < std::max(a.size(), b.size()) && shown < 6; k++) {
        const std::string x = k < a.size() ? a[k] : "", y = k < b.size() ? b[k] : "";
        if (x == y) continue;
        out += "line " + std::to_string(k + 1) + ":\n- " + x + "\n+ " + y + "\n";
        shown++;
    }
    return out;
}

// One frame of a fixture and its expected view, in a file of the case's name.
struct GoldenCase {
    // Names both the expected view's file and the test, where '-' becomes '_'. Two cases must not
    // have the same name after that change, as they would ask for the same test name.
    const char* name;
    const char* pcap;
    int frame;  // from 1, as tshark counts
};
// What a failed case's parameter is shown as.
void PrintTo(const GoldenCase& c, std::ostream* os)
{
    *os << c.name;
}
constexpr GoldenCase kCases[] = {
    {"ipv6-nd-solicit", "net6", 3},
    {"ipv6-nd-advert", "net6", 4},
    {"ipv6-echo-request", "net6", 5},
    {"ipv6-udp", "net6", 9},
    {"ipv6-icmp-unreachable", "net6", 10},
    {"ipv6-fragment-first", "net6", 11},
    {"ipv6-fragment-last", "net6", 12},
    {"ipv6-tcp-syn", "net6", 14},
    {"ipv6-tcp-data", "net6", 17},
    {"vlan-ipv6-echo", "net6", 24},
    {"vlan-arp", "net6", 25},
    {"qinq-ipv4-udp", "net6", 26},
    {"qinq-ipv6-udp", "net6", 27},
    {"snap-ipv4-udp", "link", 1},
    {"snap-ipv6-echo", "link", 2},
    {"snap-other-organisation", "link", 3},
    {"ipv6-extension-chain", "link", 4},
    {"ipv6-fragment-later", "link", 5},
    {"ipv6-nd-advert-router", "link", 7},
    {"ipv6-router-advert", "link", 8},
    {"ipv4-tcp-past-datagram", "link", 9},
    {"ipv6-tcp-past-payload", "link", 10},
    {"three-tags", "link", 11},
    {"ipx-ethertype", "link", 12},
    {"ipx-snap", "link", 13},
    {"icmp-time-exceeded", "net4", 1},
    {"icmp-port-unreachable", "net4", 2},
    {"icmpv6-port-unreachable", "net4", 3},
    {"icmpv6-packet-too-big", "net4", 4},
    {"igmp-v2-report", "net4", 5},
    {"igmp-v3-report-source", "net4", 8},
    {"vxlan-arp", "net4", 11},
    {"vxlan-icmp-echo", "net4", 13},
    {"gre-key-sequence", "encap", 1},
    {"gre-ethernet-checksum", "encap", 2},
    {"gre-ipv6", "encap", 3},
    {"gre-nested", "encap", 4},
    {"vxlan-inner-cut", "encap", 6},
    {"qinq-9100", "encap", 7},
    {"ipv4-length-zero", "encap", 8},
    {"icmp-error-cut", "encap", 9},
    {"icmp-redirect", "encap", 10},
    {"icmp-parameter-problem", "encap", 11},
    {"igmp-v1-report", "encap", 12},
    {"igmp-v2-query", "encap", 13},
    {"igmp-v3-query", "encap", 15},
    {"igmp-v3-report-records", "encap", 16},
};

}  // namespace

class FvText : public ::testing::TestWithParam<Fixture> {};

// Every frame's decoded fields against tshark's decode of the same frame.
TEST_P(FvText, FieldsAgreeWithTshark)
{
    const std::string name = GetParam().name;
    const auto frames = FixtureFrames(name);
    const auto tshark = ReadTshark(SourcePath("tests/fileview/fixtures/" + name + ".tshark.tsv"));
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.size(), tshark.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const auto& f = frames[i].data;
        // The whole frame goes straight to the decoder, with its own size as the frame length, so
        // neither a dump file nor a key script is involved.
        const std::string text = TextOf(f, int(f.size()), uint16_t(f.size()));
        for (const std::string& want : Expected(tshark[i], f))
            EXPECT_NE(text.find(want), std::string::npos)
                << name << " frame " << i + 1 << ": \"" << want << "\" not in\n"
                << text;
    }
}

// A frame cut at every length shows each field of the whole frame up to the
// first one that is missing, PROTO_ENDMARK there, and nothing invented: every
// line of the cut frame's header parts is the whole frame's line, or its
// beginning followed by the mark.
TEST_P(FvText, CutFramesShowOnlyWhatTheyHold)
{
    const std::string name = GetParam().name;
    const std::string mark = PROTO_ENDMARK;
    for (const PcapFrame& pf : FixtureFrames(name)) {
        const auto& f = pf.data;
        const uint16_t length = uint16_t(f.size());
        // The whole frame's text is the measure for each of its cuts. Cuts are decoded with the
        // same frame length, so just the number of bytes at hand differs.
        const auto whole = Lines(TextOf(f, int(f.size()), length));
        const ProtoNet& proto = ProtoNetOf(DpuFrame(f.data(), int(f.size())));
        for (int len = 0; len < int(f.size()); len++) {
            // A cut through the link layer changes the view.
            if (&ProtoNetOf(DpuFrame(f.data(), len)) != &proto) continue;
            const auto cut = Lines(TextOf(f, len, length));
            bool ended = false;
            size_t w = 0;
            for (const std::string& line : cut) {
                // Only the header parts are compared; the data part naturally shrinks with the cut
                // and has no line that must stay the same.
                if (line.rfind("[Data]", 0) == 0) break;
                // Once a line has ended in the mark, no further header line may follow: a field
                // after the first missing one could not have been read from the frame.
                ASSERT_FALSE(ended) << name << " len " << len << ": after the mark: " << line;
                // A part may have fewer lines in the cut text than in the whole. When the cut text
                // begins a new part while the whole text is still inside the previous one, w moves
                // on to the next title, so that parts are compared with parts.
                while (w < whole.size() && line.rfind("[", 0) == 0 && whole[w].rfind("[", 0) != 0)
                    w++;
                ASSERT_LT(w, whole.size()) << name << " len " << len << ": " << line;
                const std::string& full = whole[w++];
                if (line.rfind("[", 0) == 0) {
                    // A part's title; its size label may not be known yet.
                    EXPECT_EQ(line.substr(0, line.find(']')), full.substr(0, full.find(']')));
                    continue;
                }
                // A line without the mark must be the whole frame's line. One with it must agree
                // up to the mark: for a whole line "TtL= 64 , Prot=  6", the cut line may be "TtL=
                // 64 , " and the mark, but not "TtL=  0 , " and the mark.
                const size_t at = line.find(mark);
                if (at == std::string::npos) {
                    EXPECT_EQ(line, full) << name << " len " << len;
                    continue;
                }
                ended = true;
                EXPECT_EQ(line.substr(0, at), full.substr(0, at)) << name << " len " << len;
                // The mark must be the last thing on its line. As at is its first position, a
                // second mark on the line fails here too.
                EXPECT_EQ(line.size(), at + mark.size()) << name << " len " << len;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FvText, ::testing::ValuesIn(kTextFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// The golden cases: each frame's whole view as text, against the file of the
// case's name, one test each (Cases/FvGoldenCases.ViewsAsText/ipv6_nd_solicit).
// After a deliberate change: tests/fileview/regen_golden.sh.
class FvGoldenCases : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(FvGoldenCases, ViewsAsText)
{
    const GoldenCase& c = GetParam();
    const auto frames = FixtureFrames(c.pcap);
    // Guards the index below against a frame past the end. Frames count from 1; a 0 in the table
    // would pass this check and then turn into a huge index.
    ASSERT_LE(c.frame, int(frames.size())) << c.name;
    const auto& f = frames[size_t(c.frame - 1)].data;
    const std::string got = TextOf(f, int(f.size()), uint16_t(f.size()));
    const std::string path =
        SourcePath(std::string("tests/fileview/fixtures/cases/") + c.name + ".txt");
    // When the expected views are written anew, the test ends here and passes without comparing
    // anything.
    if (std::getenv("KESTROVA_REGEN_GOLDEN")) {
        std::ofstream(path) << got;
        return;
    }
    std::ifstream in(path);
    std::stringstream want;
    want << in.rdbuf();
    // EXPECT_TRUE on the comparison keeps gtest from printing both texts in full; the message
    // shows the first differing lines instead.
    EXPECT_TRUE(want.str() == got)
        << c.name << " (" << c.pcap << " frame " << c.frame << ") differs from " << path << "\n"
        << ShortDiff(want.str(), got);
}

// A case's test is named after it, '-' written '_' as test names need.
INSTANTIATE_TEST_SUITE_P(Cases, FvGoldenCases, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// The network view's Info of IPv6 frames, in the manner of tcpdump's line.
TEST(FvNetView, Ipv6Lines)
{
    const auto frames = FixtureFrames("net6");
    // Frames 11 and 12 show how fragments are summed up. The first has the ports and the length of
    // the whole UDP datagram, 2000. The last has no ports, just its place: it ends at 1448 + 560 =
    // 2008, which is those 2000 bytes and the 8 of the UDP header.
    const struct {
        int frame;
        const char* info;
    } cases[] = {
        {3, "fd00:77::1 > ff02::1:ff00:2: ICMP6 NeighborSolicit who has fd00:77::2"},
        {4, "fd00:77::2 > fd00:77::1: ICMP6 NeighborAdvert tgt is fd00:77::2"},
        {5, "fd00:77::1 > fd00:77::2: ICMP6 EchoRequest id 15330 seq 1"},
        {9, "fd00:77::1.39731 > fd00:77::2.9: UDP len 22"},
        {11, "fd00:77::1.39731 > fd00:77::2.9: UDP len 2000"},
        {12, "fd00:77::1 > fd00:77::2: frag off 1448 len 560"},
        {14, "fd00:77::1.51708 > fd00:77::2.7777: TCP [S] seq 1650299912 win 64800 len 0"},
        {27, "vlan 200 vlan 300 fd00:77::1.4445 > fd00:77::2.9: UDP len 16"},
    };
    for (const auto& c : cases) {
        const auto& f = frames.at(size_t(c.frame - 1)).data;
        // The buffer must hold the longest expected line and its final zero, or a correct line
        // would be cut and fail. The test of the nested tunnels below needs a larger one.
        char line[160];
        FvNetInfo(f.data(), int(f.size()), line, sizeof line);
        EXPECT_STREQ(line, c.info) << "net6 frame " << c.frame;
    }
}

// The network view's Info of ICMP errors, IGMP and tunnels, in the manner of
// tcpdump's line (its text where it has one), the inner frame after the
// outer one.
TEST(FvNetView, ErrorsGroupsAndTunnels)
{
    // In the nested GRE case each level's length is 24 less than the one around it, from 146 to
    // 122, 98 and 74: an IPv4 header of 20 bytes and a GRE header of 4. After the fourth level the
    // line ends in "..". The cut cases show what is left out: an error whose quote ends before the
    // ports names the addresses and the protocol alone.
    const struct {
        const char* pcap;
        int frame;
        const char* info;
    } cases[] = {
        {"net4", 1,
         "10.81.0.254 > 10.81.0.1: ICMP time exceeded in-transit, for 10.81.0.1.55101 > "
         "10.82.0.2.33434 UDP"},
        {"net4", 2, "10.82.0.2 > 10.81.0.1: ICMP 10.82.0.2 udp port 33435 unreachable"},
        {"net4", 3,
         "fd00:82::2 > fd00:81::1: ICMP6 destination unreachable, unreachable port, fd00:82::2 udp "
         "port 33436"},
        {"net4", 4,
         "fd00:81::fe > fd00:81::1: ICMP6 packet too big, mtu 1280, for fd00:81::1.45595 > "
         "fd00:82::2.33437 UDP"},
        {"net4", 5, "10.81.0.1 > 239.1.2.3: IGMP v2 report 239.1.2.3"},
        {"net4", 6, "10.81.0.1 > 224.0.0.2: IGMP leave 239.1.2.3"},
        {"net4", 7, "10.81.0.1 > 224.0.0.22: IGMP v3 report, 1 group record(s)"},
        {"net4", 11,
         "10.81.0.1.59630 > 10.82.0.2.4789: VXLAN flags [I] (0x08), vni 42: ARP who-has 10.90.0.2 "
         "tell 10.90.0.1"},
        {"net4", 13,
         "10.81.0.1.43181 > 10.82.0.2.4789: VXLAN flags [I] (0x08), vni 42: 10.90.0.1 > 10.90.0.2: "
         "ICMP EchoRequest id 11093 seq 1"},
        {"encap", 1,
         "10.92.0.1 > 10.92.0.2: GREv0 key=0x2a seq 7 proto 0x0800 len 58: 10.91.0.1 > 10.91.0.2: "
         "ICMP EchoRequest id 19288 seq 1"},
        {"encap", 2,
         "10.92.0.1 > 10.92.0.2: GREv0 proto 0x6558 len 68: 10.91.0.1 > 10.91.0.2: ICMP "
         "EchoRequest id 19288 seq 1"},
        {"encap", 3,
         "fd00:92::1 > fd00:92::2: GREv0 proto 0x86dd len 52: fd00:91::1 > fd00:91::2: ICMP6 "
         "EchoRequest id 19289 seq 2"},
        {"encap", 4,
         "10.92.0.5 > 10.92.1.5: GREv0 proto 0x0800 len 146: 10.92.0.4 > 10.92.1.4: GREv0 proto "
         "0x0800 len 122: 10.92.0.3 > 10.92.1.3: GREv0 proto 0x0800 len 98: 10.92.0.2 > 10.92.1.2: "
         "GREv0 proto 0x0800 len 74: .."},
        {"encap", 6, "10.81.0.1.40000 > 10.82.0.2.4789: VXLAN flags [I] (0x08), vni 42: IP <end>"},
        {"encap", 7, "vlan 100 vlan 200 10.77.0.1.4446 > 10.77.0.2.9: UDP len 8"},
        {"encap", 8, "10.77.0.1 > 10.77.0.2: ICMP EchoRequest id 7 seq 9"},
        {"encap", 9,
         "10.77.0.2 > 10.77.0.1: ICMP 10.77.0.2 unreachable, for 10.77.0.1 > 10.77.0.2 UDP"},
        {"encap", 10,
         "10.77.0.2 > 10.77.0.1: ICMP redirect 10.99.0.1 to host 10.77.0.9, for 10.77.0.1.40002 > "
         "10.99.0.1.53 UDP"},
        {"encap", 11,
         "10.77.0.2 > 10.77.0.1: ICMP parameter problem - octet 20, for 10.77.0.1.40003 > "
         "10.77.0.2.80 TCP"},
        {"encap", 12, "10.77.0.1 > 239.1.2.5: IGMP v1 report 239.1.2.5"},
        {"encap", 13, "10.77.0.1 > 224.0.0.1: IGMP query v2"},
        {"encap", 15, "10.77.0.1 > 239.1.2.3: IGMP query v3 [gaddr 239.1.2.3]"},
        {"encap", 16, "10.77.0.1 > 224.0.0.22: IGMP v3 report, 3 group record(s)"},
    };
    // Each pcap file is read when a case first needs it and kept for the later ones. The key is a
    // std::string because char pointers would be compared by address and not by text.
    std::map<std::string, std::vector<PcapFrame>> pcaps;
    for (const auto& c : cases) {
        auto& frames = pcaps[c.pcap];
        if (frames.empty()) frames = FixtureFrames(c.pcap);
        const auto& f = frames.at(size_t(c.frame - 1)).data;
        // The nested GRE line has a little over 200 characters, so the 160 of the test above would
        // not be enough.
        char line[256];
        FvNetInfo(f.data(), int(f.size()), line, sizeof line);
        EXPECT_STREQ(line, c.info) << c.pcap << " frame " << c.frame;
    }
}
