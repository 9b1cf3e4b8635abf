// Golden tests: the real traffic and crafted frames of the fixtures, turned
// into dump files and shown by the viewer through key scripts. The screens
// are compared with the kept golden text, and every decoded field with
// tshark's decode of the same frame.
//
// After a deliberate change of the output: tests/fileview/regen_golden.sh,
// then look at the diff of tests/fileview/fixtures/golden/.
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "tests/fileview/fv_support.h"

namespace {

// The fixtures: a pcap file and tshark's fields for each of its frames.
struct Fixture {
    const char* name;
};
constexpr Fixture kFixtures[] = {{"live"}, {"crafted"}};

using Fields = std::map<std::string, std::string>;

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
        if (!l.empty() && l.back() == '\t') out.push_back("");
        return out;
    };
    if (std::getline(in, line)) head = split(line);
    while (std::getline(in, line)) {
        Fields f;
        auto cells = split(line);
        for (size_t i = 0; i < cells.size() && i < head.size(); i++)
            if (!cells[i].empty()) f[head[i]] = cells[i];
        rows.push_back(f);
    }
    return rows;
}

std::string Format(const char* fmt, unsigned long v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

unsigned long Num(const std::string& s)
{
    return std::strtoul(s.c_str(), nullptr, 0);
}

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
    uint8_t key[6] = {};
    std::string hex;
    for (int k = 0; k < 6; k++) {
        key[k] = uint8_t(std::strtoul(mac.substr(3 * k, 2).c_str(), nullptr, 16));
        hex += mac.substr(3 * k, 2);
    }
    const _DPUDEF* def = DpuIniFindDef(DpuIniFindId("HDRADDR"), key);
    return def ? std::string(def->Description) : hex + "h";
}

// The texts the detail screen must hold for tshark's fields of one frame.
std::vector<std::string> Expected(const Fields& f)
{
    std::vector<std::string> want;
    auto has = [&](const char* k) { return f.count(k) != 0; };
    auto at = [&](const char* k) { return f.at(k); };
    want.push_back("Frame: " + Address(at("eth.src")) + " " + Address(at("eth.dst")) + " ");
    want.push_back(Format(" %4lu", Num(at("frame.len"))));
    if (has("ip.hdr_len") && at("ip.version") == "4") {
        want.push_back(Format("Ver= %2lu , ", Num(at("ip.version"))) +
                       Format("IHL=  %2lu , ", Num(at("ip.hdr_len")) / 4) + "ToS=" +
                       Bits(Num(at("ip.dsfield")), 8) + "b" + Format(", Len= %4lu", Num(at("ip.len"))));
        want.push_back(Format("Id=%04lxh", Num(at("ip.id"))));
        want.push_back("Flags=  " + Bits(Num(at("ip.flags")), 3) + "b" +
                       Format(", Offs=%4lu", Num(at("ip.frag_offset"))));
        want.push_back(Format("TtL=%3lu , ", Num(at("ip.ttl"))) +
                       Format("Prot=%3lu , ", Num(at("ip.proto"))) +
                       Format("HChksum=%04lxh", Num(at("ip.checksum"))));
        want.push_back("IPSrc=" + at("ip.src") + ", IPDest=" + at("ip.dst"));
        const unsigned long proto = Num(at("ip.proto"));
        const bool first = Num(at("ip.frag_offset")) == 0;
        if (first && proto == 1) {
            want.push_back(Format("Type     =  %3lu (", Num(at("icmp.type"))));
            want.push_back(Format("Code   = %4lu", Num(at("icmp.code"))));
            want.push_back(Format("Chksum = %04lxh", Num(at("icmp.checksum"))));
        }
        if (first && proto == 6) {
            want.push_back(Format(" Src Port=%6lu (", Num(at("tcp.srcport"))));
            want.push_back(Format(" Dest Port=%6lu (", Num(at("tcp.dstport"))));
            want.push_back(Format(" Seq=%10lu", Num(at("tcp.seq_raw"))) +
                           Format(" Ack=%10lu", Num(at("tcp.ack_raw"))) +
                           Format(" DataOff=%3lu", Num(at("tcp.hdr_len"))) +
                           Format(" Window=%5lu", Num(at("tcp.window_size_value"))));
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
    if (has("arp.opcode")) {
        want.push_back(Format("Hardware Address Space: %04lxh, ", Num(at("arp.hw.type"))) +
                       Format("Length: %02lxh", Num(at("arp.hw.size"))));
        want.push_back(Format("Protocol Address Space: %04lxh, ", Num(at("arp.proto.type"))) +
                       Format("Length: %02lxh", Num(at("arp.proto.size"))));
        want.push_back(Format("Opcode = %04lxh  (", Num(at("arp.opcode"))));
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
        want.push_back(Format("Dest:   Netw=%08lx", Num(at("ipx.dst.net"))) + ", Node=" +
                       Address(at("ipx.dst.node")) + Format(", Sock=%04lx", Num(at("ipx.dst.socket"))));
        want.push_back(Format("Source: Netw=%08lx", Num(at("ipx.src.net"))) + ", Node=" +
                       Address(at("ipx.src.node")) + Format(", Sock=%04lx", Num(at("ipx.src.socket"))));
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
        _DPBUF rec{};
        rec.Time = f.usec;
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
    std::string keys = "Enter snap";
    for (size_t i = 0; i < frames.size(); i++) keys += (i ? " Down" : "") + std::string(" Enter snap Esc");
    keys += " Esc Esc";
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    auto shots = WithKeys(keys.c_str(), [] { DpaFileView.pProcessEventFunction(DPEV_START); });
    EXPECT_EQ(chdir(old), 0);
    EXPECT_EQ(shots.size(), frames.size() + 1) << name;
    std::string text;
    for (size_t i = 0; i < shots.size(); i++) {
        text += i == 0 ? "=== " + name + " list\n" : "=== " + name + " frame " + std::to_string(i) + "\n";
        text += Text(shots[i]);
    }
    return Replace(text, dir + "/", "<dir>/");
}

std::vector<std::string> Split(const std::string& text, const std::string& head)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while ((at = text.find(head, at)) != std::string::npos) {
        size_t next = text.find(head, at + head.size());
        parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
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
    ASSERT_EQ(frames.size(), tshark.size());

    const std::string text = Render(name, frames);
    const std::string goldenPath = SourcePath("tests/fileview/fixtures/golden/" + name + ".txt");
    if (std::getenv("KESTROVA_REGEN_GOLDEN")) {
        std::ofstream(goldenPath) << text;
    } else {
        std::ifstream in(goldenPath);
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(text, golden.str()) << "screens differ from " << goldenPath;
    }

    // Each frame's screen, field by field against tshark.
    const auto parts = Split(text, "=== " + name + " frame ");
    ASSERT_EQ(parts.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        for (const std::string& want : Expected(tshark[i]))
            EXPECT_NE(parts[i].find(want), std::string::npos)
                << name << " frame " << i + 1 << ": \"" << want << "\" not in\n" << parts[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FvGolden, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });
