// One resident packet driver: the handler image, the description, the handle
// table and the receive mode that every backend shares, and the delivery of a
// frame through two receiver upcalls. Private to platform/pktdrv.
#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pktdrv/pktdrv.h"

constexpr int PKTDRV_HANDLES = 16;
constexpr int PKTDRV_MAX_TYPELEN = 8;
constexpr int PKTDRV_ADDRLEN = 6;
// Offset of the type field in an Ethernet frame.
constexpr int PKTDRV_TYPE_OFFSET = 12;

// The driver's statistics block, seven 32-bit counters in this order.
enum {
    STAT_PKTS_IN,
    STAT_PKTS_OUT,
    STAT_BYTES_IN,
    STAT_BYTES_OUT,
    STAT_ERRS_IN,
    STAT_ERRS_OUT,
    STAT_LOST,
    STAT_COUNT
};

class PktDriver {
public:
    PktDriver(int16_t intno, const std::string& name);
    virtual ~PktDriver();
    PktDriver(const PktDriver&) = delete;
    PktDriver& operator=(const PktDriver&) = delete;

    // Handles one software interrupt (main flow).
    void Call(PktDrvRegs& r);
    // Ends the receive thread, if any, before the driver goes away.
    virtual void Shutdown() {}
    // A driver read by the main flow: the descriptor to wait on, and one
    // read of at most budget frames (PktDrvPoll). Others: -1 and 0.
    virtual int PollFd() const { return -1; }
    virtual int Poll(int /*budget*/) { return 0; }

    const uint8_t* HandlerImage() const { return Image; }

    // What the driver captures from, "kind:name" ("live:veth0"); main flow.
    const std::string& Source()
    {
        if (SourceText.empty()) SourceText = std::string(Kind()) + (Name.empty() ? "" : ":" + Name);
        return SourceText;
    }
    // PKTDRV_RUNNING, _ENDED or _FAILED; Cause() is set before a failure is.
    int16_t State() const { return RunState.load(std::memory_order_acquire); }
    const std::string& Cause() const { return FailCause; }

    // Description given by driver_info.
    uint16_t Version = 1;
    uint8_t Class = 1;  // DIX Ethernet
    uint16_t Type = 1;
    uint8_t Number = 0;
    uint8_t Functionality = 2;  // basic and extended functions
    uint8_t Address[PKTDRV_ADDRLEN] = {};

    // The capture filter (libpcap expression, empty: none) and, for a live
    // driver, the direction captured ("in", "out", "inout"; NULL: none).
    std::string CaptureFilter;
    const char* Direction = nullptr;

    // Calls of each function that reached the driver (test driver's view).
    int Calls[256] = {};
    int OpenHandles();
    uint16_t Mode();

protected:
    virtual const char* Kind() const { return "test"; }
    // Receive thread: the replay is over; the source failed for good (once).
    void SetEnded() { RunState.store(PKTDRV_ENDED, std::memory_order_release); }
    void SetFailed(const std::string& cause)
    {
        if (State() != PKTDRV_RUNNING) return;
        FailCause = cause;
        RunState.store(PKTDRV_FAILED, std::memory_order_release);
    }

    // Hooks of the backends, called on the main flow without the driver's
    // lock. Results are packet driver error codes, 0 for success.
    virtual uint8_t Refusal(uint8_t /*fn*/) { return 0; }
    virtual uint8_t Send(const uint8_t* /*frame*/, uint16_t /*len*/) { return PKTERR_CANT_SEND; }
    virtual uint8_t Terminate() { return PKTERR_CANT_TERMINATE; }
    virtual uint8_t ModeChanged(uint16_t /*mode*/) { return 0; }
    // Open handles or their types changed (a capture narrows its kernel filter).
    virtual void HandlesChanged() {}
    // A receive mode is in force (after set_rcv_mode succeeded).
    virtual void ModeSet(uint16_t /*mode*/) {}

    // Receive side, from the receive thread (or the test driver's caller, or
    // the main flow's Poll): picks the open handle that takes the frame and
    // makes the two upcalls, copying the frame in between; with inPlace
    // (the main flow reads the driver) it first offers the frame where it
    // lies (PKTRCV_FRAME). 1 delivered, 0 dropped for want of a buffer, -1 no
    // handle takes it (or the mode filters it out). info carries the frame's
    // stamps (PktFrame; its Data is set here). With hold, a frame that finds
    // no buffer free is kept by the caller instead: DELIVER_LATER, nothing
    // counted, and the caller offers it again.
    static constexpr int DELIVER_LATER = 2;
    int Deliver(const uint8_t* frame, uint32_t len, PktFrame info = {}, bool hold = false,
                bool inPlace = false);
    // Counts frames lost before they could be delivered (the capture ring
    // overflowed, a frame too long for any receiver) and tells the receiver
    // of the handle that takes all frames, else of the first open one.
    void CountLost(uint32_t n = 1);
    // Ends a burst of frames: the receivers may hold frames back until now
    // (PKTRCV_BURST_END). The receive side calls it whenever it is about to
    // wait, and at least once per batch it reads; a burst also ends by itself
    // after BURST_FRAMES frames and when a frame must wait for a buffer.
    void EndBurst();
    static constexpr uint16_t BURST_FRAMES = 64;

    // The kernel filter text that selects the frames of the open handles:
    // empty for all frames; "none" when no handle wants any.
    std::string FilterText();
    bool AnyHandleOpen();

