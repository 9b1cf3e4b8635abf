// The DNS row held against tshark's decode of dig asking dnsmasq (UDP, TCP,
// EDNS, IPv6) and of crafted edge cases; frames cut at every length; the
// name reader's bounds on pointers and length.
//
// After a deliberate change of the fixtures: tests/proto/regen_dns.sh.
#include "NPD/PROTO/dns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/proto/proto_support.h"

namespace {

// tshark gives types and classes by number.
std::string TypeText(const std::string& number)
{
    static const std::map<std::string, std::string> kNames = {
        {"1", "A"},   {"2", "NS"},   {"5", "CNAME"}, {"6", "SOA"},  {"12", "PTR"}, {"13", "HINFO"},
        {"15", "MX"}, {"16", "TXT"}, {"28", "AAAA"}, {"33", "SRV"}, {"41", "OPT"}, {"255", "ANY"},
    };
    const auto it = kNames.find(number);
    std::string text = "type ";
    if (it == kNames.end()) return text.append("Unknown (").append(number).append(")");
    return text.append(it->second);
}

// How each tshark field shows in the decoder's text: the text before the value.
constexpr TsharkLabel kForms[] = {
    {"dns.id", "Transaction ID = "},
    {"dns.flags", "Flags = "},
    {"dns.count.queries", "Questions = "},
    {"dns.count.answers", "Answers = "},
    {"dns.count.auth_rr", "Authority = "},
    {"dns.count.add_rr", "Additional = "},
    {"dns.qry.name", " "},
    {"dns.resp.name", " "},
    {"dns.resp.ttl", "ttl "},
    {"dns.a", "addr "},
    {"dns.aaaa", "addr "},
    {"dns.cname", "cname "},
    {"dns.ns", "ns "},
    {"dns.mx.preference", "preference "},
    {"dns.mx.mail_exchange", "mx "},
    {"dns.txt", "\""},
    {"dns.srv.priority", "priority "},
    {"dns.srv.weight", "weight "},
    {"dns.srv.port", "port "},
    {"dns.srv.target", "target "},
    {"dns.soa.mname", "mname "},
    {"dns.soa.rname", "rname "},
    {"dns.soa.serial_number", "serial "},
    {"dns.ptr.domain_name", "ptr "},
    {"dns.rr.udp_payload_size", "UDP payload size "},
    {"dns.resp.ext_rcode", "ext rcode "},
    {"dns.resp.edns0_version", "version "},
    {"dns.resp.z.do", "DO "},
    {"dns.opt.code", "("},
    {"dns.opt.len", "length "},
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The frames and tshark's rows of a fixture, the DNS ones only.
std::vector<GoldenFrame> Cases(const std::string& name)
{
    auto out = ReadGolden(name);
    std::erase_if(out, [](const GoldenFrame& g) { return !g.fields.count("dns.id"); });
    return out;
}

class DnsGolden : public testing::TestWithParam<const char*> {};

TEST_P(DnsGolden, EveryFieldTsharkGivesIsInTheText)
{
    const auto cases = Cases(GetParam());
    ASSERT_FALSE(cases.empty());
    for (const GoldenFrame& c : cases) {
        const std::string text = DecodeMessage(c.frame.data.data(), int(c.frame.data.size()));
        const std::string what = std::string(GetParam()) + " frame " + std::to_string(c.number);
        {
            SCOPED_TRACE(what);
            ExpectLabelled(text, c.fields, kForms);
        }
        std::vector<std::string> types;
        for (const char* key : {"dns.qry.type", "dns.resp.type"}) {
            types.clear();
            for (const std::string& v : TsharkAll(c.fields, key)) types.push_back(TypeText(v));
            ExpectInOrder(text, types, what + " " + key);
        }
        for (const std::string& v : TsharkAll(c.fields, "dns.qry.class"))
            EXPECT_EQ(v, "0x0001") << what;
        // Where tshark gave up on a malformed message, the text goes on.
        const size_t classes = TsharkAll(c.fields, "dns.qry.class").size() +
                               TsharkAll(c.fields, "dns.resp.class").size();
        if (c.fields.count("_ws.malformed")) {
            EXPECT_GE(Count(text, "class IN"), classes) << what << "\n" << text;
        } else {
            EXPECT_EQ(Count(text, "class IN"), classes) << what << "\n" << text;
        }
        const auto flush = TsharkAll(c.fields, "dns.resp.cache_flush");
        EXPECT_EQ(Count(text, "cache flush"), size_t(std::count(flush.begin(), flush.end(), "1")))
            << what;
        EXPECT_EQ(Count(text, "\"QU\" question"), TsharkAll(c.fields, "dns.qry.qu").size()) << what;
        if (c.fields.count("dns.flags.rcode")) {
            EXPECT_NE(text.find("(" + c.fields.at("dns.flags.rcode") + ")"), std::string::npos)
                << what;
        }
    }
}

// The Info text is tshark's; where tshark gave up on a malformed message, the
// summary starts the same and then says why it stopped.
TEST_P(DnsGolden, SummaryIsTsharksInfo)
{
    for (const GoldenFrame& c : Cases(GetParam())) {
        const std::string summary = SummaryOf(c.frame.data.data(), int(c.frame.data.size()));
        std::string info = c.fields.at("_ws.col.Info");
        const size_t malformed = info.find("[Malformed Packet]");
        const std::string what = std::string(GetParam()) + " frame " + std::to_string(c.number);
        if (malformed == std::string::npos) {
            EXPECT_EQ(summary, info) << what;
            continue;
        }
        info.resize(malformed);
        EXPECT_EQ(summary.compare(0, info.size(), info), 0) << what << ": " << summary;
        EXPECT_TRUE(summary.size() > info.size() &&
                    (summary.ends_with(PROTO_ENDMARK) || summary.ends_with(PROTO_BADMARK)))
            << what << ": " << summary;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DnsGolden, testing::Values("dns", "dns-crafted"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// The body of a decoder's text, its title line (with the size label) left out.
std::string Body(const std::string& text)
{
    const size_t nl = text.find('\n');
    return nl == std::string::npos ? "" : text.substr(nl + 1);
}

// A frame cut anywhere in its message shows the fields it holds as the whole
// frame shows them, then "<end>"; nothing malformed and nothing else.
TEST(Dns, CutFramesShowWhatTheyHoldThenTheEndMark)
{
    for (const GoldenFrame& c : Cases("dns")) {
        const auto& data = c.frame.data;
        const ProtoPath path = ProtoWalk(DpuFrame(data.data(), int(data.size())));
        ASSERT_NE(path.app, nullptr);
        const std::string whole = Body(DecodeMessage(data.data(), int(data.size())));
        const std::string summary = SummaryOf(data.data(), int(data.size()));
        for (int len = path.payload; len < path.payload + path.payloadLength; len++) {
            const std::vector<uint8_t> cut(data.begin(), data.begin() + len);
            const std::string what =
                "frame " + std::to_string(c.number) + " cut at " + std::to_string(len);
            std::string text = Body(DecodeMessage(cut.data(), len));
            ASSERT_TRUE(text.ends_with(std::string(PROTO_ENDMARK) + "\n")) << what << "\n" << text;
            EXPECT_EQ(Count(text, PROTO_ENDMARK), 1u) << what;
            text.resize(text.size() - std::strlen(PROTO_ENDMARK) - 1);
            EXPECT_EQ(whole.compare(0, text.size(), text), 0) << what << "\n" << text;
            EXPECT_EQ(text.find(PROTO_BADMARK), std::string::npos) << what;

            std::string line = SummaryOf(cut.data(), len);
            ASSERT_TRUE(line.ends_with(PROTO_ENDMARK)) << what << ": " << line;
            line.resize(line.size() - std::strlen(PROTO_ENDMARK));
            if (line.ends_with(" ")) line.pop_back();
            EXPECT_EQ(summary.compare(0, line.size(), line), 0) << what << ": " << line;
        }
    }
}

// What the crafted frames show that tshark's fields do not say: how a bad
// name, a message shorter than its records (held whole, so not a cut frame:
// "<message ends>!" rather than "<end>") and the link-local services read.
TEST(Dns, CraftedEdgeCases)
{
    const FrameShows kCases[] = {
        {1, " <Name contains a pointer that loops>!: type A, class IN"},
        {2,
         "Answers:\n <Name contains a pointer that loops>!: type A, class IN, ttl 60\n"
         "   addr 10.77.53.10"},
        {3, " <Name points past the message>!: type A, class IN, ttl 60\n   addr 10.77.53.10"},
        {4, "Questions:\n <message ends>!\n"},
        {5, "ttl 60<message ends>!\n"},
        {6, "addr 10.77.53.10\n <message ends>!\n"},
        {7, " <Name too long>!: type A, class IN\n"},
        {8, "type Unknown (65280), class IN, ttl 30\n   length 3\n"},
        {8, "type HINFO, class IN, ttl 30, hinfo \"CPU\" \"OS\"\n"},
        {8, "DO 1, length 18\n   option COOKIE (10), length 8\n   option PADDING (12), length 2"},
        {9, "[mDNS message]"},
        {9,
         "Printer._http._tcp.local: type TXT, class IN, cache flush, ttl 4500\n"
         "   txt \"txtv=1\" \"note=lab\""},
        {10, " printer.local: type A, class IN, \"QU\" question"},
        {11, "[LLMNR message]"},
    };
    ExpectFramesShow("dns-crafted", kCases);
    const auto frames = ReadFrames(ProtoFixture("dns-crafted.pcap"));
    ASSERT_GE(frames.size(), 5u);
    // The same short record in a frame cut by the capture is a cut frame.
    const auto& f = frames[4].data;
    const std::string cut = DecodeMessage(f.data(), int(f.size()) - 1);
    EXPECT_NE(cut.find("ttl 60<end>\n"), std::string::npos) << cut;
    EXPECT_EQ(cut.find(PROTO_BADMARK), std::string::npos) << cut;
}

// The name reader over hand-made messages: every way a name can be wrong ends
// in a bounded number of steps and says which.
TEST(Dns, NamesAreBoundedByTheMessageAndByJumps)
{
    std::vector<uint8_t> chain(DNS_HEADER);
    chain.insert(chain.end(), {3, 'w', 'w', 'w', 0});
    // Pointers each to the one before: 60 jumps are a long name, 70 a loop.
    for (int k = 0; k < 70; k++) {
        const int before = k == 0 ? DNS_HEADER : int(chain.size()) - 2;
        chain.push_back(uint8_t(0xC0 | before >> 8));
        chain.push_back(uint8_t(before));
    }
    const int last = int(chain.size()) - 2;
    const int sixtieth = DNS_HEADER + 5 + 2 * 59;
    const struct {
        std::vector<uint8_t> bytes;
        int off;
        DnsNameState state;
        const char* text;
        int end;
    } kCases[] = {
        {chain, DNS_HEADER, DnsNameState::Ok, "www", DNS_HEADER + 5},
        {chain, sixtieth, DnsNameState::Ok, "www", sixtieth + 2},
        {chain, last, DnsNameState::Loop, "<Name contains a pointer that loops>", last + 2},
        {{0}, 0, DnsNameState::Ok, "<Root>", 1},
        {{1, '.', 2, 'a', ' ', 0}, 0, DnsNameState::Ok, "\\046.a ", 6},
        {{0xC0, 0x05}, 0, DnsNameState::Past, "<Name points past the message>", 2},
        {{0xC0}, 0, DnsNameState::Cut, "", -1},
        {{0x41, 'x', 0}, 0, DnsNameState::Label, "<Name has an unknown label type>", -1},
    };
    for (const auto& c : kCases) {
        char text[DNS_NAMETEXT];
        const DnsName nm = DnsReadName(DpuFrame(c.bytes.data(), int(c.bytes.size())), c.off, text);
        EXPECT_EQ(nm.state, c.state) << c.text;
        EXPECT_EQ(nm.end, c.end) << c.text;
        if (c.state != DnsNameState::Cut) {
            EXPECT_STREQ(text, c.text);
        }
    }
}

}  // namespace
