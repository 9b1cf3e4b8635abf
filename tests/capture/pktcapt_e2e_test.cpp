// The capture end to end: the monitor runs headless on a replayed pcap file,
// driven by a key script, and the dump file and the screen are checked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Frame = std::vector<uint8_t>;

void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
}

// Recorded 2023-11-14 22:13:20 UTC on, 0.5 ms apart.
constexpr uint32_t RECORDED_S = 1700000000;

// tail: the last frame is recorded that many seconds after the one before.
void WritePcap(const std::string& path, const std::vector<Frame>& frames, uint32_t tail = 0)
{
    std::string s;
    Put32(s, 0xa1b2c3d4);
    Put32(s, 2 | (4u << 16));  // version 2.4
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, 65535);
    Put32(s, 1);  // Ethernet
    for (size_t i = 0; i < frames.size(); i++) {
        const bool last = tail > 0 && i + 1 == frames.size();
        Put32(s, RECORDED_S + (last ? tail : 0));
        Put32(s, static_cast<uint32_t>(i * 500));  // 0.5 ms apart
        Put32(s, static_cast<uint32_t>(frames[i].size()));
        Put32(s, static_cast<uint32_t>(frames[i].size()));
        s.append(frames[i].begin(), frames[i].end());
    }
    std::ofstream(path, std::ios::binary) << s;
}

// An ARP request of 60 bytes from host n.
Frame Arp(int n)
{
    Frame f = {0xff, 0xff, 0xff, 0xff,
               0xff, 0xff, 0x02, 0x42,
               0xac, 0x11, 0x00, static_cast<uint8_t>(n),
               0x08, 0x06, 0x00, 0x01,
               0x08, 0x00, 0x06, 0x04,
               0x00, 0x01, 0x02, 0x42,
               0xac, 0x11, 0x00, static_cast<uint8_t>(n),
               10,   0,    0,    static_cast<uint8_t>(n),
               0,    0,    0,    0,
               0,    0,    10,   0,
               0,    1};
    f.resize(60);
    return f;
}

// An IPv4 frame of len bytes from host n.
Frame Ip(int n, int len)
{
    Frame f = {0x02,
               0x42,
               0xac,
               0x11,
               0x00,
               0x01,
               0x02,
               0x42,
               0xac,
               0x11,
               0x00,
               static_cast<uint8_t>(n),
               0x08,
               0x00,
               0x45,
               0x00,
               static_cast<uint8_t>((len - 14) >> 8),
               static_cast<uint8_t>(len - 14)};
    for (int i = static_cast<int>(f.size()); i < len; i++)
        f.push_back(static_cast<uint8_t>(i * 5 + n));
    return f;
}

struct MonitorRun {
    int rc = -1;
    std::string dump;   // the dump file's bytes
    std::string snaps;  // the snapshots, as the kit wrote them
    std::string out;    // what the program wrote to standard output and error
    // The files of a series, pktcapt-NNNNN.dmp, by their numbers.
    std::map<int, std::string> series;
};

// Besides the shipped configuration: the lines that stand for its limits in
// [PktCapt] (NULL: the shipped ones), options after the first file's name
// (",stamp=arrival"), more command-line options ("-c 50") and the seconds
// before the first file's last frame.
struct Extra {
    const char* limits = nullptr;
    std::string replay;
    std::string args;
    uint32_t tail = 0;
};

