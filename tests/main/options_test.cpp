// The program's command line: which configuration file, sources, dump file
// and filter expression it names, and the arguments that make it end at once.
#include "main/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FUTIL/futil.h"

namespace {

// The arguments come by value because argv needs writable char pointers, and the strings behind
// them last until this call returns. What a test reads from out afterwards must therefore be held
// by out itself and not point into argv.
int ParseArgs(std::vector<std::string> args, KestrovaArgs& out)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // As for main, a null pointer follows the last argument. It is not counted: argc comes from
    // args.size(), not argv.size().
    argv.push_back(nullptr);
    return KestrovaOptions(static_cast<int>(args.size()), argv.data(), out);
}

// For tests that look at the result, at ConfigFile or at the printed text, and have no use for the
// parsed fields.
int ParseArgs(std::vector<std::string> args)
{
    KestrovaArgs out;
    return ParseArgs(std::move(args), out);
}

// The name chosen lands in the global ConfigFile and not in KestrovaArgs. The result -1 means the
// program goes on, 2 that it ends with a usage fault.
TEST(Options, ConfigFileChoice)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int result;
        // A null pointer skips the comparison in the loop. The 254-character case uses it, and its
        // length is checked after the loop.
        const char* config;
    };
    // A KESTROVA.INI in the current directory keeps the default name, whatever
    // is installed on this machine.
    const auto dir =
        std::filesystem::temp_directory_path() / ("options-" + std::to_string(getpid()));
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    std::filesystem::create_directory(dir);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::fclose(std::fopen("KESTROVA.INI", "w"));
    // One character more than the longest name accepted: 254 characters and the terminating null
    // make 255 bytes, while this name would need 256.
    const std::string long_name(255, 'x');
    // In the refused cases the expected name is still the default, so a faulty -f must leave
    // ConfigFile as it was. The 254-character case has to stay last, because the length check
    // after the loop reads what it left behind.
    const Case cases[] = {
        {"no arguments", {"kestrova"}, -1, "KESTROVA.INI"},
        {"one -f", {"kestrova", "-f", "my.ini"}, -1, "my.ini"},
        {"first -f counts", {"kestrova", "-f", "a.ini", "-f", "b.ini"}, -1, "a.ini"},
        {"joined name", {"kestrova", "-fa.ini"}, -1, "a.ini"},
        {"after the expression", {"kestrova", "tcp", "-f", "c.ini"}, -1, "c.ini"},
        {"upper-case F is unknown", {"kestrova", "-F", "a.ini"}, 2, "KESTROVA.INI"},
        {"-f last", {"kestrova", "-f"}, 2, "KESTROVA.INI"},
        {"-f with an empty name", {"kestrova", "-f", ""}, 2, "KESTROVA.INI"},
        {"name too long", {"kestrova", "-f", long_name}, 2, "KESTROVA.INI"},
        {"254 characters fit", {"kestrova", "-f", std::string(254, 'y')}, -1, nullptr},
    };
    for (const Case& c : cases) {
        // ConfigFile outlives each call. Without this reset the "c.ini" of one case would still be
        // there when the next one, which is refused, expects the default name.
        std::strcpy(ConfigFile, "KESTROVA.INI");
        // The refused cases print a message and the usage. The text is captured to keep it out of
        // the test's output and dropped here; the usage fault test compares it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseArgs(c.args), c.result) << c.what;
        testing::internal::GetCapturedStderr();
        if (c.config) {
            EXPECT_STREQ(ConfigFile, c.config) << c.what;
        }
    }
    EXPECT_EQ(std::strlen(ConfigFile), 254u);
    // Step out of the directory before it is removed, so that later tests in this process do not
    // run in a directory that is gone.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

