// The emulated packet drivers: vectors and signature, the DRIVERS section and
// the -i/-r options, the interface's functions and error codes, receive modes
// and type selection, the replay of pcap and pcapng files, and the pace of a
// replay's receive thread when the dispatcher refuses frames.
#include "platform/pktdrv/pktdrv.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pktdrv/capfile.h"
#include "platform/pktdrv/pktdrv_test.h"
#include "platform/pktdrv/replay_pace.h"
#include "tests/pktdrv/recv_fixture.h"

namespace {

// Frames handed up through the receiver, collected from whatever thread.
struct Collector {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::chrono::steady_clock::time_point> times;  // of each frame's arrival
    uint8_t buffer[70000];
    uint16_t announced = 0;
    bool refuse = false;
    std::atomic<int> busy{0};  // the next asks find no buffer free

    void Reset()
    {
        std::lock_guard<std::mutex> l(mu);
        frames.clear();
        times.clear();
        refuse = false;
        busy = 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> l(mu);
        return frames.size();
    }
};
Collector Got;

uint8_t* Collect(uint16_t ax, uint16_t, uint16_t cx, const PktFrame*)
{
    if (ax == PKTRCV_GET || ax == PKTRCV_HOLD) {
        if (Got.refuse) return nullptr;
        if (Got.busy > 0 && Got.busy-- > 0) return ax == PKTRCV_HOLD ? PktDrvRetry : nullptr;
        Got.announced = cx;
        return Got.buffer;
    }
    if (ax != PKTRCV_READY) return nullptr;  // a burst's end: nothing held here
    std::lock_guard<std::mutex> l(Got.mu);
    Got.frames.emplace_back(Got.buffer, Got.buffer + Got.announced);
    Got.times.push_back(std::chrono::steady_clock::now());
    return nullptr;
}

struct Reply {
    bool carry;
    uint8_t error;
    PktDrvRegs regs;
};

Reply Call(int16_t intno, PktDrvRegs r)
{
    PktDrvInt(intno, &r);
    return {r.carry, static_cast<uint8_t>(r.dx >> 8), r};
}

PktDrvRegs Regs(uint8_t fn, uint16_t bx = 0, uint16_t cx = 0)
{
    PktDrvRegs r;
    r.ax = static_cast<uint16_t>(fn << 8);
    r.bx = bx;
    r.cx = cx;
    return r;
}

// access_type for class 1, any type, number 0.
Reply Access(int16_t intno, const uint8_t* type, uint16_t len, PktReceiver rcv = Collect,
             uint8_t cls = 1, uint16_t ifType = 0xFFFF, uint8_t number = 0)
{
    PktDrvRegs r = Regs(PKTFN_ACCESS_TYPE, ifType, len);
    r.ax |= cls;
    r.dx = number;
    r.ds_si = type;
    r.receiver = rcv;
    return Call(intno, r);
}

uint16_t Open(int16_t intno, uint16_t mode, const uint8_t* type = nullptr, uint16_t len = 0)
{
    Reply a = Access(intno, type, len);
    EXPECT_FALSE(a.carry);
    EXPECT_FALSE(Call(intno, Regs(PKTFN_SET_RCV_MODE, a.regs.ax, mode)).carry);
    return a.regs.ax;
}

std::string DriverName(int16_t intno)
{
    PktDrvRegs r = Regs(PKTFN_DRIVER_INFO);
    r.ax |= 0xFF;
    Reply info = Call(intno, r);
    return info.carry ? "" : static_cast<const char*>(info.regs.ds_si);
}

std::vector<std::vector<uint8_t>> SampleFrames()
{
    std::vector<std::vector<uint8_t>> frames;
    for (int len : {60, 1514, 42, 98, 64, 1000, 14}) {
        std::vector<uint8_t> f(len);
        for (int i = 0; i < len; ++i) f[i] = static_cast<uint8_t>(i * 7 + len);
        f[0] = 0xFF;  // broadcast, so every mode but 1 and 2 takes it
        for (int i = 1; i < 6; ++i) f[i] = 0xFF;
        frames.push_back(f);
    }
    return frames;
}

// stampsUs: each frame's time stamp in microseconds; empty: 100 us apart from 1000 s.
void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames,
               int linktype = DLT_EN10MB, const std::vector<int64_t>& stampsUs = {})
{
    pcap_t* dead = pcap_open_dead(linktype, 65535);
    pcap_dumper_t* d = pcap_dump_open(dead, path.c_str());
    ASSERT_NE(d, nullptr);
    int usec = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        struct pcap_pkthdr h {};
        h.ts.tv_sec = 1000;
        h.ts.tv_usec = usec += 100;
        if (i < stampsUs.size()) {
            h.ts.tv_sec = static_cast<time_t>(stampsUs[i] / 1000000);
            h.ts.tv_usec = static_cast<suseconds_t>(stampsUs[i] % 1000000);
        }
        h.caplen = h.len = static_cast<bpf_u_int32>(f.size());
        pcap_dump(reinterpret_cast<u_char*>(d), &h, f.data());
    }
    pcap_dump_close(d);
    pcap_close(dead);
}