// Runs the monitor in a directory of its own with the shipped configuration
// (no debug trace), replaying frames, and each of more as a device of its
// own, with the key script keys.
MonitorRun Monitor(const std::string& name, const std::vector<Frame>& frames,
                   const std::string& keys, const std::vector<std::vector<Frame>>& more = {},
                   const Extra& x = {})
{
    std::string tmpl =
        (std::filesystem::temp_directory_path() / ("kestrova-e2e-" + name + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    const std::string dir = tmpl;
    const std::string src = KESTROVA_SOURCE, bin = KESTROVA_PROGRAM;
    {
        std::ifstream in(src + "/etc/KESTROVA.INI");
        std::ofstream out(dir + "/KESTROVA.INI");
        std::string line;
        while (std::getline(in, line)) {
            if (x.limits && line.rfind("MaxFileSize", 0) == 0) out << x.limits;
            if (x.limits && line.rfind("Max", 0) == 0) continue;
            out << (line.rfind("DebugLevel", 0) == 0 ? "DebugLevel = 0" : line) << "\n";
        }
    }
    std::filesystem::copy_file(src + "/etc/DP.INI", dir + "/DP.INI");
    WritePcap(dir + "/frames.pcap", frames, x.tail);
    std::string sources = " -r frames.pcap" + x.replay;
    for (size_t i = 0; i < more.size(); i++) {
        WritePcap(dir + "/more" + std::to_string(i) + ".pcap", more[i]);
        sources += " -r more" + std::to_string(i) + ".pcap";
    }
    std::ofstream(dir + "/keys") << keys << "\n";

    const std::string cmd = "cd '" + dir + "' && timeout 60 '" + bin +
                            "' --pw-headless --pw-keys keys --pw-snap snaps " + x.args + sources +
                            " >out.txt 2>&1";
    MonitorRun r;
    int status = std::system(cmd.c_str());
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    r.dump = read(dir + "/pktcapt.dmp");
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() == 17 && name.rfind("pktcapt-", 0) == 0 && name.substr(13) == ".dmp")
            r.series[std::stoi(name.substr(8, 5))] = read(e.path().string());
    }
    r.snaps = read(dir + "/snaps");
    r.out = read(dir + "/out.txt");
    if (r.rc != 0) std::fprintf(stderr, "%s\n%s\n", r.out.c_str(), r.snaps.c_str());
    std::filesystem::remove_all(dir);
    return r;
}

// The frames of a dump file's records, in order; false when a record is not
// a well-formed frame record, or the clock origin record is not before the
// first frame.
bool DumpFrames(const std::string& d, std::vector<Frame>* out)
{
    if (d.size() < 63 || d.compare(3, 14, "FRAME dumpfile") != 0) return false;
    size_t at = 63;
    if (d.size() > at && (static_cast<uint8_t>(d[at]) != 0xFA || d[at + 1] != 15)) return false;
    if (d.size() > at) at += 15;
    while (at < d.size()) {
        if (at + 21 > d.size() || static_cast<uint8_t>(d[at]) != 0xF8) return false;
        size_t len = static_cast<uint8_t>(d[at + 1]) | (static_cast<uint8_t>(d[at + 2]) << 8);
        size_t n = static_cast<uint8_t>(d[at + 11]) | (static_cast<uint8_t>(d[at + 12]) << 8);
        if (len != n + 21 || at + len > d.size()) return false;
        for (int i = 13; i < 21; i++)
            if (d[at + static_cast<size_t>(i)] != 0) return false;
        out->emplace_back(d.begin() + static_cast<long>(at + 21),
                          d.begin() + static_cast<long>(at + len));
        at += len;
    }
    return true;
}

TEST(PktCaptE2e, BuiltInLimitsWith60ByteFramesGive101Records)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 150; i++) frames.push_back(Arp(i));
    // A [PktCapt] section that names no limit: 10240 bytes, 100 frames, 100 s.
    MonitorRun r =
        Monitor("defaults", frames,
                "until:\"Max. runtime\":20000 Esc until:\"#Packets: 101\":20000 wait:300 snap", {},
                Extra{"", "", ""});
    ASSERT_EQ(r.rc, 0);
    std::vector<Frame> got;
    ASSERT_TRUE(DumpFrames(r.dump, &got));
    ASSERT_EQ(got.size(), 101u);
    EXPECT_EQ(r.dump.size(), 63u + 15u + 101u * 81u);
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], frames[i]) << "frame " << i;
    EXPECT_NE(r.snaps.find("#Packets: 101"), std::string::npos);
    EXPECT_NE(r.snaps.find("Filesize: 8259"), std::string::npos);
}