    std::string Name;
    int16_t IntNo;

private:
    struct Handle {
        uint16_t Id = 0;  // 0: entry free
        uint16_t TypeLen = 0;
        uint8_t TypeData[PKTDRV_MAX_TYPELEN] = {};
        PktReceiver Receiver = nullptr;
    };
    Handle* FindHandle(uint16_t id);
    // Whether receive mode mode takes the frame, for a driver of address.
    static bool ModeAccepts(uint16_t mode, const uint8_t* address, const uint8_t* frame,
                            uint32_t len);
    // The receive side's copy of the open handles and the mode, taken under
    // Mu when a burst begins, so that its frames take no lock.
    void BeginBurst();
    // Deliver's work within a burst: picks the handle and makes the upcalls.
    int Offer(const uint8_t* frame, uint32_t len, PktFrame& info, bool hold, bool inPlace);
    void ReleaseHandle(Handle* h);
    void Count(int counter, uint32_t n);
    void CountReceived(int counter, uint32_t n);
    void ReplyInfo(PktDrvRegs& r);
    uint8_t AccessType(PktDrvRegs& r);

    uint8_t Image[16] = {};
    std::atomic<int16_t> RunState{PKTDRV_RUNNING};
    std::string FailCause;  // written once, before RunState says failed
    std::string SourceText;
    std::mutex Mu;  // guards Handles, NextId and RcvMode; never held over an upcall
    Handle Handles[PKTDRV_HANDLES];
    uint16_t NextId = 1;
    uint16_t RcvMode = 3;
    // The receive side is in a burst of upcalls (set under Mu); release_type
    // waits until it has ended, so no upcall reaches a released handle after.
    // A release made from within an upcall on the main flow (an application
    // that stops the capture from its frame event) cannot wait for its own
    // burst: it marks the burst stale instead, and the burst's next frame
    // takes a fresh copy of the handles.
    std::atomic<bool> Upcalling{false};
    std::atomic<bool> BurstStale{false};
    std::atomic<std::thread::id> BurstThread{};
    // Receive side only: the burst in progress, its copy of the handles, and
    // the receiver that took its last frame (told of the burst's end).
    bool InBurst = false;
    uint16_t BurstCount = 0;
    Handle BurstHandles[PKTDRV_HANDLES];
    int BurstHandleCount = 0;
    uint16_t BurstMode = 3;
    PktReceiver HeldBy = nullptr;
    uint16_t HeldId = 0;
    // The driver's block of counters: counted with atomic increments from the
    // receive thread, so that counting takes no lock the main flow waits for;
    // readers of the block read each word through std::atomic_ref.
    uint32_t Stats[STAT_COUNT] = {};
};

// A driver's options, from its value in DRIVERS or from the command line.
// The kernel's capture ring of a live driver, MiB (a smaller one where that
// much cannot be had).
// Between two offers of a frame that found no buffer free (a driver that keeps
// frames): the main flow gives buffers back in batches, so the first nap is
// short; each further one is twice as long, up to the longest, so that a
// driver held by a main flow that stands still does not wake 20,000 times a
// second.
constexpr int PKTDRV_RETRY_WAIT_US = 20;
constexpr int PKTDRV_RETRY_WAIT_MAX_US = 320;
constexpr uint32_t PKTDRV_RING_MIB = 16;  // the default, see drv_live.cpp
constexpr uint32_t PKTDRV_RING_MIB_MAX = 1024;

struct PktDrvOptions {
    PktDir Direction = PktDir::InOut;  // live
    bool DirectionGiven = false;
    std::string Filter;  // libpcap expression; empty: every frame
    bool FilterGiven = false;
    uint32_t Rate = 0;     // replay: frames per second, 0 the recorded pace, or PKTDRV_RATE_MAX
    uint32_t Loops = 1;    // replay: passes, 0 endless
    bool Arrival = false;  // replay: frames stamped when delivered, not with their recorded time
    uint32_t RingMiB = PKTDRV_RING_MIB;  // live: the kernel's capture ring
};

// Compiles a capture filter for handle p (NULL: for Ethernet frames) into
// prog (NULL: only checked); false with "filter 'EXPR': " and libpcap's
// message in why. netmask: the interface's, for "ip broadcast", as tcpdump
// takes it; PCAP_NETMASK_UNKNOWN for a replay.
bool PktDrvCompileFilter(pcap_t* p, const std::string& expr, struct bpf_program* prog,
                         std::string& why, bpf_u_int32 netmask = PCAP_NETMASK_UNKNOWN);
// The IPv4 netmask of the interface a live driver's value names ("default"
// included), PCAP_NETMASK_UNKNOWN where it has none.
bpf_u_int32 PktDrvLiveNetmask(const std::string& name);

// Backends.
std::unique_ptr<PktDriver> PktDrvMakeTest(int16_t intno);
// Live capture from an interface; NULL with the cause in why when it cannot
// be loaded.
std::unique_ptr<PktDriver> PktDrvMakeLive(int16_t intno, const std::string& ifname,
                                          const PktDrvOptions& o, std::string& why);
// Replay of a capture file: Rate PKTDRV_RATE_MAX replays as fast as the
// receiver takes frames, none missed.
constexpr uint32_t PKTDRV_RATE_MAX = UINT32_MAX;
std::unique_ptr<PktDriver> PktDrvMakeFile(int16_t intno, const std::string& path,
                                          const PktDrvOptions& o, std::string& why);

// The vector table, for the backends and the test driver.
PktDriver* PktDrvAt(int16_t intno);
// Makes drv resident at intno (NULL empties the vector), ending what was there.
void PktDrvPut(int16_t intno, std::unique_ptr<PktDriver> drv);
// A bare handler image with no driver behind it (NULL: offset 0).
void PktDrvPutImage(int16_t intno, const uint8_t* image, int length);
// From now on the vectors are as the tests set them: no configuration is read.
void PktDrvMarkLoaded();
