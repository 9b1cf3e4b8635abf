// Display filter expressions: the frames listed against tcpdump's reading of
// the same expression, in pcap, pcapng and dump files; an expression that
// does not compile; the filter named and counted on the list's frame.
#include "apps/fileview/fvexpr.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "NPD/DP/dpapps.h"
#include "NPD/FILT/pktfilt.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvindex.h"
#include "apps/fileview/fvlist.h"
#include "memory/ipbuf.h"
#include "tests/fileview/fv_support.h"

namespace {

// The lines a command prints; false when it could not be run or failed.
bool Lines(const std::string& command, std::vector<std::string>& out)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) out.emplace_back(line);
    return pclose(p) == 0;
}

bool HaveTcpdump()
{
    std::vector<std::string> out;
    return Lines("tcpdump --version 2>&1", out);
}

// The time stamps (seconds.microseconds) tcpdump prints for the frames of
// path that pass expr; continuation lines (hex, details) start with blanks.
std::vector<std::string> TcpdumpTimes(const std::string& path, const std::string& expr)
{
    std::vector<std::string> lines, times;
    EXPECT_TRUE(Lines("tcpdump -tt -n -r '" + path + "' '" + expr + "' 2>/dev/null", lines))
        << expr;
    for (const std::string& l : lines)
        if (!l.empty() && l[0] >= '0' && l[0] <= '9') times.push_back(l.substr(0, l.find(' ')));
    return times;
}

// The numbers (from 1) of the frames of path that tcpdump prints for expr,
// its times matched in order against those of every frame.
std::vector<int> TcpdumpFrames(const std::string& path, const std::string& expr)
{
    static std::map<std::string, std::vector<std::string>> every;
    if (!every.count(path)) every[path] = TcpdumpTimes(path, "");
    const std::vector<std::string>& all = every[path];
    std::vector<int> frames;
    size_t k = 0;
    for (const std::string& t : TcpdumpTimes(path, expr)) {
        while (k < all.size() && all[k] != t) k++;
        if (k == all.size()) break;
        frames.push_back(int(++k));
    }
    return frames;
}

// The numbers of the frames the list of path shows with expr as its filter.
std::vector<int> Listed(const std::string& path, const char* expr)
{
    std::vector<int> shown;
    char err[256];
    EXPECT_EQ(FvIndexOpen(path.c_str(), err, sizeof err), 0) << err;
    FvListSetExpression(expr);
    FvListOpen(78);
    char line[512];
    for (int32_t i = 0; i < FvListCount(); i++) {
        FvListLine(i, line, sizeof line);
        shown.push_back(std::atoi(line));
    }
    FvListClose();
    FvIndexClose();
    FvListSetExpression("");
    return shown;
}

std::vector<Frame> FramesOf(const std::vector<PcapFrame>& frames)
{
    std::vector<Frame> out;
    for (const PcapFrame& f : frames)
        out.push_back({1718459110000000 + f.usec, uint32_t(f.data.size()), f.data});
    return out;
}

// libpcap's own message for an expression that does not compile.
std::string LibpcapSays(const char* expr)
{
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 262144);
    bpf_program prog{};
    std::string said =
        pcap_compile(dead, &prog, expr, 1, PCAP_NETMASK_UNKNOWN) == 0 ? "" : pcap_geterr(dead);
    if (said.empty()) pcap_freecode(&prog);
    pcap_close(dead);
    return said;
}

}  // namespace

TEST(FvExpr, ListsTheFramesTcpdumpPrints)
{
    if (!HaveTcpdump()) GTEST_SKIP() << "tcpdump not found";
    const std::string dir = TempDir();
    // Besides the fixtures, frames whose captured bytes and wire length part:
    // one cut at capture (40 of 1000 bytes), one longer than the viewer's
    // buffer (2000 bytes, its tail 0x55), one whole.
    std::vector<uint8_t> cut(LiveFrames()[6].data.begin(), LiveFrames()[6].data.begin() + 40);
    std::vector<uint8_t> big(LiveFrames()[8].data);
    big.resize(2000, 0x55);
    const std::vector<Frame> lengths = {{1718459110000000, 1000, cut},
                                        {1718459110001000, 2000, big},
                                        {1718459110002000, 42, LiveFrames()[0].data}};
    WriteFile(dir + "/lengths.pcap", Pcap(lengths));

    struct File {
        std::string pcap;  // what tcpdump reads
        bool dump;         // a dump file of it too (its frames are whole)
    };
    const std::string fixtures = SourcePath("tests/fileview/fixtures/");
    const File files[] = {{fixtures + "live.pcap", true},
                          {fixtures + "net6.pcap", true},
                          {fixtures + "link.pcap", true},
                          {fixtures + "crafted.pcap", true},
                          {dir + "/lengths.pcap", false}};
    const char* const expressions[] = {
        "host 10.77.0.2",
        "net fd00:77::/32",
        "port 7777",
        "udp port 53",
        "tcp[tcpflags] & (tcp-syn|tcp-fin) != 0",
        "vlan",
        "vlan and udp",
        "ip6",
        "not arp",
        "host 192.0.2.99",
        "greater 1000",
        "ether[1600] = 0x55",
    };
    int matched = 0;
    for (const File& f : files) {
        const std::string name = std::filesystem::path(f.pcap).stem();
        std::vector<std::string> forms = {f.pcap, dir + "/" + name + ".pcapng"};
        const std::vector<PcapFrame> frames = ReadPcap(f.pcap);
        if (f.pcap == dir + "/lengths.pcap")
            WriteFile(forms[1], Pcapng(lengths));
        else
            WriteFile(forms[1], Pcapng(FramesOf(frames)));
        if (f.dump) {
            forms.push_back(dir + "/" + name + ".dmp");
            WriteDump(forms.back(), frames);
        }
        for (const char* expr : expressions) {
            const std::vector<int> want = TcpdumpFrames(f.pcap, expr);
            matched += int(want.size());
            for (const std::string& form : forms)
                EXPECT_EQ(Listed(form, expr), want) << form << ": " << expr;
        }
    }
    // The table is not empty on tcpdump's side: most expressions match frames.
    EXPECT_GT(matched, 100);
}