TEST(PktCaptE2e, TheShippedConfigurationCapturesUntilStopped)
{
    // 500 frames, then one a minute later, at the recorded pace: after the
    // 500th the capture goes on waiting for it.
    std::vector<Frame> frames;
    for (int i = 0; i < 501; i++) frames.push_back(Arp(i));
    MonitorRun r = Monitor("shipped", frames,
                           "until:\"Max. runtime\":20000 snap Esc until:\"#Packets: 500 \":20000 "
                           "wait:300 snap",
                           {}, Extra{nullptr, "", "", 60});
    ASSERT_EQ(r.rc, 0);
    std::vector<Frame> got;
    ASSERT_TRUE(DumpFrames(r.dump, &got));
    ASSERT_EQ(got.size(), 500u);
    EXPECT_EQ(got.back(), frames[499]);
    EXPECT_NE(r.snaps.find("#Packets: 500       Max: none"), std::string::npos) << r.snaps;
    // The menu says there is no limit; after the last frame the capture runs on.
    EXPECT_NE(r.snaps.find("Max. dumpfile size     no limit"), std::string::npos) << r.snaps;
    EXPECT_NE(r.snaps.find("Max. runtime           no limit"), std::string::npos) << r.snaps;
    EXPECT_NE(r.snaps.find("State: running"), std::string::npos) << r.snaps;
    EXPECT_NE(r.out.find("500 frames written, 0 missed"), std::string::npos) << r.out;
}

// The limits of [PktCapt] are what the Capture menu starts with; 0 is none.
TEST(PktCaptE2e, LimitsComeFromTheSection)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 300; i++) frames.push_back(Arp(i));
    const struct {
        const char* limits;
        size_t written;
        const char* state;
    } cases[] = {
        {"MaxFileSize = 0\nMaxPackets = 9\nMaxRuntime = 0\n", 10, "State: stopped, frame limit"},
        // 63 + 15 + 12 * 81 = 1050 bytes; a thirteenth record passes 1100.
        {"MaxFileSize = 1100\nMaxPackets = 0\nMaxRuntime = 0\n", 12, "State: stopped, size limit"},
        {"MaxPackets = 0\n", 125, "State: stopped, size limit"},  // 10240 bytes hold
        {"MaxFileSize = 0\nMaxPackets = 0\n", 300, "State: stopped, replay finished"},
    };
    for (const auto& c : cases) {
        MonitorRun r = Monitor("section", frames,
                               "until:\"Max. runtime\":20000 Esc until:\"State: stopped\":20000 "
                               "wait:300 snap",
                               {}, Extra{c.limits, "", ""});
        ASSERT_EQ(r.rc, 0) << c.limits;
        std::vector<Frame> got;
        ASSERT_TRUE(DumpFrames(r.dump, &got)) << c.limits;
        EXPECT_EQ(got.size(), c.written) << c.limits;
        EXPECT_NE(r.snaps.find(c.state), std::string::npos) << c.limits << r.snaps;
    }
}

TEST(PktCaptE2e, ABadLimitFailsTheStartByName)
{
    MonitorRun r = Monitor("badlimit", {Arp(1)}, "wait:100", {},
                           Extra{"MaxFileSize = 0\nMaxPackets = lots\n", "", ""});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("KESTROVA.INI line "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[PktCapt] MaxPackets = lots: 0 (no limit) to 999999999 frames"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.dump.empty());
}

// -c as tcpdump's: exactly COUNT frames, then the program ends by itself
// (the key script would wait for a text that never comes), exit 0.
TEST(PktCaptE2e, CountWritesExactlyThatManyAndEnds)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 500; i++) frames.push_back(Arp(i));
    MonitorRun r =
        Monitor("count", frames, "until:\"Max. runtime\":20000 Esc until:\"kt-never-shown\":30000",
                {}, Extra{nullptr, "", "-c 50"});
    ASSERT_EQ(r.rc, 0);
    std::vector<Frame> got;
    ASSERT_TRUE(DumpFrames(r.dump, &got));
    ASSERT_EQ(got.size(), 50u);
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], frames[i]) << "frame " << i;
    EXPECT_NE(r.out.find("50 frames written, 0 missed"), std::string::npos) << r.out;
}

uint64_t Le(const std::string& d, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | static_cast<uint8_t>(d[at + static_cast<size_t>(i)]);
    return v;
}

