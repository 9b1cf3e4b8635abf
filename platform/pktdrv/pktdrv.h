// Emulated packet drivers: the software-interrupt vectors 0x60..0x80, each
// either empty or holding a resident driver (live capture, file replay or the
// in-process test driver) that answers the packet driver interface's calls and
// calls a receiver twice per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int16_t PKTDRV_FIRST_INT = 0x60;
constexpr int16_t PKTDRV_LAST_INT = 0x80;
constexpr int PKTDRV_VECTORS = PKTDRV_LAST_INT - PKTDRV_FIRST_INT + 1;

// Bytes 3..10 of the handler image of every resident driver.
constexpr char PKTDRV_SIGNATURE[8] = {'P', 'K', 'T', ' ', 'D', 'R', 'V', 'R'};

// What the driver knows of the frame it hands up, given with every call of
// a receiver (NULL for calls about no frame: a loss, a burst's end).
struct PktFrame {
    // The moment the frame arrived, on the time source's scale (DosNowUs), as
    // its driver stamped it (a live driver with the kernel's time stamp); 0
    // when the driver gives none and the receiver reads its own clock.
    uint64_t TimeUs = 0;
    // The time of day (microseconds since 1970, UTC) the frame was recorded
    // at, for a replay that keeps the file's time stamps; 0 otherwise.
    int64_t RecordedUs = 0;
    // PKTRCV_FRAME: the frame where it lies in the driver's memory.
    const uint8_t* Data = nullptr;
};

// A receiver as the driver calls it: ax 0 asks for a buffer of cx bytes (the
// result, ES:DI, NULL drops the frame and no second call follows); ax 1 says
// the frame has been copied into that buffer. bx is the handle.
// Two more calls serve drivers that can keep frames waiting (a capture ring, a
// file): ax 2 asks as ax 0 does, but where no buffer is free now the answer is
// PktDrvRetry and nothing is counted, and the driver asks again later; ax 3
// says that cx frames were lost before they could be offered. A receiver may
// hold back frames told ready in ax 1 to pass them on in one step: ax 4 ends
// the burst, and every frame told ready before it is passed on.
// ax 5 serves a driver read by the main flow (PktDrvPoll): the frame of cx
// bytes at frame->Data is handed over where it lies, valid only during the
// call; the receiver passes it on before it returns. The answer is
// frame->Data when it was passed on, PktDrvDropped when the receiver counted
// it as missed, NULL when the receiver takes no frame in place: the driver
// then makes the two calls of ax 0 and 1.
using PktReceiver = uint8_t* (*)(uint16_t ax, uint16_t bx, uint16_t cx, const PktFrame* frame);
enum : uint16_t {
    PKTRCV_GET = 0,
    PKTRCV_READY = 1,
    PKTRCV_HOLD = 2,
    PKTRCV_LOST = 3,
    PKTRCV_BURST_END = 4,
    PKTRCV_FRAME = 5,
};
// The "ask again later" answer to PKTRCV_HOLD; never a buffer.
extern uint8_t PktDrvRetry[1];
// The "counted as missed" answer to PKTRCV_FRAME.
extern uint8_t PktDrvDropped[1];

// Packet driver interface error codes (carry set, code in DH).
enum : uint8_t {
    PKTERR_BAD_HANDLE = 1,
    PKTERR_NO_CLASS = 2,
    PKTERR_NO_TYPE = 3,
    PKTERR_NO_NUMBER = 4,
    PKTERR_BAD_TYPE = 5,
    PKTERR_NO_MULTICAST = 6,
    PKTERR_CANT_TERMINATE = 7,
    PKTERR_BAD_MODE = 8,
    PKTERR_NO_SPACE = 9,
    PKTERR_TYPE_INUSE = 10,
    PKTERR_BAD_COMMAND = 11,
    PKTERR_CANT_SEND = 12,
    PKTERR_CANT_SET = 13,
    PKTERR_BAD_ADDRESS = 14,
};

// Driver function numbers (AH).
enum : uint8_t {
    PKTFN_DRIVER_INFO = 1,
    PKTFN_ACCESS_TYPE = 2,
    PKTFN_RELEASE_TYPE = 3,
    PKTFN_SEND_PKT = 4,
    PKTFN_TERMINATE = 5,
    PKTFN_GET_ADDRESS = 6,
    PKTFN_RESET_INTERFACE = 7,
    PKTFN_SET_RCV_MODE = 20,
    PKTFN_GET_RCV_MODE = 21,
    PKTFN_SET_MULTICAST = 22,
    PKTFN_GET_MULTICAST = 23,
    PKTFN_GET_STATISTICS = 24,
    PKTFN_SET_ADDRESS = 25,
};

// The registers of one software interrupt. Segment:offset pairs are plain
// pointers; a code pointer in ES:DI (the receiver of access_type) has a field
// of its own.
struct PktDrvRegs {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    const void* ds_si = nullptr;
    void* es_di = nullptr;
    PktReceiver receiver = nullptr;
    bool carry = false;
};

