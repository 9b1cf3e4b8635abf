// The program's own command-line options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pktdrv/pktdrv.h"

// What the command line asks for, beyond the configuration file (which goes
// into ConfigFile).
struct KestrovaArgs {
    // Packet drivers named by -i and -r, in command-line order, as the drivers
    // name them ("live:IFNAME", "file:PATH"); empty: the DRIVERS section.
    std::vector<std::string> Sources;
    // -w: the capture's dump file; empty: the built-in name.
    std::string DumpFile;
    // The arguments after the options, joined by blanks: a capture filter
    // expression in libpcap's syntax; empty when there are none, and with
    // -V but no source, where they are the display filter.
    std::string Filter;
    // -V: the file whose frame list the program starts with; empty: none.
    std::string ViewFile;
    // The display filter of that list (-Y, or without -i and -r the
    // arguments after the options); empty: none.
    std::string DisplayFilter;
    // -Q: what live drivers capture, frames received, sent or both.
    PktDir Direction = PktDir::InOut;
    // -Z: the user to run as once the captures are open; empty: the invoking
    // user of sudo, if any.
    std::string User;
    // -C, -G, -W: a series of dump files, the next one where a file would pass
    // FileMillions million bytes or has run FileSeconds seconds, the last
    // FileCount kept; 0 where not given.
    uint32_t FileMillions = 0;
    uint32_t FileSeconds = 0;
    uint32_t FileCount = 0;
    // -c: the frames the capture writes before it and the program end; 0: no count.
    uint32_t Count = 0;
    // -D: list the interfaces that can be captured from, then end.
    bool ListInterfaces = false;
    // --ipfix: HOST[:PORT] of the collector Traffic sends its flows to; empty: none.
    std::string Ipfix;
    // --metrics: [ADDR:]PORT of the Prometheus endpoint; empty: none.
    std::string Metrics;
    // --no-screen: no terminal, no keys and no menu; the log goes to
    // standard error as well.
    bool NoScreen = false;
};

// Exit code for a command line the program does not understand.
constexpr int KESTROVA_EXIT_USAGE = 2;

// Reads the command line as a Linux tool does: options may be joined to their
// values ("-fmy.ini") and stand before or after the expression, "--" ends the
// options. The window kit's options must have been taken out first. -f names
// the configuration file (the first one counts). Answers --help / -h (usage on
// standard output, 0) and --version (0); an unknown option, a missing or bad
// value gives a message and the usage on standard error and
// KESTROVA_EXIT_USAGE, and so does -Y without -V, or a display filter given
// both with -Y and after the options. Returns that exit code when the program must end now,
// else -1 with args filled in.
// Without -f, and with no KESTROVA.INI in the current directory, the installed
// sample configuration is used if there is one.
int KestrovaOptions(int argc, char** argv, KestrovaArgs& args);

// Appends the installed data directory to INIT, the directories searched for
// the definition file.
void KestrovaAddDataDir();