// The time stamps (seconds, microseconds) of a dump as kestrova-pcap exports
// it to a pcap file; empty when the export fails.
std::vector<std::pair<uint32_t, uint32_t>> ExportedStamps(const std::string& dump)
{
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "kestrova-e2e-export-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    std::ofstream(tmpl + "/in.dmp", std::ios::binary) << dump;
    const std::string cmd = std::string("'") + KESTROVA_PCAP + "' export '" + tmpl + "/in.dmp' '" +
                            tmpl + "/out.pcap' >/dev/null 2>&1";
    std::vector<std::pair<uint32_t, uint32_t>> stamps;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(tmpl + "/out.pcap", std::ios::binary);
        const std::string p((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto le32 = [&p](size_t at) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; i--)
                v = v << 8 | static_cast<uint8_t>(p[at + static_cast<size_t>(i)]);
            return v;
        };
        for (size_t at = 24; at + 16 <= p.size(); at += 16 + le32(at + 8))
            stamps.emplace_back(le32(at), le32(at + 4));
    }
    std::filesystem::remove_all(tmpl);
    return stamps;
}

// The viewer's list of a dump (-V) with its times of day (t), in UTC: the
// snapshot's text.
std::string ViewedTimes(const std::string& dump)
{
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "kestrova-e2e-view-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    const std::string src = KESTROVA_SOURCE;
    {
        std::ifstream in(src + "/etc/KESTROVA.INI");
        std::ofstream out(tmpl + "/KESTROVA.INI");
        std::string line;
        while (std::getline(in, line))
            out << (line.rfind("DebugLevel", 0) == 0 ? "DebugLevel = 0" : line) << "\n";
    }
    std::filesystem::copy_file(src + "/etc/DP.INI", tmpl + "/DP.INI");
    std::ofstream(tmpl + "/in.dmp", std::ios::binary) << dump;
    std::ofstream(tmpl + "/keys") << "until:\"00001 \":20000 \"t\" wait:200 snap Esc Esc\n";
    const std::string cmd =
        "cd '" + tmpl + "' && TZ=UTC timeout 60 '" + KESTROVA_PROGRAM +
        "' --pw-headless --pw-keys keys --pw-snap snaps -f KESTROVA.INI -V in.dmp"
        " >out.txt 2>&1";
    std::string snaps;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(tmpl + "/snaps", std::ios::binary);
        snaps.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(tmpl);
    return snaps;
}

// The dump of a replay keeps the file's time stamps, whatever the pace: its
// clock origin record is the first frame's recorded time and the frames'
// Times step as recorded; the export gives them back as recorded and the
// viewer shows the recorded times of day (22:13:20 UTC).
// stamp=arrival stamps them with today's time.
TEST(PktCaptE2e, ReplayedFramesKeepTheirRecordedTimes)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 40; i++) frames.push_back(Arp(i));
    const std::string keys =
        "until:\"Max. runtime\":20000 Esc until:\"replay finished\":20000 wait:100 snap";
    for (const char* replay : {"", ",rate=max", ",rate=20000"}) {
        MonitorRun r = Monitor("stamps", frames, keys, {}, Extra{nullptr, replay, ""});
        ASSERT_EQ(r.rc, 0) << replay;
        std::vector<Frame> got;
        ASSERT_TRUE(DumpFrames(r.dump, &got)) << replay;
        ASSERT_EQ(got.size(), frames.size()) << replay;
        EXPECT_EQ(Le(r.dump, 66, 8), uint64_t{RECORDED_S} * 1000000) << replay;
        const uint32_t first = static_cast<uint32_t>(Le(r.dump, 63 + 15 + 5, 4));
        EXPECT_EQ(static_cast<uint32_t>(Le(r.dump, 74, 4)), first) << replay;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(static_cast<uint32_t>(Le(r.dump, 63 + 15 + i * 81 + 5, 4)) - first, i * 500)
                << replay << " frame " << i;
        const std::string viewed = ViewedTimes(r.dump);
        EXPECT_NE(viewed.find("00001 22:13:20.000000 "), std::string::npos) << replay << viewed;
        EXPECT_NE(viewed.find("00002 22:13:20.000500 "), std::string::npos) << replay << viewed;
        const auto stamps = ExportedStamps(r.dump);
        ASSERT_EQ(stamps.size(), frames.size()) << replay;
        for (size_t i = 0; i < stamps.size(); i++)
            EXPECT_EQ(stamps[i], std::make_pair(RECORDED_S, static_cast<uint32_t>(i * 500)))
                << replay << " frame " << i;
    }
    MonitorRun r =
        Monitor("arrival", frames, keys, {}, Extra{nullptr, ",rate=max,stamp=arrival", ""});
    ASSERT_EQ(r.rc, 0);
    const int64_t origin = static_cast<int64_t>(Le(r.dump, 66, 8)) / 1000000;
    EXPECT_LT(std::llabs(origin - static_cast<int64_t>(std::time(nullptr))), 600) << origin;
    const auto stamps = ExportedStamps(r.dump);
    ASSERT_EQ(stamps.size(), frames.size());
    EXPECT_LT(std::llabs(int64_t{stamps[0].first} - static_cast<int64_t>(std::time(nullptr))), 600);
}