// The handler image of vector intno (get interrupt vector): NULL where the
// vector's offset is 0 or intno lies outside 0x60..0x80. The first call for a
// vector in range loads the configured drivers.
const uint8_t* PktDrvGetVect(int16_t intno);

// Issues software interrupt intno with the registers given; the driver's
// answer comes back in the same record. An empty vector answers with carry
// set and PKTERR_BAD_COMMAND in DH.
void PktDrvInt(int16_t intno, PktDrvRegs* regs);

// What a live driver captures: frames the interface receives, sends, or both.
enum class PktDir : uint8_t { InOut, In, Out };

// The drivers named on the command line (-i IFNAME as "live:IFNAME", -r FILE
// as "file:FILE"), in order. When any is given, these drivers replace the
// DRIVERS section of the main configuration file; each takes the next free
// vector from 0x60. The direction (-Q) and the capture filter (a libpcap
// expression, empty for all frames) apply to every driver, from the command
// line or the section, whose value gives no dir= or filter= of its own.
void PktDrvSetCommandLine(const std::vector<std::string>& drivers, PktDir direction = PktDir::InOut,
                          const std::string& filter = "");

// No driver at all, neither from the command line nor from the DRIVERS
// section: the program views a file and captures nothing. The next
// PktDrvSetCommandLine or PktDrvClearCommandLine undoes it.
void PktDrvSetNone();

// "in", "out", "inout", as tcpdump's -Q and a driver's dir= spell them.
inline const char* PktDrvDirectionName(PktDir dir)
{
    return dir == PktDir::In ? "in" : dir == PktDir::Out ? "out" : "inout";
}
inline bool PktDrvParseDirection(const std::string& text, PktDir& dir)
{
    for (PktDir d : {PktDir::InOut, PktDir::In, PktDir::Out}) {
        if (text == PktDrvDirectionName(d)) {
            dir = d;
            return true;
        }
    }
    return false;
}

// Reads a driver's value as -i and -r give it ("live:IFNAME,dir=in",
// "file:PATH,rate=100"), opening nothing: false, with why, for a value or an
// option that cannot be understood.
bool PktDrvCheckNamed(const std::string& named, std::string& why);

// Compiles the capture filter of every driver that is to be loaded, loading
// none: false with libpcap's message for the first that does not compile.
// Reads the DRIVERS section (ConfigFile) when the command line names no
// driver; reports nothing to the log.
bool PktDrvCheckFilters(std::string& why);

// The interfaces libpcap can capture from, one line each as "N.name
// (description) [Up, Running, ...]", numbered from 1; one that is not
// Ethernet (the loopback, "any", ...) ends in "(not Ethernet: cannot be
// captured)". False, with why, when
// libpcap cannot list them.
bool PktDrvListInterfaces(std::vector<std::string>& lines, std::string& why);

// How a resident driver stands: capturing (or waiting for frames), at the end
// of its replay, or failed for good (an interface that went away).
enum : int16_t {
    PKTDRV_EMPTY = 0,  // no driver at the vector
    PKTDRV_RUNNING = 1,
    PKTDRV_ENDED = 2,
    PKTDRV_FAILED = 3,
};

// The state of the driver at intno, written by its receive side. *source
// (may be NULL) gets what it captures from ("live:veth0", "file:in.pcap",
// "test"), *cause the reason of a failure (else ""); both stay valid while the
// driver is resident.
int16_t PktDrvGetState(int16_t intno, const char** source, const char** cause);

// What the driver at intno keeps of the frames: *direction the direction a
// live driver captures ("in", "out", "inout"; "" for a replay), *filter its
// capture filter ("" for none); either may be NULL, both stay valid while the
// driver is resident. False (and "") for an empty vector.
bool PktDrvGetCapture(int16_t intno, const char** direction, const char** filter);

// Loads the drivers now (from the command line, else from the section DRIVERS
// of the main configuration file) unless that has been done. A driver that
// cannot be loaded is reported with its cause and leaves its vector empty.
// Returns the number of drivers resident.
int PktDrvLoad();

// Stops every driver (receive threads, capture handles, replay files) and
// empties all vectors; the next PktDrvGetVect loads again. For tests and for
// the program's way out.
void PktDrvUnload();

// The descriptor that becomes readable when the driver at intno has frames
// for PktDrvPoll (a live capture's ring); -1 for a driver that hands its
// frames up by itself (a replay's thread, the test driver) or an empty vector.
int PktDrvPollFd(int16_t intno);
// Reads at most budget frames of the driver at intno on the calling flow and
// hands them up (PKTRCV_FRAME where the receiver takes them in place); the
// number read, 0 when none was waiting. Never waits.
int PktDrvPoll(int16_t intno, int budget);

// Forgets the command-line drivers (tests).
void PktDrvClearCommandLine();
