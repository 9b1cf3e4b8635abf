// Application registry and event delivery: descriptors, event codes, and the
// one path through which every event reaches an application.
#pragma once

#include <cstdint>

// Event codes; the same bits serve as event masks and as status bits.
constexpr uint16_t DPEV_SHOW = 0x0001;
constexpr uint16_t DPEV_START = 0x0002;
constexpr uint16_t DPEV_STOP = 0x0004;
constexpr uint16_t DPEV_HIDE = 0x0008;
constexpr uint16_t DPEV_RESET = 0x0010;
constexpr uint16_t DPEV_KEY = 0x0020;
constexpr uint16_t DPEV_INIT = 0x0040;
constexpr uint16_t DPEV_END = 0x0080;
constexpr uint16_t DPEV_RECEIVEPKT = 0x0100;
constexpr uint16_t DPEV_UPDATE = 0x0200;
constexpr uint16_t DPEV_EVERYSECOND = 0x0400;
constexpr uint16_t DPEV_TIMER = 0x0800;
// Every event above, for a descriptor's masks.
constexpr uint16_t DPEV_ALL = 0x0FFF;

// The event function of an application or pre-filter: 0 for success.
using DpEventFunction = int16_t (*)(uint16_t event);

constexpr int DPAPPS_MAXFILT = 8;
constexpr int DPAPPS_PROFILES = 15;

// Application descriptor. Status and Profile are also touched from the tick
// thread (DPEV_EVERYSECOND): read them with DpAppsGetStatus/DpAppsGetProfile
// through std::atomic_ref.
struct _DPAPPS {
    const char* Name;
    DpEventFunction pProcessEventFunction;
    uint16_t Status;
    uint16_t EventMask;
    uint16_t StartMask;
    uint16_t TimerMask;
    uint32_t TimerValue;  // ms
    uint32_t TimerStart;  // clock_ms() at the last INIT, RESET or START
    uint32_t TimerStop;   // clock_ms() at the last STOP or END
    uint32_t Timer;       // clock_ms() at the last timer expiry
    int16_t FiltCount;
    int16_t FiltActive[DPAPPS_MAXFILT];
    uint32_t Profile[DPAPPS_PROFILES];  // ms spent per event bit
};

// Link tables, ended by NULL, defined with the program (tests define their own).
extern _DPAPPS* DpAppsAvailable[];
extern _DPAPPS* DpAppsActive[];

int16_t DpAppsInit();
int16_t DpAppsEnd();
int16_t DpAppsStart();
int16_t DpAppsStop();
int16_t DpAppsReceivePkt();
int16_t DpAppsFreeTime();
int16_t DpAppsTimer(int16_t app);
int16_t DpAppsEverySecond();
// The status bit that delivering event clears: the other half of its pair
// (shown/hidden, started/stopped, initialised/ended); 0 for other events.
uint16_t DpAppsOppositeState(uint16_t event);
// The one delivery path: mask and status tests, profile, status and timer fields.
int16_t DpAppsEvent(int16_t app, uint16_t event);

int16_t DpAppsGetCount();
// Index of the first application named exactly name, or -1.
int16_t DpAppsGetApps(const char* name);
const char* DpAppsGetName(int16_t app);
uint16_t* DpAppsGetStatus(int16_t app);
// Run time in ms: since the last INIT/RESET/START while started, else of the last run.
uint32_t DpAppsGetTimer(int16_t app);
uint32_t* DpAppsGetProfile(int16_t app);