TEST(PktCaptE2e, SizeLimitStopsAtTheRecordThatWouldPassIt)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 150; i++) frames.push_back(Arp(i));
    // 63 + 15 + 11 * 81 = 969 bytes; a twelfth record would make 1050.
    MonitorRun r = Monitor("size", frames,
                           "until:\"Max. runtime\":20000 Enter \"1000\" Enter Esc "
                           "until:\"Filesize: 969\":20000 wait:300 snap");
    ASSERT_EQ(r.rc, 0);
    std::vector<Frame> got;
    ASSERT_TRUE(DumpFrames(r.dump, &got));
    ASSERT_EQ(got.size(), 11u);
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], frames[i]) << "frame " << i;
    EXPECT_NE(r.snaps.find("Max: 1000"), std::string::npos);
    EXPECT_NE(r.snaps.find("#Packets: 11"), std::string::npos);
}

TEST(PktCaptE2e, PositivePacketFilterOnAnEtherTypeKeepsOnlyThoseFrames)
{
    std::vector<Frame> frames, arp;
    for (int i = 0; i < 60; i++) {
        frames.push_back(i % 3 == 0 ? Arp(i) : Ip(i, 60 + (i * 97) % 1455));
        if (i % 3 == 0) arp.push_back(frames.back());
    }
    // Size limit out of the way; Filters, Positive packet filters, Add filter,
    // its protocol type typed in as 0806; then out of every menu.
    MonitorRun r = Monitor("filter", frames,
                           "until:\"Max. runtime\":20000 Enter \"999999\" Enter "
                           "Down Down Down Down Enter Down Down Enter Enter "
                           "\"P\" Enter \"0806\" Enter Esc Esc Esc Esc "
                           "until:\"#Packets: 20\":20000 wait:300 snap");
    ASSERT_EQ(r.rc, 0);
    std::vector<Frame> got;
    ASSERT_TRUE(DumpFrames(r.dump, &got));
    EXPECT_EQ(got, arp);
    EXPECT_NE(r.snaps.find("1 packet"), std::string::npos);
}

