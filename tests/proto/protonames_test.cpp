// Names learnt from DNS answers in frames and from a hosts file: what is
// learnt from the dig/dnsmasq fixture, CNAME chains, mDNS, the hosts file
// behind the answers, and a full table giving up its oldest entries.
#include "NPD/PROTO/protonames.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/proto/proto_support.h"
#include "tests/support/scratch_dir.h"

namespace {

uint32_t Ip4(const char* text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return ntohl(a.s_addr);
}

std::string NameOf4(const char* text)
{
    const char* n = ProtoNameOfIp4(Ip4(text));
    return n ? n : "";
}

std::string NameOf6(const char* text)
{
    uint8_t a[16];
    EXPECT_EQ(inet_pton(AF_INET6, text, a), 1) << text;
    const char* n = ProtoNameOfIp6(a);
    return n ? n : "";
}

void Learn(const TestFrame& f)
{
    ProtoNamesLearn(DpuFrame(f.data.data(), int(f.data.size())));
}

// Every test starts with nothing learnt and no hosts file.
class ProtoNames : public testing::Test {
protected:
    void SetUp() override
    {
        ProtoNamesReset();
        ProtoNamesLoadHosts(nullptr);
    }
    void TearDown() override { ProtoNamesReset(); }
};

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A name in wire form, uncompressed.
std::vector<uint8_t> Wire(const std::string& name)
{
    std::vector<uint8_t> wire;
    for (size_t start = 0; start < name.size();) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        wire.push_back(uint8_t(dot - start));
        wire.insert(wire.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    wire.push_back(0);
    return wire;
}

std::vector<uint8_t> A(uint32_t address)
{
    return {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
            uint8_t(address)};
}

struct Rr {
    std::string owner;
    uint8_t type;
    std::vector<uint8_t> data;
};

// A DNS response over UDP/IPv4 from port 53: one question, then answers.
TestFrame Response(const std::string& question, const std::vector<Rr>& answers)
{
    std::vector<uint8_t> dns = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, uint8_t(answers.size()),
                                0,    0,    0,    0};
    Append(dns, Wire(question));
    Append(dns, {0, 1, 0, 1});
    for (const Rr& r : answers) {
        Append(dns, Wire(r.owner));
        Append(dns, {0, r.type, 0, 1, 0, 0, 0, 60, 0, uint8_t(r.data.size())});
        Append(dns, r.data);
    }
    const size_t udp = 8 + dns.size();
    std::vector<uint8_t> f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    Append(f, {0x45, 0, uint8_t((20 + udp) >> 8), uint8_t(20 + udp), 0, 0, 0, 0, 64, 17, 0, 0});
    Append(f, {10, 77, 53, 1, 10, 77, 53, 2});
    Append(f, {0, 53, 0x9c, 0x40, uint8_t(udp >> 8), uint8_t(udp), 0, 0});
    Append(f, dns);
    return TestFrame{f, uint32_t(f.size())};
}

// "h<k>.test", built by appending (literal + temporary string trips a
// false -Wrestrict of g++ 12 at -O3).
std::string Host(uint32_t k)
{
    std::string name = "h";
    return name.append(std::to_string(k)).append(".test");
}

TestFrame Response(const std::string& name, uint32_t address)
{
    return Response(name, {{name, 1, A(address)}});
}

}  // namespace

TEST_F(ProtoNames, LearntFromTheAnswersOfTheFixture)
{
    for (const TestFrame& f : ReadFrames(ProtoFixture("dns.pcap"))) Learn(f);
    const struct {
        const char* address;
        const char* name;  // "" when nothing may be learnt
    } kCases[] = {
        {"10.77.53.10", "www.example.test"},  // the last answer for it (over TCP)
        {"fd00:77::10", "www.example.test"},
        {"10.77.53.25", "mail.example.test"},
        {"10.77.53.1", "ns1.example.test"},
        {"fd00:77::2", "cli.example.test"},
        {"10.77.53.2", ""},   // the client: only its IPv6 address was asked for
        {"10.77.53.50", ""},  // a SRV target: its address came in no answer
    };
    for (const auto& c : kCases) {
        const bool v6 = std::string(c.address).find(':') != std::string::npos;
        EXPECT_EQ(v6 ? NameOf6(c.address) : NameOf4(c.address), c.name) << c.address;
    }
}

