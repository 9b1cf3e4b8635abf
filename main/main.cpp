// Program entry: reads the command line, starts the window kit and the title
// line, brings up the log, the memory manager and the dispatcher in order,
// gives up privileges, runs the dispatcher and shuts everything down again.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "NPD/DP/dp.h"
#include "NPD/DP/dpapps.h"
#include "NPD/DP/dpdev.h"
#include "NPD/DP/dpkey.h"
#include "apps/capture/pktcapt.h"
#include "apps/fileview/fileview.h"
#include "apps/metrics/metrics.h"
#include "apps/traffic/traffic.h"
#include "log/err.h"
#include "main/kestrova.h"
#include "main/options.h"
#include "memory/ipbuf.h"
#include "platform/pktdrv/pktdrv.h"
#include "platform/privs/privs.h"
#include "platform/pw/pw.h"

namespace {

// Set while the failure box of a start-up step is shown: leaving the program
// from that box still ends it with the start-up failure's exit code.
const char* StartupFailing = nullptr;

// -V: the viewer starts with its list of a file, and without -i and -r it is
// all the program runs (no capture, no main loop after it).
bool ViewAtStart = false;
bool ViewerAlone = false;

// --no-screen: the log's warnings and errors were on standard error already.
bool NoScreen = false;

[[noreturn]] void EndFailedStartup();

// The kit's exit path (Alt-X, a signal, a used-up key script): stop and end
// the dispatcher so that no capture handle or hooked vector outlives the
// process. Both calls do nothing when their state is not reached.
// What the captures of the run wrote and missed, read when the dispatcher
// has stopped and the devices still hold their counters.
struct CaptureAccount {
    bool ran = false;
    uint64_t written = 0;
    uint64_t buffers = 0, ring = 0, length = 0;  // missed: no buffer, the driver's ring, too long
    bool writeError = false;
};
CaptureAccount Account;

void TakeAccount()
{
    Account = CaptureAccount{};
    Account.ran = PktCaptRan();
    Account.written = PktCaptWritten();
    Account.writeError = PktCaptGetState() == CAPT_WRITEERROR;
    for (int16_t dev = 0; dev < DPDEV_SLOTS; dev++) {
        Account.buffers += DpDevGetLoss(dev, DPDEV_LOSS_NOBUFFER);
        Account.ring += DpDevGetLoss(dev, DPDEV_LOSS_DRIVER);
        Account.length += DpDevGetLoss(dev, DPDEV_LOSS_TOOLONG);
    }
}

// After the terminal is back: one line with what the run captured and
// missed, as tcpdump ends, and a write error's cause. The exit code: 1 when
// the capture ended on a write error.
int ReportAccount()
{
    if (!Account.ran) return 0;
    const uint64_t missed = Account.buffers + Account.ring + Account.length;
    std::fprintf(
        stderr, "%llu frames written, %llu missed (buffers %llu, ring %llu, length %llu)\n",
        static_cast<unsigned long long>(Account.written), static_cast<unsigned long long>(missed),
        static_cast<unsigned long long>(Account.buffers),
        static_cast<unsigned long long>(Account.ring),
        static_cast<unsigned long long>(Account.length));
    if (!Account.writeError) return 0;
    std::fprintf(stderr, "kestrova: Can't write dump file %s: %s\n", PktCaptCurrentFile(),
                 std::strerror(PktCaptGetError()));
    return 1;
}

// The kit's way out (Alt-X, a quit signal, the key script used up).
void KestrovaExit()
{
    if (StartupFailing) EndFailedStartup();
    DpStop();
    TakeAccount();
    DpEnd();
    PktDrvUnload();
    pw_quit();
    if (ReportAccount() != 0) {
        std::fflush(nullptr);
        std::exit(1);
    }
}

// After the terminal is back: the lines that said why, on standard error.
void PrintCauses()
{
    char causes[2048];
    const int n = ErrCriticalLines(causes, sizeof causes);
    if (n > 0) std::fprintf(stderr, "%s\n", causes);
    if (n > 8) std::fprintf(stderr, "(%d more in the error log)\n", n - 8);
}

// A start-up step failed: its message in an error box (the causes stand in
// the Errors window, which the failing lines brought up), then the terminal
// is restored, the causes go to standard error and the program ends with 1.
[[noreturn]] void StartupFailed(const char* message)
{
    pw_waitoff();
    StartupFailing = message;
    pw_error("%s", message);
    EndFailedStartup();
}

// Also the way out when the box is left through the kit's exit path.
[[noreturn]] void EndFailedStartup()
{
    pw_quit();
    std::fprintf(stderr, "kestrova: %s\n", StartupFailing);
    if (!NoScreen) PrintCauses();
    std::exit(1);
}

// Every capture source named on the command line failed: as a command-line
// tool does, no screen to dismiss, only the causes on standard error.
[[noreturn]] void NoSourceLeft()
{
    pw_quit();
    std::fputs("kestrova: no capture source could be opened\n", stderr);
    if (!NoScreen) PrintCauses();
    std::exit(1);
}

// A file that cannot be the configuration file (a folder reads as an empty
// file): said before any module reads it.
bool ConfigUsable()
{
    struct stat st {};
    if (stat(ConfigFile, &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    ErrError(ERR_MOD_DP, ERR_CRITICAL, "Configuration file %s: %s", ConfigFile,
             std::strerror(EISDIR));
    return false;
}

// Start-up went on although something failed (a driver that could not be
// loaded, a fifth driver): the causes in one warning box before the
// applications start.
void ShowStartupProblems()
{
    char causes[1024];  // as much as a message box holds
    const int n = ErrCriticalLines(causes, sizeof causes);
    if (n == 0) return;
    pw_waitoff();
    if (n > 8)
        pw_warning("%s\n(%d more in the Errors window and the log)", causes, n - 8);
    else
        pw_warning("%s", causes);
    pw_waiton();
}

// -V: the viewer is started once the capture, if any, runs (after its
// Capture menu), and lists the file at once. The main loop's turns go on
// under its windows as under the control menu's.
void StartViewer()
{
    const int16_t app = DpAppsGetApps("FileView");
    if (app < 0) return;
    pwl_kbwait(DpInternalLoop);
    DpAppsEvent(app, DPEV_START);
    pwl_kbwait(nullptr);
}

}  // namespace

int16_t DpMain()
{
    DpKeyHelp();
    const int16_t r = DpStart();
    if (r == 0 && ViewAtStart) StartViewer();
    // Leaving the viewer alone (Esc in its "File view" menu) ends the program.
    if (r == 0 && !ViewerAlone) DpLoop();
    pw_waiton();
    DpStop();
    pw_waitoff();
    return r;
}

namespace {

// -D: the interfaces libpcap can capture from, on standard output.
int ListInterfaces()
{
    std::vector<std::string> lines;
    std::string why;
    if (!PktDrvListInterfaces(lines, why)) {
        std::fprintf(stderr, "kestrova: can not list the interfaces: %s\n", why.c_str());
        return 1;
    }
    if (lines.empty()) std::fputs("kestrova: no interfaces to capture from\n", stderr);
    for (const std::string& l : lines) std::printf("%s\n", l.c_str());
    return lines.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The kit takes its options out of argv first (a bad one, such as an
    // unreadable key script, it has reported on standard error).
    argc = pw_options(argc, argv);
    if (argc < 0) return 1;
    KestrovaArgs args;
    const int early = KestrovaOptions(argc, argv, args);
    if (early >= 0) return early;
    if (args.ListInterfaces) return ListInterfaces();
    if (!args.DumpFile.empty() && !PktCaptSetDumpFile(args.DumpFile.c_str())) {
        std::fprintf(stderr, "kestrova: dump file name longer than %zu characters: %s\n",
                     sizeof PktCaptLimits::DumpFileName - 1, args.DumpFile.c_str());
        return KESTROVA_EXIT_USAGE;
    }
    PktCaptSetCount(args.Count);
    if (!args.Ipfix.empty() && !TrafficSetIpfix(args.Ipfix.c_str())) {
        std::fprintf(stderr, "kestrova: --ipfix wants HOST[:PORT], a port of 1 to 65535: %s\n",
                     args.Ipfix.c_str());
        return KESTROVA_EXIT_USAGE;
    }
    if (!args.Metrics.empty() && !MetricsSetListen(args.Metrics.c_str())) {
        std::fprintf(stderr, "kestrova: --metrics wants [ADDR:]PORT, a port of 1 to 65535: %s\n",
                     args.Metrics.c_str());
        return KESTROVA_EXIT_USAGE;
    }
    // -W alone makes no series, as tcpdump ignores it without -C or -G.
    if (args.FileMillions || args.FileSeconds) {
        // Without -C a file may grow to the largest size the menu allows.
        const int32_t largest =
            static_cast<int32_t>(args.FileMillions ? args.FileMillions * 1000000u : 999999999u);
        PktCaptSetSeries(largest, args.FileCount ? args.FileCount : 0, args.FileSeconds);
    }
    KestrovaAddDataDir();
    ViewAtStart = !args.ViewFile.empty();
    ViewerAlone = ViewAtStart && args.Sources.empty();
    // The viewer alone loads no driver, not even the DRIVERS section's.
    if (ViewerAlone)
        PktDrvSetNone();
    else
        PktDrvSetCommandLine(args.Sources, args.Direction, args.Filter);
    // A capture filter that does not compile ends the program before it
    // starts, as a bad command line does, with libpcap's own words.
    std::string badFilter;
    if (!PktDrvCheckFilters(badFilter)) {
        std::fprintf(stderr, "kestrova: %s\n", badFilter.c_str());
        return KESTROVA_EXIT_USAGE;
    }
    // So is a -V file that cannot be opened or a display filter that does
    // not compile for its frames.
    if (ViewAtStart) {
        std::string why;
        if (!FvCheckFile(args.ViewFile.c_str(), args.DisplayFilter.c_str(), why)) {
            std::fprintf(stderr, "kestrova: %s\n", why.c_str());
            return KESTROVA_EXIT_USAGE;
        }
        FvViewAtStart(args.ViewFile.c_str(), args.DisplayFilter.c_str());
    }

    // Without a screen: the headless one with nobody at it, the capture
    // without its menu, the log on standard error too.
    NoScreen = args.NoScreen;
    if (NoScreen) {
        pw_noscreen();
        PktCaptSetUnattended(true);
        ErrToStderr(true);
    }
    if (pw_init(argv[0], KestrovaExit) != 0) {
        std::fputs("Can not initialize window system\n", stderr);
        return 1;
    }

    char Hdr[80];
    std::snprintf(Hdr, sizeof Hdr, "%s %c %s", KestrovaDescription, '\xFE', KestrovaDate);
    pw_block(pw_win(2), -1, -1, 1, 80, 2);
    pw_header(Hdr);
    pw_waiton();

    ErrSetProgram("The Kestrova", KestrovaDate);
    if (ErrIni() != 0) StartupFailed("Can not initialize errors");
    if (!ConfigUsable()) StartupFailed("Can not read the configuration file");
    if (BufInit() != 0) StartupFailed("Can not initialize buffers");
    // The endpoint is an application only where it is asked for.
    const int metrics = MetricsWanted();
    if (metrics < 0) StartupFailed("Can not read the metrics setting");
    if (metrics > 0) KestrovaLinkMetrics();
    // The sources named on the command line are opened now, so that a run
    // whose every source fails ends as a command-line tool does.
    if (!args.Sources.empty() && PktDrvLoad() == 0) NoSourceLeft();
    if (DpInit() != 0) StartupFailed("Can not initialize dispatcher");
    // Nothing to capture: the capture does not start (no Capture menu, no
    // dump file), whatever its STARTMASK says.
    if (ViewerAlone) DpaPktCapt.StartMask = 0;
    ShowStartupProblems();
    // The drivers are loaded and hold their capture handles: root and the
    // capture capabilities are no longer needed.
    PrivsSetUser(args.User.c_str());
    std::string why, done;
    if (PrivsDrop(why, done) != 0) {
        ErrError(ERR_MOD_DP, ERR_FATAL, "Can not give up privileges: %s", why.c_str());
        StartupFailed("Can not give up privileges");
    }
    ErrDebug(ERR_MOD_DP, 3, "Privileges given up: %s", done.c_str());

    pw_waitoff();
    // An application that cannot start (a dump file that cannot be created)
    // is a start-up that failed.
    const int16_t started = DpMain();
    TakeAccount();
    DpEnd();
    PktDrvUnload();
    if (started != 0) StartupFailed("Can not start the applications");
    // A write error ended the run: the screen says so until a key is pressed.
    if (Account.writeError && !pw_headless())
        pw_error("Can't write dump file %s: %s\nThe capture and the program end.",
                 PktCaptCurrentFile(), std::strerror(PktCaptGetError()));
    pw_quit();
    return ReportAccount();
}
