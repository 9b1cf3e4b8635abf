// The emulated vectors 0x60..0x80 and the loading of the drivers named on the
// command line or in the section DRIVERS of the main configuration file.
#include "platform/pktdrv/pktdrv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FUTIL/futil.h"
#include "log/err.h"
#include "platform/pktdrv/driver.h"

// Keeps a table of emulated interrupt vectors, each holding a driver, a bare handler image or
// nothing, and fills it from the command line or the configuration file. A value such as
// live:eth0,dir=in goes through ParseDriver and ParseOptions to MakeDriver, and LoadOne puts the
// result in the table; calls, polls and queries then find the driver by its interrupt number. The
// command line's settings count only while loading or checking, so they must be set before the
// load. PktDrvGetVect loads on first use, the other lookups do not, and after PktDrvUnload the
// next load reads the settings again.
uint8_t PktDrvRetry[1];
uint8_t PktDrvDropped[1];

namespace {

// A vector has a driver or a bare image, not both: PktDrvPut clears Bare, and PktDrvPutImage
// removes the driver before it sets Bare.
struct Vector {
    std::unique_ptr<PktDriver> Driver;
    bool Bare = false;  // a handler image with no driver
    uint8_t Image[16] = {};
};

Vector Vectors[PKTDRV_VECTORS];
bool Loaded = false;
// Live and file drivers are parsed but not opened (PktDrvTestBackendsOff).
bool BackendsOff = false;

// Drivers from -i and -r, in command-line order, and the direction (-Q) and
// capture filter (the arguments after the options) the command line gives.
std::vector<std::string> CommandLineDrivers;
PktDir CommandLineDirection = PktDir::InOut;
std::string CommandLineFilter;
// No driver at all, not even the DRIVERS section's (PktDrvSetNone).
bool NoDrivers = false;

bool InRange(int16_t intno)
{
    return intno >= PKTDRV_FIRST_INT && intno <= PKTDRV_LAST_INT;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Takes the options off the end of a driver's value, after its interface or
// file: ",dir=D" and ",ring=MiB" for a live driver, ",rate=N" (or "rate=max") and ",loop=K" for a
// replay, and for both ",filter=EXPR", which runs to the end of the value since an expression may
// hold commas of its own. Any other ",word=..." is an option this driver does not know, and a fault
// (not part of the file's name).
bool ParseOptions(std::string rest, bool live, std::string& target, PktDrvOptions& o,
                  std::string& why)
{
    // Cut off first, so that commas inside the expression are not taken for options:
    // eth0,dir=in,filter=EXPR leaves eth0,dir=in for the loop below. The first ",filter=" counts,
    // and all that follows its 8 characters is the expression.
    const size_t filter = rest.find(",filter=");
    if (filter != std::string::npos) {
        o.Filter = Trim(rest.substr(filter + 8));
        // Set for an empty expression too, so a value ending in ",filter=" keeps the command
        // line's filter from standing in.
        o.FilterGiven = true;
        rest = rest.substr(0, filter);
    }
    for (;;) {
        // Options come off from the right, one each round, in any order. Of two that set the same
        // field the left one is read last and wins: a.pcap,rate=5,rate=9 gives 5.
        size_t comma = rest.rfind(',');
        if (comma == std::string::npos) break;
        std::string opt = Trim(rest.substr(comma + 1));
        if (live && opt.rfind("ring=", 0) == 0) {
            const char* num = opt.c_str() + 5;
            char* end = nullptr;
            errno = 0;
            const unsigned long v = std::strtoul(num, &end, 10);
            // strtoul accepts a minus sign and wraps the value, so the sign is refused by a test
            // of its own.
            if (*num == '\0' || *num == '-' || *end != '\0' || errno != 0 || v < 1 ||
                v > PKTDRV_RING_MIB_MAX) {
                why = "bad value in '" + opt + "' (the ring's MiB, 1 to " +
                      std::to_string(PKTDRV_RING_MIB_MAX) + ")";
                return false;
            }
            o.RingMiB = static_cast<uint32_t>(v);
            rest = rest.substr(0, comma);
            continue;
        }
        if (live && opt.rfind("dir=", 0) == 0) {
            if (!PktDrvParseDirection(opt.substr(4), o.Direction)) {
                why = "bad direction in '" + opt + "' (in, out or inout)";
                return false;
            }
            o.DirectionGiven = true;
            rest = rest.substr(0, comma);
            continue;
        }
        if (!live && opt.rfind("stamp=", 0) == 0) {
            if (opt != "stamp=recorded" && opt != "stamp=arrival") {
                why = "bad value in '" + opt + "' (recorded or arrival)";
                return false;
            }
            o.Arrival = opt == "stamp=arrival";
            rest = rest.substr(0, comma);
            continue;
        }
        bool isRate = !live && opt.rfind("rate=", 0) == 0;
        bool isLoop = !live && opt.rfind("loop=", 0) == 0;
        if (!isRate && !isLoop) {
            // What is left is a fault or part of the name. In a.pcap,speed=3 only lower-case
            // letters stand before the "=", so it is an unknown option; in a,b.pcap there is no
            // "=", so the loop ends and the comma stays in the path.
            const size_t eq = opt.find('=');
            // A slash after it makes it part of a path ("/data/a,b=c/x.pcap").
            const bool word = eq != std::string::npos && eq > 0 &&
                              opt.find('/') == std::string::npos &&
                              std::all_of(opt.begin(), opt.begin() + static_cast<long>(eq),
                                          [](char ch) { return ch >= 'a' && ch <= 'z'; });
            if (!word) break;
            why = "unknown driver option '" + opt + "' (" +
                  (live ? "dir=, ring= and filter=" : "rate=, loop=, stamp= and filter=") +
                  " are known)";
            return false;
        }
        if (isRate && opt == "rate=max") {
            o.Rate = PKTDRV_RATE_MAX;
            rest = rest.substr(0, comma);
            continue;
        }
        const char* num = opt.c_str() + 5;
        char* end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(num, &end, 10);
        // The empty text needs its own test: strtoul gives 0 for it and stops at the terminator,
        // so a bare "loop=" would otherwise pass as endless.
        if (*num == '\0' || *end != '\0' || errno != 0 || v > 100000000UL || *num == '-') {
            why = "bad value in '" + opt + "' (" +
                  (isRate ? "frames per second, 1 to 100000000, or max"
                          : "the number of passes, 0 (endless) to 100000000") +
                  ")";
            return false;
        }
        if (isRate) {
            if (v == 0) {
                why = "rate must be 1 or more frames per second";
                return false;
            }
            o.Rate = static_cast<uint32_t>(v);
        } else {
            o.Loops = static_cast<uint32_t>(v);
        }
        rest = rest.substr(0, comma);
    }
    target = Trim(rest);
    if (target.empty()) {
        why = live ? "no interface named" : "no file named";
        return false;
    }
    return true;
}

// The driver a value names, with its options; false with why for a value
// that names none. The command line's -Q and expression stand in for a
// value's own dir= and filter= where it has none.
bool ParseDriver(const std::string& named, std::string& kind, std::string& target, PktDrvOptions& o,
                 std::string& why)
{
    o = PktDrvOptions{};
    // Without a colon, kind is the whole text, and the size test below refuses a bare "live" or
    // "file". Only the first colon splits: file:/a:b.pcap has the target /a:b.pcap.
    kind = named.substr(0, named.find(':'));
    if (named == "test") return true;
    if ((kind != "live" && kind != "file") || named.size() == kind.size()) {
        why = "unknown driver '" + named + "' (live:IFNAME, live:default, file:PATH or test)";
        return false;
    }
    if (!ParseOptions(named.substr(kind.size() + 1), kind == "live", target, o, why)) return false;
    if (!o.FilterGiven) o.Filter = CommandLineFilter;
    if (!o.DirectionGiven) o.Direction = CommandLineDirection;
    return true;
}

std::unique_ptr<PktDriver> MakeDriver(int16_t intno, const std::string& named, std::string& why)
{
    std::string kind, target;
    PktDrvOptions o;
    if (!ParseDriver(named, kind, target, o, why)) return nullptr;
    // The value has been parsed by now, so with the backends off a faulty one is still reported,
    // and a good one puts a test driver on the vector.
    if (kind == "test" || BackendsOff) return PktDrvMakeTest(intno);
    if (kind == "live") return PktDrvMakeLive(intno, target, o, why);
    return PktDrvMakeFile(intno, target, o, why);
}

void LoadOne(int16_t intno, const std::string& named)
{
    std::string why;
    std::unique_ptr<PktDriver> drv = MakeDriver(intno, named, why);
    if (!drv) {
        ErrError(ERR_MOD_DP, ERR_CRITICAL, "Packet driver 0x%02x (%s) not loaded: %s", intno,
                 named.c_str(), why.c_str());
        return;
    }
    ErrDebug(ERR_MOD_DP, 3, "Packet driver 0x%02x: %s", intno, named.c_str());
    PktDrvPut(intno, std::move(drv));
}

using DriverList = std::vector<std::pair<int16_t, std::string>>;

// Section DRIVERS: one line per vector, "0x60 = live:default". Faulty lines
// are reported when report is set, and left out.
DriverList ReadDriversSection(bool report)
{
    DriverList wanted;
    FILE* file = std::fopen(ConfigFile, "r");
    if (!file) return wanted;  // the buffer manager reports a missing configuration file
    if (FFindSection(file, "DRIVERS") < 0) {
        if (report) ErrDebug(ERR_MOD_DP, 1, "No section [DRIVERS]: no packet drivers");
        std::fclose(file);
        return wanted;
    }
    char line[256];
    for (;;) {
        int16_t at = FGetNext(file, line, sizeof line, 1);
        if (at < 0) break;
        std::string text = Trim(line);
        if (text.empty()) continue;
        // The key ends at the first blank or "=", and the value starts after the whole run of
        // them: in "0x60 = live:default" the key ends at index 4 and the value starts at 7. Later
        // "=" signs, as in dir=in, stay in the value.
        size_t keyEnd = text.find_first_of(" \t=");
        std::string key = text.substr(0, keyEnd);
        std::string value;
        if (keyEnd != std::string::npos) {
            size_t v = text.find_first_not_of(" \t=", keyEnd);
            if (v != std::string::npos) value = Trim(text.substr(v));
        }
        char* end = nullptr;
        // Base 0 follows the prefix, so 0x60 and 96 name the same vector. Duplicates are found by
        // number below, not by text, and the first line wins.
        long intno = std::strtol(key.c_str(), &end, 0);
        if (key.empty() || *end != '\0' || intno < PKTDRV_FIRST_INT || intno > PKTDRV_LAST_INT) {
            if (report)
                ErrError(ERR_MOD_DP, ERR_WARNING,
                         "DRIVERS line %d: '%s' is not an interrupt from 0x60 to 0x80", at,
                         key.c_str());
            continue;
        }
        if (value.empty()) {
            if (report)
                ErrError(ERR_MOD_DP, ERR_WARNING, "DRIVERS line %d: no driver given for 0x%02lx",
                         at, intno);
            continue;
        }
        bool twice = false;
        for (const auto& w : wanted) twice |= w.first == intno;
        if (twice) {
            if (report)
                ErrError(ERR_MOD_DP, ERR_WARNING,
                         "DRIVERS line %d: 0x%02lx given twice, line ignored", at, intno);
            continue;
        }
        wanted.emplace_back(static_cast<int16_t>(intno), value);
    }
    std::fclose(file);
    return wanted;
}

// The drivers to load: the command line's from 0x60 on, else the DRIVERS
// section's (none after PktDrvSetNone).
DriverList WantedDrivers(bool report)
{
    if (NoDrivers) return {};
    if (CommandLineDrivers.empty()) return ReadDriversSection(report);
    if (report && CommandLineDrivers.size() > static_cast<size_t>(PKTDRV_VECTORS))
        ErrError(ERR_MOD_DP, ERR_CRITICAL, "More than %d drivers on the command line",
                 PKTDRV_VECTORS);
    DriverList wanted;
    int16_t intno = PKTDRV_FIRST_INT;
    for (const std::string& named : CommandLineDrivers) {
        // Names past the last vector are dropped: 0x60 to 0x80 are 33 vectors, so a 34th driver
        // gets none.
        if (intno > PKTDRV_LAST_INT) break;
        wanted.emplace_back(intno++, named);
    }
    return wanted;
}

}  // namespace

PktDriver* PktDrvAt(int16_t intno)
{
    return InRange(intno) ? Vectors[intno - PKTDRV_FIRST_INT].Driver.get() : nullptr;
}

void PktDrvPut(int16_t intno, std::unique_ptr<PktDriver> drv)
{
    if (!InRange(intno)) return;
    Vector& v = Vectors[intno - PKTDRV_FIRST_INT];
    // The old driver is shut down before the assignment destroys it. A null drv just empties the
    // vector.
    if (v.Driver) v.Driver->Shutdown();
    v.Driver = std::move(drv);
    v.Bare = false;
}

void PktDrvPutImage(int16_t intno, const uint8_t* image, int length)
{
    if (!InRange(intno)) return;
    // Has to come first: PktDrvPut shuts down the old driver and clears Bare, which is set anew
    // below.
    PktDrvPut(intno, nullptr);
    Vector& v = Vectors[intno - PKTDRV_FIRST_INT];
    std::memset(v.Image, 0, sizeof v.Image);
    v.Bare = image != nullptr;
    // The length is held to 0 to 16: 20 copies 16 bytes, -1 copies none, and 5 leaves the other 11
    // at the zeros of the memset.
    if (image) std::memcpy(v.Image, image, length < 16 ? (length < 0 ? 0 : length) : 16);
}

void PktDrvMarkLoaded()
{
    Loaded = true;
}

void PktDrvTestBackendsOff(bool off)
{
    BackendsOff = off;
}

const uint8_t* PktDrvGetVect(int16_t intno)
{
    if (!InRange(intno)) return nullptr;
    if (!Loaded) PktDrvLoad();
    const Vector& v = Vectors[intno - PKTDRV_FIRST_INT];
    if (v.Driver) return v.Driver->HandlerImage();
    return v.Bare ? v.Image : nullptr;
}

void PktDrvInt(int16_t intno, PktDrvRegs* regs)
{
    PktDriver* drv = PktDrvAt(intno);
    if (!drv) {
        regs->carry = true;
        // The error code goes into the high byte, DH, and DL is kept: a dx of 0x1234 keeps its
        // 0x34. The carry flag tells the caller that the call failed.
        regs->dx = static_cast<uint16_t>((PKTERR_BAD_COMMAND << 8) | (regs->dx & 0xFF));
        return;
    }
    drv->Call(*regs);
}

int16_t PktDrvGetState(int16_t intno, const char** source, const char** cause)
{
    PktDriver* drv = PktDrvAt(intno);
    if (source) *source = "";
    if (cause) *cause = "";
    if (!drv) return PKTDRV_EMPTY;
    if (source) *source = drv->Source().c_str();
    const int16_t state = drv->State();
    if (cause && state == PKTDRV_FAILED) *cause = drv->Cause().c_str();
    return state;
}

int PktDrvPollFd(int16_t intno)
{
    PktDriver* drv = PktDrvAt(intno);
    return drv ? drv->PollFd() : -1;
}

int PktDrvPoll(int16_t intno, int budget)
{
    PktDriver* drv = PktDrvAt(intno);
    return drv && budget > 0 ? drv->Poll(budget) : 0;
}

bool PktDrvGetCapture(int16_t intno, const char** direction, const char** filter)
{
    PktDriver* drv = PktDrvAt(intno);
    if (direction) *direction = drv && drv->Direction ? drv->Direction : "";
    // Points into the driver's own string, so the caller must use or copy it before the driver is
    // replaced or unloaded.
    if (filter) *filter = drv ? drv->CaptureFilter.c_str() : "";
    return drv != nullptr;
}

void PktDrvSetCommandLine(const std::vector<std::string>& drivers, PktDir direction,
                          const std::string& filter)
{
    CommandLineDrivers = drivers;
    CommandLineDirection = direction;
    CommandLineFilter = filter;
    // Takes back an earlier PktDrvSetNone, which is why PktDrvSetNone sets the flag only after its
    // call of this function.
    NoDrivers = false;
}

void PktDrvSetNone()
{
    PktDrvSetCommandLine({});
    NoDrivers = true;
}

void PktDrvClearCommandLine()
{
    PktDrvSetCommandLine({});
}

bool PktDrvCheckNamed(const std::string& named, std::string& why)
{
    std::string kind, target;
    PktDrvOptions o;
    return ParseDriver(named, kind, target, o, why);
}

bool PktDrvCheckFilters(std::string& why)
{
    for (const auto& [intno, named] : WantedDrivers(false)) {
        std::string kind, target, fault;
        PktDrvOptions o;
        // A value that cannot be parsed is passed over and its fault dropped here; LoadOne reports
        // it when the drivers are loaded.
        if (!ParseDriver(named, kind, target, o, fault) || o.Filter.empty()) continue;
        // Expressions that test for IPv4 broadcast need the interface's netmask. A replay has no
        // interface, so its mask is given as unknown.
        const bpf_u_int32 mask = kind == "live" ? PktDrvLiveNetmask(target) : PCAP_NETMASK_UNKNOWN;
        if (!PktDrvCompileFilter(nullptr, o.Filter, nullptr, fault, mask)) {
            why = fault;
            return false;
        }
    }
    return true;
}

int PktDrvLoad()
{
    if (!Loaded) {
        // Set before the drivers are made and kept even if they all fail, so that later
        // PktDrvGetVect calls do not try and report the same faults again.
        Loaded = true;
        for (const auto& [intno, named] : WantedDrivers(true)) LoadOne(intno, named);
    }
    int n = 0;
    for (const Vector& v : Vectors) n += v.Driver != nullptr;
    return n;
}

void PktDrvUnload()
{
    // A null image empties the vector: its driver is shut down and destroyed, the image bytes are
    // zeroed and Bare is cleared.
    for (int i = 0; i < PKTDRV_VECTORS; ++i)
        PktDrvPutImage(static_cast<int16_t>(PKTDRV_FIRST_INT + i), nullptr, 0);
    Loaded = false;
}
