// Command-line options of the program itself; the window kit takes its own out
// of argv before these are read.
#include "main/options.h"

#include <getopt.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FUTIL/futil.h"
#include "NPD/DP/dpdev.h"

namespace {

// Long-only options have codes above any character.
enum : int { OPT_VERSION = 256, OPT_IPFIX, OPT_NOSCREEN, OPT_METRICS };

// What ends the program before it starts.
enum class Early { None, Help, Version };

struct Parse {
    KestrovaArgs& args;
    bool configSet = false;
    Early early = Early::None;
    std::string why;  // a refusal's words, when they are made up
};

// Takes an option's value (NULL for an option without one); returns NULL, or
// why the value is refused.
using Take = const char* (*)(Parse& p, const char* value);

struct Option {
    int key;            // the short option's letter, or a code above 255
    const char* name;   // long name, or NULL
    const char* value;  // the value's name in the usage; NULL: the option takes none
    const char* help;   // usage text; "\n" continues it on the next line
    Take take;
};

const char* TakeConfig(Parse& p, const char* value)
{
    if (std::strlen(value) >= sizeof ConfigFile) return "configuration file name too long";
    if (!p.configSet)
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", value);  // the first -f counts
    p.configSet = true;
    return nullptr;
}

// A source of -i or -r: its options are read now, so that one the program
// cannot understand, or a source more than the dispatcher takes, ends it
// before the terminal is taken.
const char* TakeSource(Parse& p, const std::string& named)
{
    if (p.args.Sources.size() >= static_cast<size_t>(DPDEV_SLOTS)) {
        p.why = "more than " + std::to_string(DPDEV_SLOTS) + " sources (-i and -r), at most " +
                std::to_string(DPDEV_SLOTS) + " are used";
        return p.why.c_str();
    }
    if (!PktDrvCheckNamed(named, p.why)) return p.why.c_str();
    p.args.Sources.push_back(named);
    return nullptr;
}

const char* TakeLive(Parse& p, const char* value)
{
    return TakeSource(p, std::string("live:") + value);
}

const char* TakeReplay(Parse& p, const char* value)
{
    return TakeSource(p, std::string("file:") + value);
}

const char* TakeDirection(Parse& p, const char* value)
{
    return PktDrvParseDirection(value, p.args.Direction) ? nullptr
                                                         : "direction must be in, out or inout";
}

const char* TakeDumpFile(Parse& p, const char* value)
{
    if (p.args.DumpFile.empty()) p.args.DumpFile = value;  // the first -w counts
    return nullptr;
}

const char* TakeUser(Parse& p, const char* value)
{
    if (!getpwnam(value)) return "no such user";
    if (p.args.User.empty()) p.args.User = value;  // the first -Z counts
    return nullptr;
}

// A whole number from 1 to most, else NULL.
bool Number(const char* value, unsigned long most, uint32_t& out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(value, &end, 10);
    if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 || v < 1 || v > most)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

const char* TakeFileSize(Parse& p, const char* value)
{
    uint32_t mb = 0;
    if (!Number(value, 2000, mb))
        return "-C wants the largest file in millions of bytes, 1 to 2000";
    p.args.FileMillions = mb;
    return nullptr;
}

const char* TakeFileSeconds(Parse& p, const char* value)
{
    if (!Number(value, 999999999, p.args.FileSeconds)) return "-G wants seconds, 1 to 999999999";
    return nullptr;
}

const char* TakeFileCount(Parse& p, const char* value)
{
    if (!Number(value, 999999999, p.args.FileCount))
        return "-W wants a number of files, 1 to 999999999";
    return nullptr;
}

const char* TakeCount(Parse& p, const char* value)
{
    if (!Number(value, 999999999, p.args.Count))
        return "-c wants a number of frames, 1 to 999999999";
    return nullptr;
}

const char* TakeView(Parse& p, const char* value)
{
    if (p.args.ViewFile.empty()) p.args.ViewFile = value;  // the first -V counts
    return nullptr;
}

const char* TakeDisplayFilter(Parse& p, const char* value)
{
    if (p.args.DisplayFilter.empty()) p.args.DisplayFilter = value;  // the first -Y counts
    return nullptr;
}

const char* TakeList(Parse& p, const char*)
{
    p.args.ListInterfaces = true;
    return nullptr;
}

const char* TakeIpfix(Parse& p, const char* value)
{
    if (p.args.Ipfix.empty()) p.args.Ipfix = value;  // the first --ipfix counts
    return nullptr;
}

const char* TakeMetrics(Parse& p, const char* value)
{
    if (p.args.Metrics.empty()) p.args.Metrics = value;  // the first --metrics counts
    return nullptr;
}

const char* TakeNoScreen(Parse& p, const char*)
{
    p.args.NoScreen = true;
    return nullptr;
}

const char* TakeHelp(Parse& p, const char*)
{
    p.early = Early::Help;
    return nullptr;
}

const char* TakeVersion(Parse& p, const char*)
{
    if (p.early == Early::None) p.early = Early::Version;
    return nullptr;
}

// Every option of the program, in the order of the usage text.
constexpr Option kOptions[] = {
    {'D', nullptr, nullptr, "list the interfaces that can be captured from", TakeList},
    {'f', nullptr, "CONFIG", "main configuration file (default KESTROVA.INI)", TakeConfig},
    {'i', nullptr, "IFNAME", "capture from a Linux interface (root or CAP_NET_RAW)", TakeLive},
    {'r', nullptr, "FILE",
     "replay a pcap or pcapng capture file; - (standard input) and\n"
     "a named pipe are read as streams, such as a remote capture;\n"
     "FILE,rate=N|max paces it, FILE,loop=K repeats it; the frames keep\n"
     "their recorded time stamps, FILE,stamp=arrival stamps them when\n"
     "they are delivered\n"
     "-i and -r may be repeated; they replace the DRIVERS section",
     TakeReplay},
    {'Q', nullptr, "DIR",
     "capture what the interfaces receive (in), send (out) or both\n"
     "(inout, the default)",
     TakeDirection},
    {'w', nullptr, "FILE",
     "the capture's file (default pktcapt.dmp); NAME.pcap and NAME.pcapng\n"
     "write pcap and pcapng, any other name a dump file; - standard output",
     TakeDumpFile},
    {'c', nullptr, "COUNT",
     "stop once COUNT frames are written, then end (exit 0), as tcpdump -c;\n"
     "the capture's limits are the [PktCapt] section's (0: none)",
     TakeCount},
    {'C', nullptr, "MB",
     "a series of dump files (FILE-00001.dmp, ...): the next one where a file\n"
     "would pass MB millions of bytes",
     TakeFileSize},
    {'G', nullptr, "SECONDS", "a series of dump files: the next one every SECONDS",
     TakeFileSeconds},
    {'W', nullptr, "COUNT", "with -C or -G: keep only the last COUNT files", TakeFileCount},
    {'Z', nullptr, "USER",
     "once the captures are open, run as USER without any capability\n"
     "(started as root; through sudo the invoking user is the default)",
     TakeUser},
    {'V', nullptr, "FILE",
     "start with the frame list of FILE (a dump, pcap or pcapng file);\n"
     "no capture runs unless -i or -r name sources, then it runs beside",
     TakeView},
    {'Y', nullptr, "EXPRESSION",
     "the display filter of -V's list, in libpcap's syntax, as one\n"
     "argument; without -i and -r the arguments after the options are it",
     TakeDisplayFilter},
    {OPT_IPFIX, "ipfix", "HOST[:PORT]",
     "Traffic sends its flows as IPFIX over UDP to HOST (port 4739 by\n"
     "default; [ADDRESS]:PORT for an IPv6 address with a port)",
     TakeIpfix},
    {OPT_METRICS, "metrics", "[ADDR:]PORT",
     "serve the counters to Prometheus at http://ADDR:PORT/metrics (ADDR\n"
     "127.0.0.1 by default; [ADDRESS]:PORT for an IPv6 address)",
     TakeMetrics},
    {OPT_NOSCREEN, "no-screen", nullptr,
     "run without a terminal, as a service: no screen, no keys, no Capture\n"
     "menu; warnings and errors go to standard error; ends when every\n"
     "source has ended or the capture stopped, or on SIGINT, SIGTERM, SIGHUP",
     TakeNoScreen},
    {'h', "help", nullptr, "show this text", TakeHelp},
    {OPT_VERSION, "version", nullptr, "show the version", TakeVersion},
};

const char* ProgramName(const char* argv0)
{
    const char* slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    return slash ? slash + 1 : (argv0 ? argv0 : "kestrova");
}

// "-f", or in full as the usage shows it: "-f CONFIG", "-h, --help".
std::string Spelling(const Option& o, bool full = true)
{
    std::string s =
        o.key < 256 ? std::string("-") + static_cast<char>(o.key) : std::string("--") + o.name;
    if (!full) return s;
    if (o.key < 256 && o.name) s += std::string(", --") + o.name;
    if (o.value) s += std::string(" ") + o.value;
    return s;
}

void PrintUsage(FILE* out, const char* prog)
{
    std::string flags, valued;
    for (const Option& o : kOptions) {
        if (o.key >= 256) continue;
        if (!o.value)
            flags += static_cast<char>(o.key);
        else
            valued += std::string(" [-") + static_cast<char>(o.key) + " " + o.value + "]";
    }
    std::fprintf(out, "Usage: %s [-%s]%s [kit options] [EXPRESSION]\n", prog, flags.c_str(),
                 valued.c_str());
    std::fputs(
        "Full-screen network monitor: captures Ethernet frames into dump files and\n"
        "decodes them.\n\n",
        out);
    for (const Option& o : kOptions) {
        std::string help = o.help;
        std::string first = help.substr(0, help.find('\n'));
        std::fprintf(out, "  %-20s %s\n", Spelling(o).c_str(), first.c_str());
        for (size_t at = help.find('\n'); at != std::string::npos;) {
            const size_t next = help.find('\n', at + 1);
            std::fprintf(out, "  %-20s %s\n", "", help.substr(at + 1, next - at - 1).c_str());
            at = next;
        }
    }
    std::fputs(
        "  --pw-headless        no terminal: draw on an in-memory screen\n"
        "  --pw-keys FILE       take keys from a key script\n"
        "  --pw-snap FILE       append screen snapshots to FILE\n"
        "  EXPRESSION           a capture filter in libpcap's syntax (as tcpdump's) for\n"
        "                       every source; a DRIVERS value's own filter= wins;\n"
        "                       with -V and no -i or -r, the display filter instead\n"
        "                       (kestrova -V in.pcap udp port 53; with sources:\n"
        "                       kestrova -r in.pcap -V out.dmp -Y 'udp port 53' tcp)\n"
        "\n"
        "Reads the configuration file and DP.INI (current directory, then the\n"
        "directories of $INIT); writes dump files (pktcapt.dmp), filter files (*.FIL)\n"
        "and the error and debug logs named in the configuration file.\n"
        "Exit status: 0 after a normal run, 1 when start-up fails, 2 for a command line\n"
        "it does not understand, a capture or display filter that does not compile, or\n"
        "a -V file that cannot be opened.\n",
        out);
}

int UsageError(const char* prog, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", prog, message.c_str());
    PrintUsage(stderr, prog);
    return KESTROVA_EXIT_USAGE;
}

}  // namespace

