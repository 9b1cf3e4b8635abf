// The DHCP row held against tshark's decode of a real exchange (dnsmasq and
// dhclient) and of crafted edge cases. After a deliberate change of the
// fixtures: tests/proto/regen_dhcp.sh, then look at the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/proto/proto_support.h"

namespace {

// The text with list and hex continuation lines joined to the line before.
std::string Joined(std::string text)
{
    for (size_t k; (k = text.find("\n  ")) != std::string::npos;) text.erase(k, 3);
    return text;
}

// Option codes in the order the text shows them; pads and the end left out.
std::vector<int> OptionCodes(const std::string& text)
{
    std::vector<int> codes;
    for (size_t k = 0; (k = text.find("\nOption ", k)) != std::string::npos; k++) {
        const int code = std::atoi(text.c_str() + k + 8);
        if (code != 255) codes.push_back(code);
    }
    return codes;
}

// The request list's items: the lines "  N name" after the option's line.
std::vector<std::string> RequestItems(const std::string& text)
{
    std::vector<std::string> items;
    size_t k = text.find("Parameter Request List: ");
    if (k == std::string::npos) return items;
    k = text.find('\n', k);
    while (k != std::string::npos && text.compare(k, 3, "\n  ") == 0) {
        const size_t end = text.find('\n', k + 1);
        const std::string line = text.substr(k + 3, end - k - 3);
        items.push_back(line.substr(0, line.find(' ')));
        k = end;
    }
    return items;
}

// Fields shown after a label, each occurrence as tshark gives it.
constexpr TsharkLabel kLabelled[] = {
    {"dhcp.hw.len", "Hardware address length: "},
    {"dhcp.hops", "Hops: "},
    {"dhcp.id", "Transaction ID: "},
    {"dhcp.secs", "Seconds elapsed: "},
    {"dhcp.flags", "Flags: "},
    {"dhcp.ip.client", "Client IP address: "},
    {"dhcp.ip.your", "Your (client) IP address: "},
    {"dhcp.ip.server", "Next server IP address: "},
    {"dhcp.ip.relay", "Relay agent IP address: "},
    {"dhcp.server", "Server host name: "},
    {"dhcp.file", "Boot file name: "},
    {"dhcp.option.hostname", "Host Name: "},
    {"dhcp.option.requested_ip_address", "Requested IP Address: "},
    {"dhcp.option.dhcp_server_id", "DHCP Server Identifier: "},
    {"dhcp.option.subnet_mask", "Subnet Mask: "},
    {"dhcp.option.broadcast_address", "Broadcast Address: "},
    {"dhcp.option.domain_name", "Domain Name: "},
    {"dhcp.option.message", "Message: "},
    {"dhcp.option.dhcp_max_message_size", "Maximum DHCP Message Size: "},
    {"dhcp.option.interface_mtu", "Interface MTU: "},
    {"dhcp.option.option_overload", "Option Overload: "},
    {"dhcp.option.tftp_server_name", "TFTP Server Name: "},
    {"dhcp.option.bootfile_name", "Bootfile name: "},
    {"dhcp.option.vendor_class_id", "Vendor class identifier: "},
    {"dhcp.client_id.type", "Client identifier: type "},
};
// Lists and values shown on the option's line or the lines below it.
constexpr const char* kListed[] = {
    "dhcp.hw.mac_addr",
    "dhcp.option.router",
    "dhcp.option.domain_name_server",
    "dhcp.option.ntp_server",
    "dhcp.option.agent_information_option.agent_circuit_id",
    "dhcp.option.agent_information_option.agent_remote_id",
};
// Times in seconds.
constexpr TsharkLabel kSeconds[] = {
    {"dhcp.option.ip_address_lease_time", "IP Address Lease Time: "},
    {"dhcp.option.renewal_time_value", "Renewal Time Value: "},
    {"dhcp.option.rebinding_time_value", "Rebinding Time Value: "},
    {"dhcp.option.time_offset", "Time Offset: "},
};

class DhcpGolden : public testing::TestWithParam<const char*> {};

TEST_P(DhcpGolden, AgreesWithTshark)
{
    ForEachGolden(GetParam(), [](const GoldenFrame& g, const std::string& text) {
        const TestFrame& f = g.frame;
        const TsharkFields& t = g.fields;
        const int caplen = int(f.data.size());
        const std::string joined = Joined(text);
        ASSERT_TRUE(Has(text, "[DHCP message]"));

        const bool cut = caplen < int(f.length);
        const std::string info = TsharkField(t, "_ws.col.Info");
        const bool malformed = Has(info, "[Malformed Packet]");
        ExpectMarks(text, g);
        if (!cut) {
            EXPECT_EQ(SummaryOf(f.data.data(), caplen), info.substr(0, info.find('[')));
        }

        if (t.count("dhcp.cookie")) {
            EXPECT_TRUE(Has(text, "Magic cookie: DHCP"));
        }
        if (t.count("dhcp.type")) {
            EXPECT_TRUE(Has(text, "Op: " + t.at("dhcp.type") + " ("));
        }
        const auto hw = TsharkAll(t, "dhcp.hw.type");
        if (!hw.empty()) {
            EXPECT_TRUE(Has(text, "Hardware type: " +
                                      std::to_string(std::strtoul(hw[0].c_str(), nullptr, 16))));
        }
        ExpectLabelled(text, t, kLabelled);
        for (const char* field : kListed)
            for (const std::string& v : TsharkAll(t, field)) {
                EXPECT_TRUE(Has(joined, v)) << field << " " << v;
            }
        for (const TsharkLabel& l : kSeconds)
            for (const std::string& v : TsharkAll(t, l.field)) {
                EXPECT_TRUE(Has(text, l.label + (v == "4294967295" ? "infinity" : v + " s")))
                    << l.field << " " << v;
            }
        for (const std::string& v : TsharkAll(t, "dhcp.option.dhcp")) {
            const char* names[] = {"?",   "Discover", "Offer",   "Request", "Decline",
                                   "ACK", "NAK",      "Release", "Inform"};
            const int type = std::atoi(v.c_str());
            if (type >= 1 && type <= 8) {
                EXPECT_TRUE(
                    Has(text, std::string("DHCP Message Type: ") + names[type] + " (" + v + ")"));
            }
        }
        EXPECT_EQ(RequestItems(text), TsharkAll(t, "dhcp.option.request_list_item"));

        // The same options (the overloaded fields' ones in another order),
        // and the value of each shown in hex as tshark's.
        std::vector<int> want;
        for (const std::string& c : TsharkAll(t, "dhcp.option.type"))
            if (c != "0") want.push_back(std::atoi(c.c_str()));
        const auto values = TsharkAll(t, "dhcp.option.value");
        for (size_t k = 0; k < want.size() && k < values.size() && !malformed; k++) {
            const std::string line = "Option " + std::to_string(want[k]) + ": length ";
            if (Has(text, line)) {
                EXPECT_TRUE(Has(joined, values[k])) << line;
            }
        }
        std::vector<int> got = OptionCodes(text);
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        if (!cut && !malformed) {
            EXPECT_EQ(got, want);
        }

        ExpectCutsEnd(f.data.data(), caplen);
    });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DhcpGolden, testing::Values("dhcp", "dhcp-crafted"));

// Where a length runs past the message: a cut frame ends with the end mark,
// a whole one is marked bad; and BOOTP without options reads as BOOTP.
TEST(Dhcp, TellsCutFramesFromBadLengths)
{
    const FrameShows cases[] = {
        {4, "Option 12 Host Name: kestrova-c! length 40 past the message's end"},
        {5,
         "Option 6 Domain Name Server:\n  10.77.40.1\n  10.77.40.2\nOption 15 Domain Name: k<end>"},
        {12, "Agent Circuit ID (1): length 9! past the option's end"},
        {13, "Option 12 Host Name: ! no length"},
        {14, "! malformed: the message ends at byte 100"},
        {2,
         "Magic cookie: none\nVendor area: 64 bytes\nServer host name: bootsrv\nBoot file name: "
         "pxelinux.0"},
        {10, "Client hardware address: none"},
    };
    ExpectFramesShow("dhcp-crafted", cases);
}

}  // namespace
