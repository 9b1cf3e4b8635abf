// Command-line options of the program itself; the window kit and the packet
// drivers take theirs from the same command line.
#include "main/options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FUTIL/futil.h"

namespace {

const char* ProgramName(const char* argv0)
{
    const char* slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    return slash ? slash + 1 : (argv0 ? argv0 : "kestrova");
}

void PrintUsage(const char* prog)
{
    std::printf(
        "Usage: %s [-f CONFIG] [-i IFNAME]... [-r FILE]... [kit options]\n"
        "Full-screen network monitor: captures Ethernet frames into dump files and\n"
        "decodes them.\n"
        "\n"
        "  -f CONFIG      main configuration file (default KESTROVA.INI)\n"
        "  -i IFNAME      capture from a Linux interface (root or CAP_NET_RAW)\n"
        "  -r FILE        replay a pcap or pcapng capture file\n"
        "                 -i and -r may be repeated; they replace the DRIVERS section\n"
        "  --pw-headless  no terminal: draw on an in-memory 80x25 screen\n"
        "  --pw-keys FILE take keys from a key script\n"
        "  --pw-snap FILE append screen snapshots to FILE\n"
        "  --help         show this text\n"
        "  --version      show the version\n"
        "\n"
        "Reads the configuration file and DP.INI (current directory, then the\n"
        "directories of $INIT); writes dump files (pktcapt.dmp), filter files (*.FIL)\n"
        "and the error and debug logs named in the configuration file.\n"
        "Exit status: 0 after a normal run, 1 when start-up fails.\n",
        prog);
}

}  // namespace

int KestrovaOptions(int argc, char** argv)
{
    const char* prog = ProgramName(argc > 0 ? argv[0] : nullptr);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(prog);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrova %s\n", KESTROVA_VERSION);
            return 0;
        }
    }
    for (int Ind = 0; Ind < argc; ++Ind) {
        if (std::strcmp(argv[Ind], "-f") != 0) continue;
        if (Ind + 1 >= argc) {
            std::fprintf(stderr, "%s: -f needs the name of the configuration file\n", prog);
            return 1;
        }
        const char* name = argv[Ind + 1];
        if (std::strlen(name) >= sizeof ConfigFile) {
            std::fprintf(stderr, "%s: configuration file name longer than %zu characters\n", prog,
                         sizeof ConfigFile - 1);
            return 1;
        }
        std::strcpy(ConfigFile, name);
        return -1;
    }
    // Without -f an installed program falls back on the installed sample when
    // the current directory has no configuration file of its own.
    const char* installed = KESTROVA_CONFDIR "/KESTROVA.INI";
    if (access(ConfigFile, R_OK) != 0 && access(installed, R_OK) == 0 &&
        std::strlen(installed) < sizeof ConfigFile)
        std::strcpy(ConfigFile, installed);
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
