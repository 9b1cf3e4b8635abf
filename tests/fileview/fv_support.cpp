// The viewer tests' environment: the kit runs headless for the whole test
// program, its snapshots go to a file that TakeSnaps reads back.
#include "tests/fileview/fv_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpbuf.h"
#include "NPD/DP/dpfilt.h"
#include "NPD/DPU/dpudump.h"
#include "NPD/DPU/dpuini.h"
#include "apps/fileview/fileview.h"
#include "apps/fileview/fvint.h"
#include "platform/pw/pw.h"
#include "tests/support/keys_ran_out.h"

namespace {

std::string g_snapPath;
// Offset in the snapshot file up to which TakeSnaps has read. It lasts across tests, so each call
// returns only the screens added since the one before.
long g_snapRead = 0;
// Every folder the tests made, removed when the program's tests have run,
// whether they passed or not.
std::vector<std::string> g_dirs;

// A new folder under base, named after what it holds.
std::string MakeDir(const std::string& base, const char* prefix)
{
    // mkdtemp replaces the six X in place, so dir holds the real name afterwards.
    std::string dir = base + "/" + prefix + "XXXXXX";
    if (!mkdtemp(dir.data())) return "";
    // Registered only once it exists, so TearDown removes nothing that was not made here.
    g_dirs.push_back(dir);
    return dir;
}

class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // An empty TMPDIR counts as unset; otherwise the folder would land in the root directory.
        const char* tmp = std::getenv("TMPDIR");
        const std::string dir = MakeDir(tmp && *tmp ? tmp : "/tmp", "fvsnap");
        ASSERT_FALSE(dir.empty());
        g_snapPath = dir + "/snaps.txt";
        // Static, so the argument pointers stay valid after SetUp returns.
        static std::string a0 = "fileview_test", a1 = "--pw-headless", a2 = "--pw-snap";
        static std::string a3;
        a3 = g_snapPath;
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        // The options must come before pw_init, since they select headless running and name the
        // snapshot file.
        ASSERT_GE(pw_options(4, argv), 0);
        ASSERT_EQ(pw_init("fileview_test", KitKeysRanOut), 0);
        ASSERT_EQ(DpuIniInit(SourcePath("etc/DP.INI").c_str()), 0);
    }
    void TearDown() override
    {
        // The kit stops first, as its snapshot file lies in one of the folders removed next.
        pw_quit();
        for (const std::string& dir : g_dirs) std::filesystem::remove_all(dir);
        g_dirs.clear();
    }
};

// Registered during static initialization, before the tests are run. GoogleTest owns the object
// and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new KitEnvironment);

}  // namespace

std::string SourcePath(const std::string& rel)
{
    const char* root = std::getenv("KESTROVA_SOURCE_DIR");
    // Without the variable, paths are relative to the current directory, so the tests must then
    // start in the source root.
    return std::string(root ? root : ".") + "/" + rel;
}

std::string TempDir()
{
    // Under /tmp whatever TMPDIR says: the golden screens show the path.
    const std::string dir = MakeDir("/tmp", "fvtest");
    // ASSERT cannot be used in a function that returns a value, so on failure the caller gets an
    // empty string.
    EXPECT_FALSE(dir.empty()) << "cannot make a folder under TMPDIR";
    return dir;
}

void FeedKeys(const char* keys)
{
    ASSERT_EQ(pwl_feedkeys(keys), 0) << keys;
}

std::vector<Screen> TakeSnaps()
{
    std::vector<Screen> out;
    std::ifstream in(g_snapPath);
    in.seekg(g_snapRead);
    std::string line;
    while (std::getline(in, line)) {
        // A marker line opens a new screen and the lines up to the next marker are its rows. Lines
        // ahead of the first marker are dropped.
        if (line.rfind("--- snap ", 0) == 0) {
            out.emplace_back();
            continue;
        }
        if (!out.empty()) out.back().push_back(line);
    }
    // Reading to the end set the stream's fail state; unless it is cleared, tellg returns -1 and
    // the next call would start from a wrong offset.
    in.clear();
    in.seekg(0, std::ios::end);
    g_snapRead = long(in.tellg());
    return out;
}

Screen CurrentScreen()
{
    Screen s;
    // Room for 80 characters of up to 4 UTF-8 bytes, 320 in all, and the terminator.
    char buf[400];
    for (int r = 0; r < PW_ROWS; r++) {
        pwl_screen_text(r, buf, sizeof buf);
        s.push_back(buf);
    }
    return s;
}

std::string Row(const Screen& s, int r)
{
    // A row outside the screen reads as empty, so a test on a short snapshot fails in its
    // comparison and not by a bad access.
    if (r < 0 || r >= int(s.size())) return "";
    std::string l = s[r];
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l;
}

std::string Text(const Screen& s)
{
    std::string t;
    for (int r = 0; r < int(s.size()); r++) t += Row(s, r) + "\n";
    return t;
}

std::string Has(const Screen& s, const std::string& text)
{
    // The search runs over the joined rows, so text may span several if it contains the line ends.
    // Returning the message instead of a bool lets a failed comparison print the screen.
    return Text(s).find(text) != std::string::npos ? "" : "missing \"" + text + "\" in\n" + Text(s);
}

const std::vector<PcapFrame>& CraftedFrames()
{
    // Read once, at first use, and then shared by all callers; the reference stays valid until the
    // program ends.
    static auto f = ReadPcap(SourcePath("tests/fileview/fixtures/crafted.pcap"));
    return f;
}