// A pcapng file built block by block: sections, interfaces with their time
// stamp resolution (10^-res seconds), and frames on an interface.
struct Pcapng {
    std::string out;
    void u16(uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
    void u32(uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
    Pcapng& Section()
    {
        u32(0x0A0D0D0A);
        u32(28);
        u32(0x1A2B3C4D);
        u16(1);
        u16(0);
        u32(0xFFFFFFFF);
        u32(0xFFFFFFFF);
        u32(28);
        return *this;
    }
    Pcapng& Interface(uint8_t res, int linktype = DLT_EN10MB)
    {
        // if_tsresol (option 9), then the end of options.
        u32(1);
        u32(32);
        u16(uint16_t(linktype));
        u16(0);
        u32(65535);
        u16(9);
        u16(1);
        out += char(res);
        out.append(3, '\0');
        u32(0);
        u32(32);
        return *this;
    }
    Pcapng& Frame(uint32_t ifid, uint32_t stamp, const std::vector<uint8_t>& f,
                  uint32_t highStamp = 0)
    {
        const uint32_t padded = (uint32_t(f.size()) + 3) & ~3u;
        u32(6);
        u32(32 + padded);
        u32(ifid);
        u32(highStamp);
        u32(stamp);
        u32(uint32_t(f.size()));
        u32(uint32_t(f.size()));
        out.append(reinterpret_cast<const char*>(f.data()), f.size());
        out.append(padded - f.size(), '\0');
        u32(32 + padded);
        return *this;
    }
};

// highStamp: the upper half of every frame's 64-bit time stamp (microseconds).
void WritePcapng(const std::string& path, const std::vector<std::vector<uint8_t>>& frames,
                 uint32_t highStamp = 0)
{
    Pcapng file;
    file.Section().Interface(6);
    uint32_t t = 0;
    for (const auto& f : frames) file.Frame(0, t += 100, f, highStamp);
    std::ofstream(path, std::ios::binary) << file.out;
}

bool WaitFor(size_t n, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Got.Count() < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Got.Count() >= n;
}

class PktDrvTest : public recvtest::RecvFixture {
protected:
    std::string MoreConfig() const override { return config_; }
    void SetUp() override
    {
        Got.Reset();
        RecvFixture::SetUp();
    }
    // Rewrites the configuration file (the log stays as it is).
    void Config(const std::string& text) { WriteConfig(text); }
    std::string config_;
};

TEST_F(PktDrvTest, VectorsCarryTheSignatureOnlyWhereADriverIs)
{
    PktDrvTestInstall(0x61);
    const uint8_t* image = PktDrvGetVect(0x61);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::memcmp(image + 3, "PKT DRVR", 8), 0);
    EXPECT_EQ(PktDrvGetVect(0x60), nullptr);
    EXPECT_EQ(PktDrvGetVect(0x5F), nullptr);
    EXPECT_EQ(PktDrvGetVect(0x81), nullptr);
    EXPECT_EQ(PktDrvTestInstall(0x81), -1);
    Reply r = Call(0x60, Regs(PKTFN_DRIVER_INFO));
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.error, PKTERR_BAD_COMMAND);
}

