// Filters end to end: the monitor runs headless on a replayed capture of
// real traffic; a key script sets up a positive packet filter on an
// EtherType through the Filters menu and saves it to a filter file, a second
// run reads that file back. Each dump must hold exactly the pcap's frames of
// that type, byte for byte.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<uint8_t>;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames of a pcap file whose EtherType is type.
std::vector<Frame> PcapFrames(const std::string& path, uint16_t type)
{
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), err);
    EXPECT_NE(p, nullptr) << err;
    std::vector<Frame> out;
    if (!p) return out;
    pcap_pkthdr* h;
    const u_char* data;
    while (pcap_next_ex(p, &h, &data) == 1)
        if (h->caplen >= 14 && (data[12] << 8 | data[13]) == type)
            out.emplace_back(data, data + h->caplen);
    pcap_close(p);
    return out;
}

// The frames of a dump file's records; false when the header, the clock
// origin or a record is not well formed.
bool DumpFrames(const std::string& d, std::vector<Frame>* out)
{
    if (d.size() < 63 || static_cast<uint8_t>(d[0]) != 0xFE || d.compare(3, 14, "FRAME dumpfile"))
        return false;
    size_t at = 63;
    // The clock origin record before the first frame.
    if (d.size() > at && (static_cast<uint8_t>(d[at]) != 0xFA || d[at + 1] != 15)) return false;
    if (d.size() > at) at += 15;
    while (at < d.size()) {
        if (at + 21 > d.size() || static_cast<uint8_t>(d[at]) != 0xF8) return false;
        size_t len = static_cast<uint8_t>(d[at + 1]) | static_cast<uint8_t>(d[at + 2]) << 8;
        size_t n = static_cast<uint8_t>(d[at + 11]) | static_cast<uint8_t>(d[at + 12]) << 8;
        if (len != n + 21 || at + len > d.size()) return false;
        out->emplace_back(d.begin() + static_cast<long>(at + 21),
                          d.begin() + static_cast<long>(at + len));
        at += len;
    }
    return true;
}

class FiltersE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Where the build put the sources and the program.
        src = KESTROVA_SOURCE;
        program = KESTROVA_PROGRAM;
        dir = std::filesystem::temp_directory_path() /
              ("kestrova-filters-e2e-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The shipped configuration without trace lines, and the shipped names.
        std::ifstream in(src + "/etc/KESTROVA.INI");
        std::ofstream out(dir + "/KESTROVA.INI");
        for (std::string line; std::getline(in, line);)
            out << (line.rfind("DebugLevel", 0) == 0 ? "DebugLevel = 0" : line) << "\n";
        std::filesystem::copy_file(src + "/etc/DP.INI", dir + "/DP.INI");
        pcap = src + "/tests/fileview/fixtures/live.pcap";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the monitor in the test's directory with the key script keys;
    // the exit code (3 when an until: of the script timed out).
    int Run(const std::string& keys)
    {
        std::filesystem::remove(dir + "/pktcapt.dmp");
        std::ofstream(dir + "/keys") << keys << "\n";
        std::string cmd = "cd '" + dir + "' && timeout 60 '" + program +
                          "' --pw-headless --pw-keys keys --pw-snap snaps -r '" + pcap +
                          "' >out.txt 2>&1";
        int status = std::system(cmd.c_str());
        int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        snaps = ReadAll(dir + "/snaps");
        if (rc != 0)
            std::fprintf(stderr, "%s\n%s\n", ReadAll(dir + "/out.txt").c_str(), snaps.c_str());
        return rc;
    }

    std::string src, program, dir, pcap, snaps;
};

TEST_F(FiltersE2e, PositivePacketFilterOnAnEtherTypeKeepsOnlyThoseFrames)
{
    const std::vector<Frame> ip = PcapFrames(pcap, 0x0800);
    ASSERT_EQ(ip.size(), 19u);  // and 2 ARP frames, which must not pass
    const std::string done = "until:\"#Packets: 19\":20000 wait:300 snap";

    // Capture menu: Filters; Positive packet filters; Add filter; Protocols
    // menu, "Self define", type 0800; out to the Filters menu, Write filter
    // file as ip.fil; out of the Filters and Capture menus: the capture runs.
    ASSERT_EQ(Run("until:\"Max. runtime\":20000 Down Down Down Down Enter "
                  "Down Down Enter Enter \"P\" Home Enter \"0800\" Enter Esc Esc "
                  "Up Enter \"ip.fil\" Enter Esc Esc " +
                  done),
              0);
    std::vector<Frame> got;
    ASSERT_TRUE(DumpFrames(ReadAll(dir + "/pktcapt.dmp"), &got));
    EXPECT_EQ(got, ip);
    EXPECT_EQ(ReadAll(dir + "/ip.fil"), "+P P0800\n");
    // The Filter Status window names the type from DP.INI.
    EXPECT_NE(snaps.find("│+P│1│             │             │IPv4"), std::string::npos);
    EXPECT_NE(snaps.find("1 packet"), std::string::npos);

    // A fresh run reads the filter file: the mask offered, the only file.
    ASSERT_EQ(Run("until:\"Max. runtime\":20000 Down Down Down Down Enter "
                  "Enter Enter until:\"ip.fil\" Enter Esc Esc " +
                  done),
              0);
    got.clear();
    ASSERT_TRUE(DumpFrames(ReadAll(dir + "/pktcapt.dmp"), &got));
    EXPECT_EQ(got, ip);
}

}  // namespace