TEST_F(ProtoNames, OnlyResponsesWithoutErrorTeach)
{
    const auto frames = ReadFrames(ProtoFixture("dns.pcap"));
    const auto rows = ReadTshark(ProtoFixture("dns.tshark.tsv"));
    ASSERT_EQ(frames.size(), rows.size());
    for (size_t k = 0; k < frames.size(); k++) {
        const auto& r = rows[k];
        const std::string info = r.count("_ws.col.Info") ? r.at("_ws.col.Info") : "";
        // The question for the alias: the address goes under the name asked for.
        if (info.find("CNAME") != std::string::npos) {
            ProtoNamesReset();
            Learn(frames[k]);
            EXPECT_EQ(NameOf4("10.77.53.10"), "alias.example.test") << info;
        }
        // Questions and the NXDOMAIN answer learn nothing.
        if (info.find("response") == std::string::npos ||
            info.find("No such name") != std::string::npos) {
            ProtoNamesReset();
            Learn(frames[k]);
            EXPECT_EQ(NameOf4("10.77.53.10"), "") << info;
            EXPECT_EQ(NameOf4("10.77.53.25"), "") << info;
        }
    }
}

TEST_F(ProtoNames, LearntFromMdnsAnnouncements)
{
    for (const TestFrame& f : ReadFrames(ProtoFixture("dns-crafted.pcap"))) Learn(f);
    EXPECT_EQ(NameOf4("10.77.53.60"), "printer.local");
    EXPECT_EQ(NameOf6("fe80::42"), "printer.local");
    // Answers whose owner loops or points past the message teach nothing;
    // the one answer of a message that counts three is learnt.
    EXPECT_EQ(NameOf4("10.77.53.10"), "www.example.test");
}

TEST_F(ProtoNames, CnameChainsLeadBackToTheNameAskedFor)
{
    Learn(Response("a.test", {{"a.test", 5, Wire("b.test")},
                              {"b.test", 5, Wire("c.test")},
                              {"c.test", 1, A(Ip4("10.77.53.70"))}}));
    EXPECT_EQ(NameOf4("10.77.53.70"), "a.test");
    // A chain that loops ends after a bounded number of steps on one of its names.
    Learn(Response("x.test", {{"x.test", 5, Wire("y.test")},
                              {"y.test", 5, Wire("x.test")},
                              {"x.test", 1, A(Ip4("10.77.53.71"))}}));
    const std::string looped = NameOf4("10.77.53.71");
    EXPECT_TRUE(looped == "x.test" || looped == "y.test") << looped;
}

TEST_F(ProtoNames, HostsFileBehindTheAnswers)
{
    const ScratchDir scratch("kestrova-names");
    ASSERT_FALSE(scratch.path().empty());
    const std::string path = scratch / "hosts";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "127.0.0.1\tlocalhost\n"
        "10.77.53.10 www-hosts www  # the first name is the one shown\n"
        "::1 ip6-localhost ip6-loopback\n"
        "# 10.77.53.99 commented\n"
        "not-an-address name\n"
        "10.77.53.10 second-line\n"
        "10.77.53.77\n",
        f);
    std::fclose(f);
    ProtoNamesLoadHosts(path.c_str());

    EXPECT_EQ(NameOf4("127.0.0.1"), "localhost");
    EXPECT_EQ(NameOf4("10.77.53.10"), "www-hosts");
    EXPECT_EQ(NameOf6("::1"), "ip6-localhost");
    EXPECT_EQ(NameOf4("10.77.53.99"), "");
    EXPECT_EQ(NameOf4("10.77.53.77"), "");
    // An answer on the wire comes before the hosts file; forgetting the
    // answers leaves the file's name.
    Learn(Response("www.example.test", Ip4("10.77.53.10")));
    EXPECT_EQ(NameOf4("10.77.53.10"), "www.example.test");
    ProtoNamesReset();
    EXPECT_EQ(NameOf4("10.77.53.10"), "www-hosts");
}

TEST_F(ProtoNames, AFullTableForgetsTheOldestFirst)
{
    const uint32_t base = Ip4("10.78.0.0");
    for (uint32_t k = 0; k <= uint32_t(PROTO_NAMES_LEARNT); k++) Learn(Response(Host(k), base + k));
    EXPECT_EQ(ProtoNameOfIp4(base), nullptr);
    ASSERT_NE(ProtoNameOfIp4(base + 1), nullptr);
    EXPECT_STREQ(ProtoNameOfIp4(base + 1), "h1.test");
    const std::string last = Host(PROTO_NAMES_LEARNT);
    EXPECT_EQ(ProtoNameOfIp4(base + PROTO_NAMES_LEARNT), last);
    // A new answer for an address known replaces its name in place.
    Learn(Response("again.test", base + 1));
    EXPECT_STREQ(ProtoNameOfIp4(base + 1), "again.test");
    EXPECT_STREQ(ProtoNameOfIp4(base + 2), "h2.test");
}