// Words that are not options are joined with single blanks into the filter, even when options
// stand between them: "udp", "-iveth1", "or", "arp" gives "udp or arp". After "--" even "-w" is a
// word of the filter.
TEST(Options, SourcesDumpFileAndExpression)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> sources;
        const char* dump;
        const char* filter;
        bool list;
        // The defaults of these two members are expectations too: a case that leaves them out
        // checks that the direction stays InOut and the user empty.
        PktDir direction = PktDir::InOut;
        const char* user = "";
    };
    // Repeated options follow different rules: the first -w and the first -Z count, but the last
    // -Q, and each -r or -i adds a source in the order given. The -Z case needs a user "nobody" on
    // the machine, as an unknown name is refused.
    const Case cases[] = {
        {"nothing", {"k"}, {}, "", "", false},
        {"sources in order",
         {"k", "-r", "x.pcap", "-i", "veth0", "-r-"},
         {"file:x.pcap", "live:veth0", "file:-"},
         "",
         "",
         false},
        {"everything after -r is read",
         {"k", "-r", "x.pcap", "-w", "out.dmp", "tcp", "port", "80"},
         {"file:x.pcap"},
         "out.dmp",
         "tcp port 80",
         false},
        {"options after the expression",
         {"k", "udp", "-iveth1", "or", "arp"},
         {"live:veth1"},
         "",
         "udp or arp",
         false},
        {"-- ends the options", {"k", "-w", "a", "--", "-w", "b"}, {}, "a", "-w b", false},
        {"first -w counts", {"k", "-w", "a", "-w", "b"}, {}, "a", "", false},
        {"one quoted expression", {"k", "ip and not icmp"}, {}, "", "ip and not icmp", false},
        {"-D", {"k", "-D"}, {}, "", "", true},
        {"-Q in",
         {"k", "-Q", "in", "-i", "veth0", "icmp"},
         {"live:veth0"},
         "",
         "icmp",
         false,
         PktDir::In},
        {"-Qout, the last one counts", {"k", "-Q", "in", "-Qout"}, {}, "", "", false, PktDir::Out},
        {"-Q inout", {"k", "-Q", "inout"}, {}, "", "", false, PktDir::InOut},
        {"-Z, the first one counts",
         {"k", "-Z", "nobody", "-i", "veth0", "-Zroot"},
         {"live:veth0"},
         "",
         "",
         false,
         PktDir::InOut,
         "nobody"},
    };
    for (const Case& c : cases) {
        KestrovaArgs a;
        // Preset so that the cases without an expression prove that the parser empties the filter
        // instead of leaving it alone.
        a.Filter = "stale";
        EXPECT_EQ(ParseArgs(c.args, a), -1) << c.what;
        EXPECT_EQ(a.Sources, c.sources) << c.what;
        EXPECT_EQ(a.DumpFile, c.dump) << c.what;
        EXPECT_EQ(a.Filter, c.filter) << c.what;
        EXPECT_EQ(a.ListInterfaces, c.list) << c.what;
        EXPECT_EQ(a.Direction, c.direction) << c.what;
        EXPECT_EQ(a.User, c.user) << c.what;
    }
}

// The words left over change their meaning with the sources. With -V and no -r or -i they are the
// display filter; as soon as a source is named they are the capture filter, and the display filter
// can come only from -Y.
TEST(Options, ViewFileAndDisplayFilter)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* view;
        const char* display;
        const char* capture;
    };
    // Each case gives both filters, so words that end up in the wrong one fail twice: once where
    // they are missing and once where they turn up.
    const Case cases[] = {
        {"the viewer alone: the arguments are its display filter",
         {"k", "-V", "in.pcap", "udp", "port", "53"},
         "in.pcap",
         "udp port 53",
         ""},
        {"one quoted display filter",
         {"k", "-Vin.dmp", "host 10.1.1.1 and udp"},
         "in.dmp",
         "host 10.1.1.1 and udp",
         ""},
        {"-Y alone", {"k", "-V", "in.pcap", "-Y", "arp"}, "in.pcap", "arp", ""},
        {"with a source the arguments stay the capture filter",
         {"k", "-r", "x.pcap", "-V", "in.pcap", "tcp"},
         "in.pcap",
         "",
         "tcp"},
        {"both, -Y for the display filter",
         {"k", "-V", "out.dmp", "-Y", "udp port 53", "-i", "veth0", "not", "arp"},
         "out.dmp",
         "udp port 53",
         "not arp"},
        {"first -V and -Y count", {"k", "-V", "a", "-V", "b", "-Y", "x", "-Y", "y"}, "a", "x", ""},
        {"no -V", {"k", "tcp"}, "", "", "tcp"},
    };
    for (const Case& c : cases) {
        KestrovaArgs a;
        EXPECT_EQ(ParseArgs(c.args, a), -1) << c.what;
        EXPECT_EQ(a.ViewFile, c.view) << c.what;
        EXPECT_EQ(a.DisplayFilter, c.display) << c.what;
        EXPECT_EQ(a.Filter, c.capture) << c.what;
    }
}