TEST(FvExpr, ABadExpressionKeepsTheFilterAsItWas)
{
    // On the list: libpcap's message in a warning box, the filter unchanged.
    const std::string dir = TempDir();
    WriteDump(dir + "/pktcapt.dmp", LiveFrames());
    FvListSetExpression("udp");
    auto shots =
        ViewIn(dir,
               "Enter snap \"f\" Home Down Down Enter \"udp prot 9\" Enter snap Enter Esc snap"
               " Esc Esc");
    FvListSetExpression("");
    ASSERT_EQ(shots.size(), 3u);
    const std::string said = LibpcapSays("udp prot 9");
    ASSERT_NE(said, "");
    EXPECT_EQ(Has(shots[0], " Filter: udp  3 of 21 "), "");
    EXPECT_EQ(Has(shots[1], "Warning"), "");
    EXPECT_EQ(Has(shots[1], "Display filter expression 'udp prot 9':"), "");
    EXPECT_EQ(Has(shots[1], said), "");
    for (const char* row : {"\u2502 00007 ", "\u2502 00009 ", "\u2502 00010 "})
        EXPECT_EQ(Has(shots[2], row), "");
    EXPECT_NE(Has(shots[2], "\u2502 00001 "), "");
    EXPECT_EQ(Has(shots[2], " Filter: udp  3 of 21 "), "");

    // Each kind of fault, compiled directly: libpcap's words, or ours for a
    // program longer than a filter may be; the expression before stays.
    std::string huge;
    for (int k = 0; k < 1500; k++)
        huge += (k ? " or ether[" : "ether[") + std::to_string(k) + "] = 7";
    struct Case {
        std::string expr;
        std::string said;
    } cases[] = {
        {"udp prot 9", LibpcapSays("udp prot 9")},
        {"host 999.1.1.1", LibpcapSays("host 999.1.1.1")},
        {"tcp port 70000", LibpcapSays("tcp port 70000")},
        {huge, "expression too complex: "},
    };
    char err[FV_EXPR_ERRLEN];
    ASSERT_TRUE(FvExprSet("arp", DLT_EN10MB, err, sizeof err)) << err;
    const std::vector<uint8_t>& arp = LiveFrames()[0].data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr.substr(0, 40));
        ASSERT_NE(c.said, "");
        EXPECT_FALSE(FvExprSet(c.expr.c_str(), DLT_EN10MB, err, sizeof err));
        EXPECT_EQ(std::string(err).rfind(c.said, 0), 0u) << err;
        EXPECT_STREQ(FvExprText(), "arp");
        EXPECT_TRUE(FvExprPasses(arp.data(), uint32_t(arp.size()), uint32_t(arp.size())));
    }
    // An empty text drops the expression: every frame passes.
    EXPECT_TRUE(FvExprSet("", DLT_EN10MB, err, sizeof err));
    EXPECT_FALSE(FvExprOn());
    const std::vector<uint8_t>& icmp = LiveFrames()[2].data;
    EXPECT_TRUE(FvExprPasses(icmp.data(), uint32_t(icmp.size()), uint32_t(icmp.size())));
}

TEST(FvExpr, TheListsFrameNamesTheFilterAndCountsIt)
{
    ASSERT_EQ(IPBufInit(4, 65000), 0);
    const std::string dir = TempDir();
    WriteDump(dir + "/pktcapt.dmp", LiveFrames());
    struct Case {
        bool record;       // a record that hides ARP frames
        const char* expr;  // set in the expression's input line
        const char* shown;
    } cases[] = {
        {false, "icmp", " Filter: icmp  6 of 21 "},
        {true, "", " Filter: records  19 of 21 "},
        {true, "icmp or arp", " Filter: records and icmp or arp  6 of 21 "},
        // Longer than the line holds beside the name: cut, the counts kept.
        {false, "tcp or icmp or host 10.77.0.99 or host 10.77.0.98 or host 10.77.0.97",
         " Filter: tcp or icmp or host 1...  16 of 21 "},
        {false, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        if (c.record) {
            _PKTFILT* f = FiltNew(FILT_NEG_SHOW);
            ASSERT_NE(f, nullptr);
            f->ProtOn = 1;
            FiltSetProt(f, 0x0806);
        }
        FvListSetExpression("");
        // The menu stands where it was left: Home, then the third entry.
        std::string keys = "Enter \"f\" Home Down Down Enter ";
        if (c.expr[0]) keys.append("\"").append(c.expr).append("\"");
        keys.append(" Enter Esc snap Esc Esc");
        auto shots = ViewIn(dir, keys.c_str());
        FiltFreeAll();
        ASSERT_EQ(shots.size(), 1u);
        // The bottom frame line: the file's name, the filter, the date.
        const std::string bottom = Row(shots[0], 23);
        if (c.shown) {
            EXPECT_NE(bottom.find(c.shown), std::string::npos) << bottom;
            EXPECT_NE(bottom.find("/pktcapt.dmp"), std::string::npos) << bottom;
        } else {
            EXPECT_EQ(bottom.find("Filter:"), std::string::npos) << bottom;
        }
    }
    FvListSetExpression("");
    IPBufEnd();
}
