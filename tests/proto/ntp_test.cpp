// The NTP row held against tshark's decode of real exchanges (chronyd as the
// server, ntpdate and chronyd as clients) and of crafted edge cases. After a
// deliberate change of the fixtures: tests/proto/regen_ntp.sh, then look at
// the diff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/proto/proto_support.h"

namespace {

unsigned long Num(const std::string& s)
{
    return std::strtoul(s.c_str(), nullptr, 0);
}

std::string Format(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// The reference ID as the text shows it, from tshark's bytes in hex: an
// IPv4 address above stratum 1, else its printable ASCII characters.
std::string RefId(const std::string& hex, unsigned long stratum)
{
    const unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    char buf[32];
    if (stratum >= 2) {
        std::snprintf(buf, sizeof buf, "%lu.%lu.%lu.%lu", v >> 24, v >> 16 & 255, v >> 8 & 255,
                      v & 255);
        return buf;
    }
    if (v == 0) return "NULL";
    std::string text = "'";
    for (int k = 3; k >= 0; k--) {
        const char c = char(v >> (8 * k) & 255);
        if (c >= 0x20 && c < 0x7F) text += c;
    }
    return text + "'";
}

// Fields shown after a label as tshark gives them.
constexpr TsharkLabel kLabelled[] = {
    {"ntp.flags.vn", "Version: "},
    {"ntp.flags.mode", "Mode: "},
    {"ntp.stratum", "Stratum: "},
    {"ntp.ppoll", "Poll: "},
    {"ntp.keyid", "Key ID: "},
    {"ntp.mac", "MAC: "},
    {"ntp.ctrl.flags2.r", "Flags: response "},
    {"ntp.ctrl.flags2.opcode", "Opcode: "},
    {"ntp.ctrl.sequence", "Sequence: "},
    {"ntp.ctrl.status", "Status: "},
    {"ntp.ctrl.associd", "Association ID: "},
    {"ntp.ctrl.offset", "Offset: "},
    {"ntp.ctrl.count", "Count: "},
    {"ntp.priv.flags.r", "Response: "},
    {"ntp.priv.auth", "Authenticated: "},
    {"ntp.priv.impl", "Implementation: "},
    {"ntp.priv.reqcode", "Request code: "},
    {"ntp.priv.itemsize", "Item size: "},
};

// Time stamps: one occurrence each, whose text holds the aggregator ','.
constexpr TsharkLabel kTimes[] = {
    {"ntp.reftime", "Reference time: "},
    {"ntp.org", "Origin time: "},
    {"ntp.rec", "Receive time: "},
    {"ntp.xmt", "Transmit time: "},
};

class NtpGolden : public testing::TestWithParam<const char*> {};

TEST_P(NtpGolden, AgreesWithTshark)
{
    ForEachGolden(GetParam(), [](const GoldenFrame& g, const std::string& text) {
        const TestFrame& f = g.frame;
        const TsharkFields& t = g.fields;
        const int caplen = int(f.data.size());
        ASSERT_TRUE(Has(text, "[NTP message]"));

        const std::string info = TsharkField(t, "_ws.col.Info");
        ExpectMarks(text, g);
        EXPECT_EQ(SummaryOf(f.data.data(), caplen), info.substr(0, info.find('[')));

        ExpectLabelled(text, t, kLabelled);
        for (const TsharkLabel& l : kTimes) {
            if (t.count(l.field)) {
                EXPECT_TRUE(Has(text, l.label + t.at(l.field) + "\n")) << l.field;
            }
        }
        if (t.count("ntp.flags.li")) {
            EXPECT_TRUE(Has(text, "Leap indicator: " + t.at("ntp.flags.li") + " ("));
        }
        if (t.count("ntp.precision")) {
            const int p = int(int8_t(Num(t.at("ntp.precision"))));
            EXPECT_TRUE(Has(text, "Precision: " + std::to_string(p) + " ("));
        }
        if (t.count("ntp.rootdelay")) {
            EXPECT_TRUE(
                Has(text, Format("Root delay: %.6f s", Num(t.at("ntp.rootdelay")) / 65536.0)));
        }
        if (t.count("ntp.rootdispersion")) {
            EXPECT_TRUE(Has(text, Format("Root dispersion: %.6f s",
                                         Num(t.at("ntp.rootdispersion")) / 65536.0)));
        }
        if (t.count("ntp.refid") && t.count("ntp.stratum")) {
            EXPECT_TRUE(
                Has(text, "Reference ID: " + RefId(t.at("ntp.refid"), Num(t.at("ntp.stratum")))));
        }
        if (t.count("ntp.ext.type")) {
            char ext[64];
            std::snprintf(ext, sizeof ext, "Extension field: type 0x%04lx, length %lu",
                          Num(t.at("ntp.ext.type")), Num(t.at("ntp.ext.length")));
            EXPECT_TRUE(Has(text, ext));
        }
        if (t.count("ntp.priv.err")) {
            EXPECT_TRUE(Has(text, "Error: " + std::to_string(Num(t.at("ntp.priv.err"))) +
                                      ", items " + t.at("ntp.priv.numitems")));
        }
        ExpectCutsEnd(f.data.data(), caplen);
    });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtpGolden, testing::Values("ntp", "ntp-crafted"));

// A time stamp's seconds with the top bit clear lie in era 1 (from 2036),
// its fraction is truncated to nanoseconds, and zero is NULL; a control
// message's count past the message and a message shorter than its header
// are marked bad.
TEST(Ntp, EdgesOfTimeStampsAndLengths)
{
    const FrameShows cases[] = {
        {1, "Reference time: NULL\nOrigin time: NULL\n"},
        {4, "Version: 3\nMode: 1 (symmetric active)\nLeap indicator: 1 (last minute"},
        {2, "Origin time: Jan 20, 1968 03:14:08.000000000 UTC"},
        {2, "Receive time: Feb  7, 2036 06:28:32.000000001 UTC"},
        {2, "Reference time: Dec 19, 2024 07:31:40.999999999 UTC"},
        {3, "Reference ID: 'RATE'"},
        {11, "Count: 40! past the message's end at byte 17"},
        {14, "Origin time: Dec 19, 2024 07:31:40.000000000 UTC\nReceive time: <end>"},
        {15,
         "Reference ID: 10.77.41.1\nReference time: \n! malformed: the message ends at byte 20"},
    };
    ExpectFramesShow("ntp-crafted", cases);
    const auto crafted = ReadFrames(ProtoFixture("ntp-crafted.pcap"));
    ASSERT_GE(crafted.size(), 15u);
    const TestFrame& shortMsg = crafted[14];
    const std::string text = DecodeMessage(shortMsg.data.data(), int(shortMsg.data.size()));
    EXPECT_FALSE(Has(text, "Origin time")) << text;
}

}  // namespace
