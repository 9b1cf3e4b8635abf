// Command-line options of the program itself; the window kit and the packet
// drivers take theirs from the same command line.
#include "main/options.h"

#include <cstdio>
#include <cstring>

#include "FUTIL/futil.h"

namespace {

const char* ProgramName(const char* argv0)
{
    const char* slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    return slash ? slash + 1 : (argv0 ? argv0 : "kestrova");
}

}  // namespace

int KestrovaOptions(int argc, char** argv)
{
    const char* prog = ProgramName(argc > 0 ? argv[0] : nullptr);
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
        break;
    }
    return -1;
}