// Both calls fill the same object, so the second also shows that a count left from an earlier
// parse does not get in the way.
TEST(Options, CountOfFramesToWrite)
{
    KestrovaArgs a;
    EXPECT_EQ(ParseArgs({"k", "-r", "x.pcap"}, a), -1);
    // Zero stands for "no -c given". It cannot be mistaken for a value from the command line,
    // since "-c 0" is refused as a usage fault.
    EXPECT_EQ(a.Count, 0u);
    EXPECT_EQ(ParseArgs({"k", "-c", "50", "-r", "x.pcap,stamp=arrival", "-c", "7"}, a), -1);
    EXPECT_EQ(a.Count, 7u);  // the last -c counts, as tcpdump's
}

TEST(Options, ASeriesOfDumpFiles)
{
    struct Case {
        std::vector<std::string> args;
        // Zero in any of the three means that the option was not given. The order here is -C, -G,
        // -W, so "-C2000 -W 5 -G 60" is expected as 2000, 60, 5.
        uint32_t millions, seconds, count;
    };
    const Case cases[] = {
        {{"k"}, 0, 0, 0},
        {{"k", "-C", "100"}, 100, 0, 0},
        {{"k", "-C2000", "-W", "5", "-G", "60"}, 2000, 60, 5},
        {{"k", "-G", "1", "-r", "x.pcap"}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        KestrovaArgs a;
        EXPECT_EQ(ParseArgs(c.args, a), -1) << c.args.size();
        EXPECT_EQ(a.FileMillions, c.millions) << c.args.back();
        EXPECT_EQ(a.FileSeconds, c.seconds) << c.args.back();
        EXPECT_EQ(a.FileCount, c.count) << c.args.back();
    }
}

// A fault yields the usage exit code, nothing on standard output, and on standard error the
// message followed by the usage.
TEST(Options, UsageFaultsGoToStandardErrorWithTheUsage)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Messages are compared as beginnings, which lets the ring=0 case stop before the upper limit.
    // In the case with five sources a, b, c and d fill the four places and the message names e,
    // the first one too many.
    const Case cases[] = {
        {{"kestrova", "-x"}, "kestrova: unknown option -x\n"},
        {{"kestrova", "--bogus"}, "kestrova: unknown option --bogus\n"},
        {{"kestrova", "-k", "5"}, "kestrova: unknown option -k\n"},
        {{"kestrova", "-c", "0"}, "kestrova: -c wants a number of frames, 1 to 999999999: 0\n"},
        {{"kestrova", "-c", "12x"}, "kestrova: -c wants a number of frames, 1 to 999999999: 12x\n"},
        {{"kestrova", "-i"}, "kestrova: option -i needs a value (IFNAME)\n"},
        {{"kestrova", "-r", ""}, "kestrova: option -r needs a value (FILE)\n"},
        {{"/usr/bin/kestrova", "tcp", "-w"}, "kestrova: option -w needs a value (FILE)\n"},
        {{"kestrova", "-Q", "both"}, "kestrova: direction must be in, out or inout: both\n"},
        {{"kestrova", "-Q"}, "kestrova: option -Q needs a value (DIR)\n"},
        {{"kestrova", "-Z"}, "kestrova: option -Z needs a value (USER)\n"},
        {{"kestrova", "-Z", "kt-no-such-user"}, "kestrova: no such user: kt-no-such-user\n"},
        {{"kestrova", "-C", "0"},
         "kestrova: -C wants the largest file in millions of bytes, 1 to 2000: 0\n"},
        {{"kestrova", "-C", "2001"},
         "kestrova: -C wants the largest file in millions of bytes, 1 to 2000: 2001\n"},
        {{"kestrova", "-G", "1s"}, "kestrova: -G wants seconds, 1 to 999999999: 1s\n"},
        {{"kestrova", "-W", "-3"}, "kestrova: -W wants a number of files, 1 to 999999999: -3\n"},
        {{"kestrova", "-r", "a.pcap,rate=abc"},
         "kestrova: bad value in 'rate=abc' (frames per second, 1 to 100000000, or max): "
         "a.pcap,rate=abc\n"},
        {{"kestrova", "-ra.pcap,loop=-1"},
         "kestrova: bad value in 'loop=-1' (the number of passes, 0 (endless) to 100000000): "
         "a.pcap,loop=-1\n"},
        {{"kestrova", "-r", "a.pcap,rate=0"},
         "kestrova: rate must be 1 or more frames per second: a.pcap,rate=0\n"},
        {{"kestrova", "-r", "a.pcap,bogus=1"},
         "kestrova: unknown driver option 'bogus=1' (rate=, loop=, stamp= and filter= are known): "
         "a.pcap,bogus=1\n"},
        {{"kestrova", "-r", "a.pcap,stamp=now"},
         "kestrova: bad value in 'stamp=now' (recorded or arrival): a.pcap,stamp=now\n"},
        {{"kestrova", "-i", "eth9,rate=5"},
         "kestrova: unknown driver option 'rate=5' (dir=, ring= and filter= are known): "
         "eth9,rate=5\n"},
        {{"kestrova", "-i", "eth9,ring=0"},
         "kestrova: bad value in 'ring=0' (the ring's MiB, 1 to "},
        {{"kestrova", "-r", ",rate=5"}, "kestrova: no file named: ,rate=5\n"},
        {{"kestrova", "-r", "a", "-i", "b", "-r", "c", "-r", "d", "-i", "e"},
         "kestrova: more than 4 sources (-i and -r), at most 4 are used: e\n"},
        {{"kestrova", "-w", "-", "-C", "10"},
         "kestrova: -w - (standard output) cannot be a series of files (-C, -G, -W)\n"},
        {{"kestrova", "-G", "60", "-w-"},
         "kestrova: -w - (standard output) cannot be a series of files (-C, -G, -W)\n"},
        {{"kestrova", "-V"}, "kestrova: option -V needs a value (FILE)\n"},
        {{"kestrova", "-Y", "udp"},
         "kestrova: -Y gives the display filter of -V's list: -V FILE is missing\n"},
        {{"kestrova", "-V", "in.pcap", "-Y", "udp", "arp"},
         "kestrova: the display filter is given twice, with -Y and after the options\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseArgs(c.args), KESTROVA_EXIT_USAGE) << c.message;
        // Both captures are ended in every pass, because GoogleTest allows one capture per stream
        // at a time and the next pass starts new ones.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.message;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether err begins with the message.
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        EXPECT_NE(err.find("Usage: kestrova "), std::string::npos) << c.message;
    }
}

// Help and version return 0 rather than -1, so the caller can tell a finished run from one that
// goes on.
TEST(Options, HelpAndVersionEndAtOnceOnStandardOutput)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseArgs({"kestrova", "--version"}), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kestrova "), std::string::npos);
    for (const char* help : {"--help", "-h"}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The help wins over the source before it and the --version after it: neither changes the
        // result, and nothing reaches standard error.
        EXPECT_EQ(ParseArgs({"kestrova", "-i", "eth9", help, "--version"}), 0) << help;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << help;
        const std::string text = testing::internal::GetCapturedStdout();
        for (const char* word :
             {"Usage: kestrova [-Dh] [-f CONFIG]", "-i IFNAME", "-r FILE", "-w FILE", "-h, --help",
              "--pw-keys", "EXPRESSION", "Exit status", "-V FILE", "-Y EXPRESSION"})
            EXPECT_NE(text.find(word), std::string::npos) << help << ": " << word;
    }
}

}  // namespace
