// Shared by the dispatcher tests: a recording test application, temporary
// configuration files named through ConfigFile, and the log lines they produce.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FUTIL/futil.h"
#include "NPD/DP/dpapps.h"
#include "log/err.h"
#include "platform/pw/pw.h"
#include "tests/support/keys_ran_out.h"

namespace dptest {

// What the test applications and pre-filters received, in order: the
// receiver's name and the event code.
struct Received {
    std::string who;
    uint16_t event;
    bool operator==(const Received&) const = default;
};

inline std::vector<Received>& Log()
{
    static std::vector<Received> log;
    return log;
}

// Per receiver: the result each event gets, and an optional action run inside
// the event function (to advance the clock, stop itself, ...).
struct Behaviour {
    int16_t result[16] = {};
    std::function<int16_t(uint16_t)> action;
};

inline Behaviour& BehaviourOf(int slot)
{
    static Behaviour b[4];
    return b[slot];
}

inline const char* const kNames[4] = {"App0", "App1", "App2", "Filt0"};

inline int16_t Record(int slot, uint16_t event)
{
    Log().push_back({kNames[slot], event});
    Behaviour& b = BehaviourOf(slot);
    if (b.action) {
        const int16_t r = b.action(event);
        if (r != 0) return r;
    }
    const int bit = __builtin_ctz(event);
    return bit < 16 ? b.result[bit] : 0;
}

inline int16_t App0Event(uint16_t e)
{
    return Record(0, e);
}
inline int16_t App1Event(uint16_t e)
{
    return Record(1, e);
}
inline int16_t App2Event(uint16_t e)
{
    return Record(2, e);
}
inline int16_t Filt0Event(uint16_t e)
{
    return Record(3, e);
}

// The events one receiver got, in order (EVERYSECOND left out unless asked).
inline std::vector<uint16_t> EventsOf(const std::string& who, bool everysecond = false)
{
    std::vector<uint16_t> out;
    for (const Received& r : Log())
        if (r.who == who && (everysecond || r.event != DPEV_EVERYSECOND)) out.push_back(r.event);
    return out;
}

inline void ResetRecording()
{
    Log().clear();
    for (int i = 0; i < 4; ++i) BehaviourOf(i) = Behaviour{};
}

// A descriptor like the capture application's static one.
inline _DPAPPS MakeApp(const char* name, DpEventFunction fn, uint16_t eventMask, uint16_t startMask)
{
    _DPAPPS a{};
    a.Name = name;
    a.pProcessEventFunction = fn;
    a.EventMask = eventMask;
    a.StartMask = startMask;
    return a;
}

// Starts the window kit on its in-memory screen with no keys to come.
inline void StartKit()
{
    static char prog[] = "dp_test";
    static char headless[] = "--pw-headless";
    char* argv[] = {prog, headless, nullptr};
    pw_options(2, argv);
    if (pw_init(prog, KitKeysRanOut) != 0) ADD_FAILURE() << "window kit did not start";
}

// Screen line row as shown, UTF-8.
inline std::string ScreenLine(int row)
{
    char buf[512];
    pwl_screen_text(row, buf, sizeof buf);
    return buf;
}

inline bool ScreenHas(const std::string& text)
{
    for (int r = 0; r < PW_ROWS; ++r)
        if (ScreenLine(r).find(text) != std::string::npos) return true;
    return false;
}

// A temporary directory with the test's configuration file, named through
// ConfigFile, whose section ERRORS sends every trace and error line to files
// of its own; and a window kit of its own for the log's windows and the keys.
class TempConfig {
public:
    TempConfig()
    {
        char pattern[] = "/tmp/kestrova-dp-XXXXXX";
        const char* d = mkdtemp(pattern);
        if (d) dir_ = d;
        StartKit();
    }
    ~TempConfig()
    {
        ErrEnd();
        pw_quit();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    TempConfig(const TempConfig&) = delete;
    TempConfig& operator=(const TempConfig&) = delete;

    // Writes text plus the log section, points ConfigFile at it and restarts the log.
    void Write(const std::string& text)
    {
        const std::string path = dir_ + "/KESTROVA.INI";
        std::ofstream(path) << text << "\n[ERRORS]\nDebugFile = " << dir_
                            << "/debug.log\nErrorFile = " << dir_ << "/error.log\nDebugLevel = 6\n";
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", path.c_str());
        ErrIni();
    }
    // A name that does not exist.
    void PointAtMissingFile()
    {
        std::snprintf(ConfigFile, sizeof ConfigFile, "%s", (dir_ + "/none.ini").c_str());
    }
    const std::string& Dir() const { return dir_; }

    // The module-5 lines logged since the last call, without the "5: " prefix.
    std::vector<std::string> NewDebugLines() { return NewLines("/debug.log", debugSeen_); }
    std::vector<std::string> NewErrorLines() { return NewLines("/error.log", errorSeen_); }

private:
    std::vector<std::string> NewLines(const char* file, size_t& seen)
    {
        std::ifstream in(dir_ + file);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("5: ", 0) == 0) all.push_back(line.substr(3));
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen, all.size())),
                                       all.end());
        seen = all.size();
        return fresh;
    }

    std::string dir_;
    size_t debugSeen_ = 0;
    size_t errorSeen_ = 0;
};

}  // namespace dptest