int KestrovaOptions(int argc, char** argv, KestrovaArgs& args)
{
    const char* prog = ProgramName(argc > 0 ? argv[0] : nullptr);
    args = KestrovaArgs{};
    Parse p{args, false, Early::None, std::string()};

    // getopt's tables from the option table: ':' first, so that a missing
    // value is told apart from an unknown option.
    std::string shorts = ":";
    option longs[std::size(kOptions) + 1] = {};
    size_t nlong = 0;
    for (const Option& o : kOptions) {
        if (o.key < 256) {
            shorts += static_cast<char>(o.key);
            if (o.value) shorts += ':';
        }
        if (o.name)
            longs[nlong++] = {o.name, o.value ? required_argument : no_argument, nullptr, o.key};
    }

    opterr = 0;
    optind = 0;  // a fresh scan on every call
    for (int c; (c = getopt_long(argc, argv, shorts.c_str(), longs, nullptr)) != -1;) {
        if (c == '?') {
            if (optopt > 0 && optopt < 256)
                return UsageError(prog,
                                  std::string("unknown option -") + static_cast<char>(optopt));
            return UsageError(prog, std::string("unknown option ") + argv[optind - 1]);
        }
        const int key = c == ':' ? optopt : c;
        for (const Option& o : kOptions) {
            if (o.key != key) continue;
            if (c == ':' || (o.value && *optarg == '\0'))
                return UsageError(
                    prog, "option " + Spelling(o, false) + " needs a value (" + o.value + ")");
            if (const char* why = o.take(p, o.value ? optarg : nullptr))
                return UsageError(prog, std::string(why) + ": " + optarg);
        }
    }
    for (int i = optind; i < argc && argv[i]; ++i) {
        if (!args.Filter.empty()) args.Filter += ' ';
        args.Filter += argv[i];
    }
    if (p.early == Early::None) {
        // Standard output is one stream: a series would name files "--00001".
        if (args.DumpFile == "-" && (args.FileMillions || args.FileSeconds || args.FileCount))
            return UsageError(prog,
                              "-w - (standard output) cannot be a series of files (-C, -G, -W)");
        // The viewer is a screen of its own, nothing to run without one.
        if (args.NoScreen && !args.ViewFile.empty())
            return UsageError(prog, "--no-screen cannot show -V's frame list: it has no screen");
        if (!args.DisplayFilter.empty() && args.ViewFile.empty())
            return UsageError(prog, "-Y gives the display filter of -V's list: -V FILE is missing");
        // The viewer alone has no capture filter: the expression is the list's.
        if (!args.ViewFile.empty() && args.Sources.empty() && !args.Filter.empty()) {
            if (!args.DisplayFilter.empty())
                return UsageError(prog,
                                  "the display filter is given twice, with -Y and after "
                                  "the options");
            args.DisplayFilter = args.Filter;
            args.Filter.clear();
        }
    }

    if (p.early == Early::Help) {
        PrintUsage(stdout, prog);
        return 0;
    }
    if (p.early == Early::Version) {
        std::printf("kestrova %s\n", KESTROVA_VERSION);
        return 0;
    }

    // Without -f an installed program falls back on the installed sample when
    // the current directory has no configuration file of its own.
    const char* installed = KESTROVA_CONFDIR "/KESTROVA.INI";
    if (!p.configSet && access(ConfigFile, R_OK) != 0 && access(installed, R_OK) == 0 &&
        std::strlen(installed) < sizeof ConfigFile)
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", installed);
    return -1;
}

void KestrovaAddDataDir()
{
    // The definition file is searched along INIT; the installed one comes last.
    const char* old = std::getenv("INIT");
    std::string dirs = old && *old ? std::string(old) + ":" : std::string();
    dirs += KESTROVA_DATADIR;
    setenv("INIT", dirs.c_str(), 1);
}