TEST_F(PktDrvTest, DriversSectionLoadsWhatItCanAndReportsTheRest)
{
    const std::string notEther = Path("raw.pcap");
    WritePcap(notEther, SampleFrames(), DLT_RAW);
    const std::string good = Path("good.pcap");
    WritePcap(good, SampleFrames());
    Config(
        "[DRIVERS]\n"
        "0x61 = test\n"
        "0x7E=test\n"
        "0x5F = test\n"
        "0x62 = bogus\n"
        "0x63 = live:kt_nosuch0\n"
        "0x64 = file:" +
        Path("missing.pcap") +
        "\n"
        "0x65 = file:" +
        good +
        ",rate=0\n"
        "0x66 = file:" +
        notEther +
        "\n"
        "0x67 = file:" +
        good +
        ",loop=3,rate=1000\n"
        "0x61 = live:kt_nosuch1\n"
        "0x68\n"
        "[OTHER]\n0x69 = test\n");
    EXPECT_NE(PktDrvGetVect(0x61), nullptr);  // the first look loads
    EXPECT_NE(PktDrvGetVect(0x7E), nullptr);
    EXPECT_NE(PktDrvGetVect(0x67), nullptr);
    for (int16_t i : {0x62, 0x63, 0x64, 0x65, 0x66, 0x68, 0x69})
        EXPECT_EQ(PktDrvGetVect(i), nullptr) << i;
    EXPECT_EQ(PktDrvLoad(), 3);
    EXPECT_EQ(DriverName(0x67), "good.pcap");

    // Line numbers count from the top of the file (four lines of ERRORS first).
    const auto errors = Errors();
    auto has = [&](const std::string& part) {
        for (const auto& e : errors)
            if (e.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("5: Warning: DRIVERS line 8: '0x5F' is not an interrupt from 0x60 to 0x80"));
    EXPECT_TRUE(has("5: Critical: Packet driver 0x62 (bogus) not loaded: unknown driver 'bogus'"));
    EXPECT_TRUE(
        has("5: Critical: Packet driver 0x63 (live:kt_nosuch0) not loaded: kt_nosuch0: no such "
            "device"));
    EXPECT_TRUE(
        has("0x64 (file:" + Path("missing.pcap") + ") not loaded: " + Path("missing.pcap")));
    EXPECT_TRUE(has("0x65") && has("rate must be 1 or more"));
    EXPECT_TRUE(has("not loaded: " + notEther + ": not a capture of Ethernet frames"));
    EXPECT_TRUE(has("DRIVERS line 15: 0x61 given twice"));
    EXPECT_TRUE(has("DRIVERS line 16: no driver given for 0x68"));
}

// The tail of a line longer than the reader takes is dropped with a warning,
// never read as a line of its own: a long comment names no driver.
TEST_F(PktDrvTest, LongCommentInTheDriversSectionLoadsNoDriver)
{
    std::string comment = "# " + std::string(252, '-') + "0x61 = test";
    ASSERT_EQ(comment.size(), 265u);
    comment += std::string(300 - comment.size(), ' ');
    Config("[DRIVERS]\n" + comment + "\n");
    EXPECT_EQ(PktDrvLoad(), 0);
    EXPECT_EQ(PktDrvGetVect(0x61), nullptr);
    int warned = 0;
    for (const auto& e : Errors())
        warned +=
            e.rfind("5: Warning: /", 0) == 0 &&
            e.find(std::string(ConfigFile).substr(std::string(ConfigFile).rfind('/') + 1) +
                   " line 6: longer than 254 characters, the rest is ignored") != std::string::npos;
    EXPECT_EQ(warned, 1);
}

TEST_F(PktDrvTest, CommandLineReplacesTheDriversSection)
{
    const std::string a = Path("a.pcap"), b = Path("b.pcap");
    WritePcap(a, SampleFrames());
    WritePcap(b, SampleFrames());
    Config("[DRIVERS]\n0x61 = test\n0x62 = test\n");
    PktDrvSetCommandLine({"file:" + a, "file:" + b, "live:"});
    EXPECT_EQ(PktDrvLoad(), 2);
    EXPECT_EQ(DriverName(0x60), "a.pcap");
    EXPECT_EQ(DriverName(0x61), "b.pcap");
    EXPECT_EQ(PktDrvGetVect(0x62), nullptr);
    EXPECT_TRUE(
        ErrorLogged("5: Critical: Packet driver 0x62 (live:) not loaded: no interface named"));
}

// A driver's value takes options after its interface or file, the capture
// filter last (it may hold commas); each fault is named.
TEST_F(PktDrvTest, DriverOptionsAndTheirFaults)
{
    const std::string good = Path("good.pcap");
    WritePcap(good, SampleFrames());
    struct Case {
        std::string value;
        const char* fault;  // NULL: loads
    } const cases[] = {
        {"file:" + good + ",rate=1000,filter=len > 500", nullptr},
        {"file:" + good + ",filter=len > 500 or (len < 20 and len > 2)", nullptr},
        {"file:" + good + ",stamp=arrival,rate=max", nullptr},
        {"file:" + good + ",stamp=later", "bad value in 'stamp=later' (recorded or arrival)"},
        {"file:" + good + ",filter=len >",
         "filter 'len >': can't parse filter expression: syntax error"},
        {"file:" + good + ",filter=ether host nosuchhost.invalid",
         "filter 'ether host nosuchhost.invalid': "},
        {"live:kt_nosuch0,dir=sideways", "bad direction in 'dir=sideways' (in, out or inout)"},
        {"live:kt_nosuch0,dir=in,filter=icmp", "kt_nosuch0: no such device"},
        {"live:,dir=out", "no interface named"},
        {"file:" + good + ",bogus=1",
         "unknown driver option 'bogus=1' (rate=, loop=, stamp= and filter= are known)"},
    };
    for (const Case& c : cases) {
        PktDrvUnload();
        Config("[DRIVERS]\n0x60 = " + c.value + "\n");
        EXPECT_EQ(PktDrvLoad(), c.fault ? 0 : 1) << c.value;
        if (c.fault) {
            const std::string want = "Packet driver 0x60 (" + c.value + ") not loaded: " + c.fault;
            bool found = false;
            for (const std::string& e : Errors()) found |= e.find(want) != std::string::npos;
            EXPECT_TRUE(found) << want;
        }
    }
}

// The capture filter of a replay keeps the frames it matches, in order, on
// every pass; the frames it drops are neither handed up nor counted.
TEST_F(PktDrvTest, ReplayKeepsWhatItsCaptureFilterMatches)
{
    const auto frames = SampleFrames();
    WritePcap(Path("f.pcap"), frames);
    // An endless replay that the filter leaves nothing of ends, and says why.
    Config("[DRIVERS]\n0x60 = file:" + Path("f.pcap") +
           ",loop=2,filter=len > 500\n"
           "0x61 = file:" +
           Path("f.pcap") + ",loop=0,filter=len > 5000\n");
    ASSERT_EQ(PktDrvLoad(), 2);
    const uint16_t h = Open(0x60, 6);
    Open(0x61, 6);
    ASSERT_TRUE(WaitFor(4));
    for (int i = 0; i < 200 && Errors().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ErrorLogged("5: Critical: Packet driver 0x61: replay of " + Path("f.pcap") +
                            " ended: no frame passes the capture filter 'len > 5000'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard<std::mutex> l(Got.mu);
    const std::vector<std::vector<uint8_t>> want = {frames[1], frames[5], frames[1], frames[5]};
    EXPECT_EQ(Got.frames, want);
    PktDrvRegs r = Regs(PKTFN_GET_STATISTICS, h);
    PktDrvInt(0x60, &r);
    auto* stats = static_cast<uint32_t*>(const_cast<void*>(r.ds_si));
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(std::atomic_ref<uint32_t>(stats[0]).load(), 4u);  // packets in
    EXPECT_EQ(std::atomic_ref<uint32_t>(stats[6]).load(), 0u);  // lost
}

// A named pipe is a stream: the driver loads before any writer has come,
// takes the frames as they are written, in order and whole, and reports the
// stream's end; a pipe that never gets a writer does not hold up the unload;
// a stream that is no capture is said to be one; standard input has one reader.
TEST_F(PktDrvTest, NamedPipesAreStreams)
{
    const auto frames = SampleFrames();
    WritePcap(Path("s.pcap"), frames);
    std::ifstream in(Path("s.pcap"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : {"a.fifo", "b.fifo", "c.fifo"})
        ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
    Config("[DRIVERS]\n0x60 = file:" + Path("a.fifo") + ",loop=3\n0x61 = file:" + Path("b.fifo") +
           "\n0x62 = file:" + Path("c.fifo") +
           ",rate=100000,filter=len > 500\n"
           "0x63 = file:-\n0x64 = file:-\n");
    ASSERT_EQ(PktDrvLoad(), 4);
    EXPECT_TRUE(
        ErrorLogged("5: Critical: Packet driver 0x64 (file:-) not loaded: standard input is "
                    "read by another packet driver"));
    EXPECT_EQ(PktDrvGetState(0x60, nullptr, nullptr), PKTDRV_RUNNING);
    Open(0x60, 6);
    Open(0x62, 6);
    auto feed = [](const std::string& path, const std::string& data) {
        std::ofstream out(path, std::ios::binary);  // waits for the reader, who is there
        for (size_t at = 0; at < data.size(); at += 100) {
            out << data.substr(at, 100) << std::flush;  // in pieces, as a network brings it
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    feed(Path("a.fifo"), bytes);
    ASSERT_TRUE(WaitFor(frames.size()));
    for (int i = 0; i < 200 && PktDrvGetState(0x60, nullptr, nullptr) != PKTDRV_ENDED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(PktDrvGetState(0x60, nullptr, nullptr), PKTDRV_ENDED);
    {
        std::lock_guard<std::mutex> l(Got.mu);
        EXPECT_EQ(Got.frames, frames);  // once: a stream has no second pass
        Got.frames.clear();
    }
    EXPECT_TRUE(ErrorLogged("5: Warning: Packet driver 0x60: " + Path("a.fifo") +
                            " is a stream, read once"));
    EXPECT_TRUE(ErrorLogged("5: Warning: Packet driver 0x60: stream " + Path("a.fifo") +
                            " ended after 7 frames"));
    feed(Path("c.fifo"), "not a capture at all, just some text");
    for (int i = 0; i < 200 && PktDrvGetState(0x62, nullptr, nullptr) == PKTDRV_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const char* cause = "";
    EXPECT_EQ(PktDrvGetState(0x62, nullptr, &cause), PKTDRV_FAILED);
    EXPECT_STREQ(cause, "unknown file format");
    EXPECT_EQ(PktDrvGetState(0x61, nullptr, nullptr), PKTDRV_RUNNING);  // still waiting
    const auto t0 = std::chrono::steady_clock::now();
    PktDrvUnload();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// Before anything starts, the filters of the drivers to be loaded are
// compiled: from the command line, which stands in for a value without one of
// its own, or from the DRIVERS section.
TEST_F(PktDrvTest, CaptureFiltersAreCheckedBeforeAnyDriverLoads)
{
    struct Case {
        const char* what;
        std::vector<std::string> drivers;
        const char* commandLine;
        const char* section;
        const char* fault;  // NULL: all compile
    } const cases[] = {
        {"command line, good", {"live:kt_nosuch0", "file:x.pcap"}, "tcp port 80", "", nullptr},
        {"command line, bad",
         {"file:x.pcap"},
         "tcp port",
         "",
         "filter 'tcp port': can't parse filter expression: syntax error"},
        {"a value's own wins", {"file:x.pcap,filter=udp"}, "tcp port", "", nullptr},
        {"section, bad",
         {},
         "",
         "0x60 = test\n0x61 = live:kt_nosuch0,filter=icmp or\n",
         "filter 'icmp or': can't parse filter expression: syntax error"},
        {"section takes the command line's",
         {},
         "ip6 and",
         "0x60 = live:kt_nosuch0\n",
         "filter 'ip6 and': "},
        {"section, good", {}, "", "0x60 = file:x.pcap,filter=arp\n", nullptr},
    };
    for (const Case& c : cases) {
        Config(std::string("[DRIVERS]\n") + c.section);
        PktDrvSetCommandLine(c.drivers, PktDir::InOut, c.commandLine);
        std::string why;
        EXPECT_EQ(PktDrvCheckFilters(why), c.fault == nullptr) << c.what;
        if (c.fault) {
            EXPECT_EQ(why.rfind(c.fault, 0), 0u) << c.what << ": " << why;
        }
        EXPECT_TRUE(Errors().empty()) << c.what;  // nothing was loaded or reported
    }
}

TEST_F(PktDrvTest, FunctionsAnswerWithTheInterfaceErrorCodes)
{
    PktDrvTestSetup s;
    s.Class = 1;
    s.Type = 77;
    s.Number = 2;
    PktDrvTestInstall(0x60, s);
    const uint8_t ip[2] = {0x08, 0x00};
    const uint8_t nine[9] = {};
    struct Case {
        const char* what;
        Reply reply;
        uint8_t error;
    } cases[] = {
        {"class", Access(0x60, ip, 2, Collect, 6, 77, 2), PKTERR_NO_CLASS},
        {"type", Access(0x60, ip, 2, Collect, 1, 78, 2), PKTERR_NO_TYPE},
        {"number", Access(0x60, ip, 2, Collect, 1, 77, 1), PKTERR_NO_NUMBER},
        {"long type", Access(0x60, nine, 9, Collect, 1, 77, 2), PKTERR_BAD_TYPE},
        {"opened", Access(0x60, ip, 2, Collect, 1, 0xFFFF, 2), 0},
        {"in use", Access(0x60, ip, 2, Collect, 1, 77, 2), PKTERR_TYPE_INUSE},
        {"release", Call(0x60, Regs(PKTFN_RELEASE_TYPE, 999)), PKTERR_BAD_HANDLE},
        {"mode 7", Call(0x60, Regs(PKTFN_SET_RCV_MODE, 1, 7)), PKTERR_BAD_MODE},
        {"mode 0", Call(0x60, Regs(PKTFN_SET_RCV_MODE, 1, 0)), PKTERR_BAD_MODE},
        {"address room", Call(0x60, Regs(PKTFN_GET_ADDRESS, 1, 5)), PKTERR_NO_SPACE},
        {"function 99", Call(0x60, Regs(99, 1)), PKTERR_BAD_COMMAND},
        {"info without 0xFF", Call(0x60, Regs(PKTFN_DRIVER_INFO)), PKTERR_BAD_COMMAND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.carry, c.error != 0) << c.what;
        if (c.error) {
            EXPECT_EQ(c.reply.error, c.error) << c.what;
        }
    }
    EXPECT_EQ(cases[4].reply.regs.ax, 1);  // the first handle
    // Sixteen handles per driver, then no room.
    uint8_t types[16][1];
    int opened = 1;
    for (int i = 0; i < 16; ++i) {
        types[i][0] = static_cast<uint8_t>(i);
        opened += !Access(0x60, types[i], 1, Collect, 1, 77, 2).carry;
    }
    EXPECT_EQ(opened, 16);
}

TEST_F(PktDrvTest, ReceiveModesAndTypesChooseTheFrames)
{
    PktDrvTestSetup s;
    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x01};
    PktDrvTestInstall(0x60, s);
    auto frame = [](const uint8_t* dst, uint16_t type) {
        std::vector<uint8_t> f(60, 0x11);
        std::memcpy(f.data(), dst, 6);
        f[12] = static_cast<uint8_t>(type >> 8);
        f[13] = static_cast<uint8_t>(type);
        return f;
    };
    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t mcast[6] = {0x01, 0x00, 0x5E, 0, 0, 1};
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x99};
    const std::vector<uint8_t> frames[] = {frame(own, 0x0800), frame(bcast, 0x0806),
                                           frame(mcast, 0x0800), frame(other, 0x86DD)};
    struct Case {
        uint16_t mode;
        int taken[4];
    } cases[] = {
        {1, {-1, -1, -1, -1}}, {2, {1, -1, -1, -1}}, {3, {1, 1, -1, -1}},
        {4, {1, 1, -1, -1}},   {5, {1, 1, 1, -1}},   {6, {1, 1, 1, 1}},
    };
    const uint16_t h = Open(0x60, 6);
    for (const Case& c : cases) {
        ASSERT_FALSE(Call(0x60, Regs(PKTFN_SET_RCV_MODE, h, c.mode)).carry);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(PktDrvTestDeliver(0x60, frames[i].data(), 60), c.taken[i])
                << "mode " << c.mode << " frame " << i;
        }
    }
    // A typed handle takes its frames ahead of the handle for all types.
    static uint8_t typedBuf[64];
    static int typedCount;
    typedCount = 0;
    PktReceiver typed = [](uint16_t ax, uint16_t, uint16_t, const PktFrame*) -> uint8_t* {
        typedCount += ax == 1;
        return typedBuf;
    };
    const uint8_t arp[2] = {0x08, 0x06};
    ASSERT_FALSE(Access(0x60, arp, 2, typed).carry);
    Got.Reset();
    for (const auto& f : frames) PktDrvTestDeliver(0x60, f.data(), 60);
    EXPECT_EQ(typedCount, 1);
    EXPECT_EQ(Got.Count(), 3u);
    // A receiver without a buffer drops the frame: no second call.
    Got.Reset();
    Got.refuse = true;
    EXPECT_EQ(PktDrvTestDeliver(0x60, frames[0].data(), 60), 0);
    EXPECT_EQ(Got.Count(), 0u);
}

TEST_F(PktDrvTest, ReplayDeliversEveryFrameInOrderByteForByte)
{
    const auto frames = SampleFrames();
    WritePcap(Path("s.pcap"), frames);
    WritePcapng(Path("s.pcapng"), frames);
    // Stamps some 500,000 years from now: their nanoseconds overflowed.
    WritePcapng(Path("far.pcapng"), frames, 0xFFFFFFFF);
    for (const char* name : {"s.pcap", "s.pcapng", "far.pcapng"}) {
        Got.Reset();
        PktDrvUnload();
        Config("[DRIVERS]\n0x60 = file:" + Path(name) + ",rate=20000,loop=2\n");
        ASSERT_EQ(PktDrvLoad(), 1) << name;
        // Nothing is read before a handle opens.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Got.Count(), 0u);
        const uint16_t h = Open(0x60, 6);
        ASSERT_TRUE(WaitFor(2 * frames.size())) << name << ": " << Got.Count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> l(Got.mu);
        ASSERT_EQ(Got.frames.size(), 2 * frames.size()) << name;
        for (size_t i = 0; i < Got.frames.size(); ++i) {
            EXPECT_EQ(Got.frames[i], frames[i % frames.size()]) << name << " frame " << i;
        }
        EXPECT_EQ(Call(0x60, Regs(PKTFN_SEND_PKT, 0, 0)).error, PKTERR_CANT_SEND);
        (void)h;
    }
}

// The capture file reader takes every frame of a file whatever its stamps
// say (seconds far off overflowed the count of microseconds).
TEST_F(PktDrvTest, CaptureFileReaderTakesFarOffStamps)
{
    const auto frames = SampleFrames();
    WritePcapng(Path("far.pcapng"), frames, 0xFFFFFFFF);
    char err[256] = "";
    CapFile* f = CapFileOpen(Path("far.pcapng").c_str(), err, sizeof err);
    ASSERT_NE(f, nullptr) << err;
    CapFrame frame;
    size_t n = 0;
    while (CapFileNext(f, &frame, err, sizeof err) == 1) {
        EXPECT_GT(frame.usec, 0);
        EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.caplen), frames[n]);
        ++n;
    }
    EXPECT_EQ(n, frames.size());
    CapFileClose(f);
}

namespace {

}  // namespace

// Frames of pcapng files with several sections (as two files put one after
// the other make) and interfaces of their own time resolution, declared
// between frames, are read in order at their time and read again the same
// at their offsets, in any order; reading in order then goes on.
TEST_F(PktDrvTest, CaptureFileReaderReadsEveryFrameOfSectionsAndInterfacesAgain)
{
    const auto frames = SampleFrames();
    struct Case {
        const char* what;
        std::string file;
        std::vector<int64_t> usec;  // of the frames read in order
        bool ends;                  // the file ends cleanly (else a record cannot be read)
    } cases[] = {
        {"two sections",
         Pcapng{}
             .Section()
             .Interface(6)
             .Frame(0, 100, frames[0])
             .Frame(0, 200, frames[1])
             .Section()
             .Interface(9)
             .Interface(3)
             .Frame(1, 7, frames[2])
             .Frame(0, 5000, frames[3])
             .Frame(1, 9, frames[4])
             .out,
         {100, 200, 7000, 5, 9000},
         true},
        {"interfaces declared between frames",
         Pcapng{}
             .Section()
             .Interface(6)
             .Frame(0, 100, frames[0])
             .Interface(3)
             .Frame(1, 2, frames[1])
             .Interface(9)
             .Frame(2, 3000, frames[2])
             .Frame(0, 300, frames[3])
             .Frame(1, 4, frames[4])
             .out,
         {100, 2000, 3, 300, 4000},
         true},
        {"three sections, the last of another link type",
         Pcapng{}
             .Section()
             .Interface(6)
             .Frame(0, 100, frames[0])
             .Section()
             .Interface(3)
             .Frame(0, 1, frames[1])
             .Section()
             .Interface(6, DLT_RAW)
             .Frame(0, 5, frames[2])
             .out,
         {100, 1000},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(Path("s.pcapng"), std::ios::binary) << c.file;
        char err[256] = "";
        CapFile* f = CapFileOpen(Path("s.pcapng").c_str(), err, sizeof err);
        ASSERT_NE(f, nullptr) << err;
        std::vector<CapFrame> seen;
        CapFrame frame;
        int r;
        while ((r = CapFileNext(f, &frame, err, sizeof err)) == 1) {
            ASSERT_LT(seen.size(), c.usec.size());
            EXPECT_EQ(frame.usec, c.usec[seen.size()]) << "frame " << seen.size();
            EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.caplen),
                      frames[seen.size()]);
            seen.push_back(frame);
        }
        EXPECT_EQ(r, c.ends ? 0 : -1) << err;
        ASSERT_EQ(seen.size(), c.usec.size());
        for (size_t n = 0; n < 2 * seen.size(); n++) {
            const size_t k = n < seen.size() ? seen.size() - 1 - n : n - seen.size();
            ASSERT_EQ(CapFileReadAt(f, seen[k].offset, &frame), 1) << "frame " << k;
            EXPECT_EQ(frame.usec, c.usec[k]) << "frame " << k;
            EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.caplen), frames[k]);
        }
        EXPECT_EQ(CapFileNext(f, &frame, err, sizeof err), r);
        CapFileClose(f);
    }
}

TEST_F(PktDrvTest, ReplayAtRecordedPace)
{
    // 7 frames 100 us apart: done in well under a second.
    WritePcap(Path("p.pcap"), SampleFrames());
    Config("[DRIVERS]\n0x60 = file:" + Path("p.pcap") + "\n");
    ASSERT_EQ(PktDrvLoad(), 1);
    Open(0x60, 6);
    EXPECT_TRUE(WaitFor(7));
}

// The recorded gaps are kept, short and long, whether or not the stamps cross
// a second and however far from 1970 they lie (stamps of this century lost
// every gap that crossed a second). The bound holds on a loaded machine (a
// frame woken late makes its gap longer and the next one shorter) and still
// catches a lost gap.
TEST_F(PktDrvTest, ReplayKeepsTheRecordedGaps)
{
    const auto sample = SampleFrames();
    const std::vector<std::vector<uint8_t>> frames(sample.begin(), sample.begin() + 4);
    const std::vector<int64_t> gapsUs = {0, 10000, 300000, 500000};
    for (const int64_t base :
         {int64_t{1797915307650350}, int64_t{1000000000}, int64_t{5999800000}}) {
        std::vector<int64_t> stamps;
        int64_t at = base;
        for (const int64_t g : gapsUs) stamps.push_back(at += g);
        WritePcap(Path("gaps.pcap"), frames, DLT_EN10MB, stamps);
        Got.Reset();
        PktDrvUnload();
        Config("[DRIVERS]\n0x60 = file:" + Path("gaps.pcap") + "\n");
        ASSERT_EQ(PktDrvLoad(), 1) << base;
        Open(0x60, 6);
        ASSERT_TRUE(WaitFor(frames.size())) << base;
        std::lock_guard<std::mutex> l(Got.mu);
        for (size_t i = 1; i < frames.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(Got.times[i] -
                                                                                   Got.times[i - 1])
                                 .count();
            EXPECT_NEAR(gap, gapsUs[i], 50000) << base << " frame " << i;
        }
    }
}

// A file that yields no frame, or a record that cannot be read, ends the
// replay with its message whatever the loop count says; the driver then stays
// idle and unloads at once (it spun for ever before). A file cut inside a
// record after complete frames is cut short: those frames are replayed once,
// a warning says where the file ends, and the replay has ended, not failed.
TEST_F(PktDrvTest, ReplayOfNothingOrOfADamagedRecordEnds)
{
    const auto frames = SampleFrames();
    WritePcap(Path("empty.pcap"), {});
    WritePcapng(Path("empty.pcapng"), {});
    auto cut = [&](const std::string& name, size_t n, size_t drop) {
        WritePcap(Path(name),
                  std::vector<std::vector<uint8_t>>(frames.begin(), frames.begin() + n));
        std::ifstream in(Path(name), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(Path(name), std::ios::binary) << bytes.substr(0, bytes.size() - drop);
    };
    cut("first.pcap", 1, 20);  // the first record's frame cut
    cut("third.pcap", 3, 5);   // the third record's frame cut
    const std::string third = std::to_string(std::filesystem::file_size(Path("third.pcap")));
    const struct {
        const char* file;
        size_t delivered;
        std::string why;  // after "5: Critical: Packet driver 0x60: replay of FILE"
        int16_t state;
    } cases[] = {
        {"empty.pcap", 0, " ended: no frame in the file", PKTDRV_FAILED},
        {"empty.pcapng", 0, " ended: no frame in the file", PKTDRV_FAILED},
        {"first.pcap", 0, " ended: frame 1 cannot be read: truncated dump file", PKTDRV_FAILED},
        {"third.pcap", 2,
         ": cut short: the file ends at byte " + third + ", inside frame 3 (truncated dump file",
         PKTDRV_ENDED},
    };
    for (const auto& c : cases) {
        Got.Reset();
        PktDrvUnload();
        Config("[DRIVERS]\n0x60 = file:" + Path(c.file) + ",rate=20000,loop=0\n");
        ASSERT_EQ(PktDrvLoad(), 1) << c.file;
        Open(0x60, 6);
        const std::string want =
            std::string(c.state == PKTDRV_FAILED ? "5: Critical" : "5: Warning") +
            ": Packet driver 0x60: replay of " + Path(c.file) + c.why;
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {
            for (const auto& e : Errors()) ended |= e.rfind(want, 0) == 0;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended) << c.file;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Got.Count(), c.delivered) << c.file;
        EXPECT_EQ(PktDrvGetState(0x60, nullptr, nullptr), c.state) << c.file;
        const auto before = std::chrono::steady_clock::now();
        PktDrvUnload();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << c.file;
    }
}

// A replay without a rate (rate=max, or at the recorded pace) misses no
// frame: one that finds no buffer free waits until one is. A fixed rate
// offers each frame once, as a wire would, and counts the refused ones lost.
TEST_F(PktDrvTest, ReplayWithoutARateWaitsForABufferAFixedRateMisses)
{
    const auto frames = SampleFrames();
    WritePcap(Path("w.pcap"), frames);
    const struct {
        const char* options;
        size_t delivered;
        uint32_t lost;
    } cases[] = {{"", 7, 0}, {",rate=max", 7, 0}, {",rate=20000", 4, 3}};
    for (const auto& c : cases) {
        Got.Reset();
        PktDrvUnload();
        Config("[DRIVERS]\n0x60 = file:" + Path("w.pcap") + c.options + "\n");
        ASSERT_EQ(PktDrvLoad(), 1) << c.options;
        Got.busy = 3;
        const uint16_t h = Open(0x60, 6);
        EXPECT_TRUE(WaitFor(c.delivered)) << c.options;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PktDrvRegs r = Regs(PKTFN_GET_STATISTICS, h);
        PktDrvInt(0x60, &r);
        auto* stats = static_cast<uint32_t*>(const_cast<void*>(r.ds_si));
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(std::atomic_ref<uint32_t>(stats[6]).load(), c.lost) << c.options;
        std::lock_guard<std::mutex> l(Got.mu);
        const std::vector<std::vector<uint8_t>> want(frames.end() - c.delivered, frames.end());
        EXPECT_EQ(Got.frames, want) << c.options;
    }
}

// The paced replay's schedule, on a clock the table sets: a frame is due on
// an absolute schedule, so one late for a moment leaves the later frames
// where they were (the replay catches up, the rate holds); a long stall
// starts the timing afresh from the frame that found it and says by how much.
// The old pacing restarted after 200 us and lost that time for ever.
TEST(ReplayPaceTest, AbsoluteScheduleCatchesUpAndRestartsOnlyAfterALongStall)
{
    constexpr int64_t MS = 1000000;
    constexpr int64_t LONG = PACE_MAX_LAG_NS + 10 * MS;
    struct Step {
        int64_t stamp, now, due, rebased;
    };
    const struct {
        const char* name;
        uint32_t rate;
        std::vector<Step> steps;
    } cases[] = {
        {"1000/s on time",
         1000,
         {{0, 5 * MS, 5 * MS, 0}, {0, 5 * MS, 6 * MS, 0}, {0, 6 * MS, 7 * MS, 0}}},
        {"1000/s late for a moment",
         1000,
         {{0, 0, 0, 0},
          {0, 1 * MS, 1 * MS, 0},
          {0, 9 * MS, 2 * MS, 0},
          {0, 9 * MS, 3 * MS, 0},
          {0, 9 * MS, 4 * MS, 0}}},
        {"1000/s after a long stall",
         1000,
         {{0, 0, 0, 0},
          {0, 1 * MS + LONG, 1 * MS + LONG, LONG},
          {0, 1 * MS + LONG, 2 * MS + LONG, 0}}},
        // 400,000/s: 2.5 us apart, rounded down to whole nanoseconds, never adding up an error.
        {"400000/s", 400000, {{0, 0, 0, 0}, {0, 0, 2500, 0}, {0, 0, 5000, 0}, {0, 0, 7500, 0}}},
        {"3/s",
         3,
         {{0, 0, 0, 0}, {0, 0, 333333333, 0}, {0, 0, 666666666, 0}, {0, 0, 1000000000, 0}}},
        {"recorded gaps",
         0,
         {{100 * MS, 7 * MS, 7 * MS, 0},
          {101 * MS, 7 * MS, 8 * MS, 0},
          {400 * MS, 8 * MS, 307 * MS, 0},
          {401 * MS, 310 * MS, 308 * MS, 0}}},
        {"a stamp that goes back adds no gap",
         0,
         {{100 * MS, 0, 0, 0}, {50 * MS, 0, 0, 0}, {51 * MS, 0, 1 * MS, 0}}},
        {"recorded gaps after a long stall",
         0,
         {{0, 0, 0, 0},
          {1 * MS, 1 * MS + LONG, 1 * MS + LONG, LONG},
          {3 * MS, 1 * MS + LONG, 3 * MS + LONG, 0}}},
        {"a gap of centuries is held to a far one",
         0,
         {{0, 0, 0, 0}, {INT64_MAX - 1, 0, PACE_FAR_NS, 0}}},
    };
    for (const auto& c : cases) {
        ReplayPace pace(c.rate);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(pace.Due(s.stamp, s.now), s.due) << c.name << ", frame " << i;
            EXPECT_EQ(pace.Rebased(), s.rebased) << c.name << ", frame " << i;
        }
    }
    // A restart (a new pass at the recorded pace, a wait for a handle) makes
    // the next frame due at once, and the ones after it count from there.
    ReplayPace pace(1000);
    pace.Due(0, 0);
    pace.Due(0, 0);
    pace.Restart();
    EXPECT_EQ(pace.Due(0, 50 * MS), 50 * MS);
    EXPECT_EQ(pace.Due(0, 50 * MS), 51 * MS);
}

}  // namespace