const std::vector<PcapFrame>& LiveFrames()
{
    static auto f = ReadPcap(SourcePath("tests/fileview/fixtures/live.pcap"));
    return f;
}

std::vector<Screen> ViewIn(const std::string& dir, const char* keys)
{
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    auto shots = WithKeys(keys, [&] { DpaFileView.pProcessEventFunction(DPEV_START); });
    // Later tests need the old directory back, because SourcePath may be relative to it.
    EXPECT_EQ(chdir(old), 0);
    return shots;
}

std::vector<Screen> ShowFrame(const std::vector<uint8_t>& frame, const char* keys)
{
    // A buffer of exactly the frame's size, so that a read past it is caught.
    std::vector<uint8_t> exact(frame);
    // An empty frame is passed as a definite null, since data() of an empty vector may or may not
    // be null.
    const uint8_t* data = exact.empty() ? nullptr : exact.data();
    return WithKeys(keys, [&] { FvShowFrame(data, int(exact.size()), uint16_t(exact.size())); });
}

std::vector<PcapFrame> ReadPcap(const std::string& path)
{
    std::vector<PcapFrame> frames;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    auto le32 = [&](size_t at) {
        // Each byte is widened before the shift, as a top byte of 0x80 or more would overflow a
        // signed int. The caller checks that four bytes are there.
        return uint32_t(all[at]) | uint32_t(all[at + 1]) << 8 | uint32_t(all[at + 2]) << 16 |
               uint32_t(all[at + 3]) << 24;
    };
    // Accepts only little-endian files with microsecond stamps. Anything else, including a file
    // that cannot be opened, gives an empty list.
    if (all.size() < 24 || le32(0) != 0xa1b2c3d4) return frames;
    uint64_t first = 0;
    for (size_t at = 24; at + 16 <= all.size();) {
        // Needs 64 bits: seconds since 1970 times a million far exceed 32.
        const uint64_t t = uint64_t(le32(at)) * 1000000 + le32(at + 4);
        const uint32_t incl = le32(at + 8);
        // A last record cut short is dropped and the frames before it are kept.
        if (at + 16 + incl > all.size()) break;
        // Times count from the first frame: stamps of 10.5 s and 12 s become 0 and 1500000. The
        // 32-bit result holds about 71 minutes.
        if (frames.empty()) first = t;
        frames.push_back(
            {uint32_t(t - first), std::vector<uint8_t>(all.begin() + long(at) + 16,
                                                       all.begin() + long(at + 16 + incl))});
        at += 16 + incl;
    }
    return frames;
}

void WriteDump(const std::string& path, const std::vector<PcapFrame>& frames)
{
    ASSERT_EQ(DpuDumpInit(path.c_str(), DPU_WRITE), 0) << path;
    for (const PcapFrame& f : frames) {
        // pData is not const, so the record points to a copy and not into the caller's frames.
        std::vector<uint8_t> data(f.data);
        _DPBUF rec{};
        rec.Time = f.usec;
        // The record's length has 16 bits, so frames must not exceed 65535 bytes.
        rec.Length = uint16_t(data.size());
        rec.pData = data.data();
        DpuDumpWriteFrame(&rec);
    }
    DpuDumpEnd();
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first whatever the host's order: 0xA1B2C3D4 is stored as D4 C3 B2 A1.
    for (int k = 0; k < 4; k++) out.push_back(uint8_t(v >> (8 * k)));
}

std::vector<uint8_t> Pcap(const std::vector<Frame>& frames)
{
    std::vector<uint8_t> out;
    // The second word packs version 2.4, major number in the low half. The last two are the
    // snapshot length and link type 1, Ethernet.
    for (uint32_t v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 1u}) Put32(out, v);
    for (const Frame& f : frames) {
        Put32(out, uint32_t(f.usec / 1000000));
        Put32(out, uint32_t(f.usec % 1000000));
        // Stored bytes come before the length on the wire; the two differ for a frame that was cut
        // when captured.
        Put32(out, uint32_t(f.data.size()));
        Put32(out, f.length);
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}

std::vector<uint8_t> Pcapng(const std::vector<Frame>& frames)
{
    std::vector<uint8_t> out;
    // A section header of 28 bytes: byte-order mark, version 1.0, and a section length of all
    // ones, meaning not specified.
    for (uint32_t v : {0x0A0D0D0Au, 28u, 0x1A2B3C4Du, 0x00000001u, 0xFFFFFFFFu, 0xFFFFFFFFu, 28u})
        Put32(out, v);
    // An interface block without options, so its stamps count in microseconds by default. Link
    // type 1 is Ethernet, and snapshot length 0 sets no limit.
    for (uint32_t v : {1u, 20u, 1u, 0u, 20u}) Put32(out, v);
    for (const Frame& f : frames) {
        // Rounds up to a multiple of 4: 61 becomes 64, 60 stays.
        const uint32_t padded = (uint32_t(f.data.size()) + 3) & ~3u;
        const uint64_t ts = uint64_t(f.usec);
        // The block length is seven words here, the padded data and the closing word: 28 + 64 + 4
        // = 96 for 61 bytes. The stamp goes in as two words, high half first.
        for (uint32_t v : {6u, 32 + padded, 0u, uint32_t(ts >> 32), uint32_t(ts),
                           uint32_t(f.data.size()), f.length})
            Put32(out, v);
        out.insert(out.end(), f.data.begin(), f.data.end());
        // The padding is zeros and is not part of the captured length written above.
        out.resize(out.size() + padded - f.data.size(), 0);
        Put32(out, 32 + padded);
    }
    return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
}