// A series of files: each file is full, holds its frames or has run its
// time, then the capture goes on in the next one; frame for frame the files
// in their order hold what was replayed, and a ring keeps only the last ones.
TEST(PktCaptE2e, ASeriesOfFilesHoldsEveryFrameInOrderAndARingTheLastOnes)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 150; i++) frames.push_back(i % 4 ? Ip(i, 60 + (i * 37) % 400) : Arp(i));
    // From the Capture menu's first item: the largest file, the frame limit
    // out of the way, then "Number of files" and "Packets per file".
    auto keys = [](const char* size, const char* files, const char* perFile) {
        return std::string("until:\"Max. runtime\":20000 Enter \"") + size +
               "\" Enter Down Enter \"999999\" Enter Down Down Down Down Enter \"" + files +
               "\" Enter Down Down Enter \"" + perFile +
               "\" Enter Esc until:\"replay finished\":20000 wait:100 snap";
    };
    const struct {
        const char* what;
        std::string keys;
        size_t largest;  // bytes a file may hold
        size_t kept;     // files kept, 0: all
        size_t perFile;  // frames in each file but the last, 0: as many as fit
    } cases[] = {
        {"full files, all kept", keys("1500", "0", "0"), 1500, 0, 0},
        {"full files, a ring of three", keys("1500", "3", "0"), 1500, 3, 0},
        {"forty frames a file", keys("999999", "0", "40"), 999999, 0, 40},
        // 45 frames of five digits' bytes, then a last file of fifteen
        {"forty-five frames a file", keys("999999", "0", "45"), 999999, 0, 45},
    };
    for (const auto& c : cases) {
        MonitorRun r = Monitor("series", frames, c.keys);
        ASSERT_EQ(r.rc, 0) << c.what;
        EXPECT_TRUE(r.dump.empty()) << c.what;  // no file of the plain name
        ASSERT_FALSE(r.series.empty()) << c.what;
        std::vector<std::vector<Frame>> files;
        size_t total = 0;
        for (const auto& [n, bytes] : r.series) {
            files.emplace_back();
            ASSERT_TRUE(DumpFrames(bytes, &files.back())) << c.what << ", file " << n;
            ASSERT_FALSE(files.back().empty()) << c.what << ", file " << n;
            EXPECT_LE(bytes.size(), c.largest) << c.what << ", file " << n;
            total += files.back().size();
        }
        // Numbered one after another up to the last; all of them from the
        // first, or the ring's last ones.
        const int first = r.series.begin()->first, last = r.series.rbegin()->first;
        EXPECT_EQ(static_cast<size_t>(last - first + 1), r.series.size()) << c.what;
        if (c.kept) {
            EXPECT_EQ(r.series.size(), c.kept) << c.what;
            EXPECT_GT(first, 1) << c.what;
        } else {
            EXPECT_EQ(first, 1) << c.what;
            EXPECT_EQ(total, frames.size()) << c.what;
        }
        // The files' frames in their order are the replayed ones from the
        // first frame kept on; each file but the last is full or holds its
        // number of frames.
        // The status shows the last file's size, with nothing of the longer
        // figure of an earlier file left after it.
        EXPECT_NE(
            r.snaps.find("Filesize: " + std::to_string(r.series.rbegin()->second.size()) + " "),
            std::string::npos)
            << c.what;
        ASSERT_LE(total, frames.size()) << c.what;
        size_t at = frames.size() - total;
        for (size_t k = 0; k < files.size(); k++) {
            for (const Frame& f : files[k])
                EXPECT_EQ(f, frames[at++]) << c.what << ", frame " << at - 1;
            if (k + 1 == files.size()) continue;
            if (c.perFile) {
                EXPECT_EQ(files[k].size(), c.perFile) << c.what << ", file " << k;
            } else {
                size_t bytes = 63 + 15;
                for (const Frame& f : files[k]) bytes += 21 + f.size();
                EXPECT_GT(bytes + 21 + frames[at].size(), c.largest) << c.what << ", file " << k;
            }
        }
    }
}

// Two replayed files: the status counts the frames of both devices.
TEST(PktCaptE2e, ReceivedAndMissedCountEveryDevice)
{
    std::vector<Frame> first, second;
    for (int i = 0; i < 20; i++) first.push_back(Arp(i));
    for (int i = 0; i < 15; i++) second.push_back(Ip(i, 80));
    MonitorRun r = Monitor(
        "devices", first,
        "until:\"Max. runtime\":20000 Esc until:\"replay finished\":20000 wait:100 snap", {second});
    ASSERT_EQ(r.rc, 0);
    std::vector<Frame> got;
    ASSERT_TRUE(DumpFrames(r.dump, &got));
    EXPECT_EQ(got.size(), 35u);
    EXPECT_NE(r.snaps.find("#Packets: 35 "), std::string::npos) << r.snaps;
    EXPECT_NE(r.snaps.find("Received packets: 35 "), std::string::npos) << r.snaps;
    EXPECT_NE(r.snaps.find("Missed packets: 0 "), std::string::npos) << r.snaps;
}

}  // namespace
