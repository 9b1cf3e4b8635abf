// The part of every emulated packet driver that the interface defines: the
// functions, their error codes, the handles and the receive upcalls.
#include "platform/pktdrv/driver.h"

#include <cstdio>
#include <cstring>
#include <thread>

PktDriver::PktDriver(int16_t intno, const std::string& name) : Name(name), IntNo(intno)
{
    // A short jump over the signature, then the signature itself, as a real
    // driver's entry point looks.
    Image[0] = 0xEB;
    Image[1] = 0x0A;
    Image[2] = 0x90;
    std::memcpy(Image + 3, PKTDRV_SIGNATURE, sizeof PKTDRV_SIGNATURE);
}

PktDriver::~PktDriver() = default;

// A nonzero Id marks a slot in use. This takes Mu, which is not recursive, so neither it nor
// AnyHandleOpen may be called with Mu held.
int PktDriver::OpenHandles()
{
    std::lock_guard<std::mutex> lock(Mu);
    int n = 0;
    for (const Handle& h : Handles) n += h.Id != 0;
    return n;
}

uint16_t PktDriver::Mode()
{
    std::lock_guard<std::mutex> lock(Mu);
    return RcvMode;
}

bool PktDriver::AnyHandleOpen()
{
    return OpenHandles() > 0;
}

PktDriver::Handle* PktDriver::FindHandle(uint16_t id)
{
    // Free slots carry Id 0, so a search for 0 would hand out a free slot as an open handle. The
    // callers here hold Mu, and the pointer is good for use only while they keep it.
    if (id == 0) return nullptr;
    for (Handle& h : Handles)
        if (h.Id == id) return &h;
    return nullptr;
}

void PktDriver::ReplyInfo(PktDrvRegs& r)
{
    r.bx = Version;
    // Class goes in the high byte and Number in the low one: class 1, number 0 gives 0x0100.
    r.cx = static_cast<uint16_t>((Class << 8) | Number);
    r.dx = Type;
    // The caller gets a pointer into Name itself, so it holds as long as the driver lives and Name
    // is left unchanged.
    r.ds_si = Name.c_str();
    r.ax = Functionality;
}

uint8_t PktDriver::AccessType(PktDrvRegs& r)
{
    const uint8_t cls = static_cast<uint8_t>(r.ax & 0xFF);
    const uint8_t number = static_cast<uint8_t>(r.dx & 0xFF);
    if (cls != Class) return PKTERR_NO_CLASS;
    // 0xFFFF asks for whatever type the driver has, as 0xFF does for the number below. The order
    // of these checks decides which error a call with several wrong values gets.
    if (r.bx != 0xFFFF && r.bx != Type) return PKTERR_NO_TYPE;
    if (number != Number && number != 0xFF) return PKTERR_NO_NUMBER;
    if (r.cx > PKTDRV_MAX_TYPELEN || (r.cx > 0 && r.ds_si == nullptr)) return PKTERR_BAD_TYPE;
    std::lock_guard<std::mutex> lock(Mu);
    Handle* free = nullptr;
    for (Handle& h : Handles) {
        if (h.Id == 0) {
            if (!free) free = &h;
            continue;
        }
        // Only the same bytes at the same length clash. Two handles for all types (length 0)
        // therefore exclude each other, while one for all types and one for a single type can be
        // open together.
        if (h.TypeLen == r.cx && std::memcmp(h.TypeData, r.ds_si, r.cx) == 0)
            return PKTERR_TYPE_INUSE;
    }
    if (!free) return PKTERR_NO_SPACE;
    while (NextId == 0 || FindHandle(NextId)) ++NextId;
    // The counter moves past each id it gives out, so a handle just closed does not lend its
    // number to the next one opened. Id 0 is skipped because it means a free slot.
    free->Id = NextId++;
    free->TypeLen = r.cx;
    if (r.cx > 0) std::memcpy(free->TypeData, r.ds_si, r.cx);
    free->Receiver = r.receiver;
    r.ax = free->Id;
    return 0;
}

void PktDriver::ReleaseHandle(Handle* h)
{
    // Called with Mu held; the wait for a running upcall happens after.
    h->Id = 0;
    h->Receiver = nullptr;
    h->TypeLen = 0;
}

// The function number comes in the high byte of ax. Refusal, Send, Terminate, ModeChanged, ModeSet
// and HandlesChanged are all called without Mu, so they may use methods that take it; keep it so
// when adding a case.
void PktDriver::Call(PktDrvRegs& r)
{
    const uint8_t fn = static_cast<uint8_t>(r.ax >> 8);
    // Counted before Refusal is asked, so refused and unknown functions count too.
    ++Calls[fn];
    uint8_t err = Refusal(fn);
    bool handlesChanged = false;
    bool lastClosed = false;
    uint16_t released = 0;
    if (err == 0) {
        switch (fn) {
            case PKTFN_DRIVER_INFO:
                if ((r.ax & 0xFF) != 0xFF)
                    err = PKTERR_BAD_COMMAND;
                else
                    ReplyInfo(r);
                break;
            case PKTFN_ACCESS_TYPE:
                err = AccessType(r);
                handlesChanged = err == 0;
                break;
            case PKTFN_RELEASE_TYPE: {
                std::lock_guard<std::mutex> lock(Mu);
                Handle* h = FindHandle(r.bx);
                if (!h) {
                    err = PKTERR_BAD_HANDLE;
                    break;
                }
                // Kept because ReleaseHandle zeroes the Id. A nonzero value makes the code after
                // the switch wait for running upcalls, which must happen without Mu: a receiver
                // still running may itself call a function that takes it.
                released = h->Id;
                ReleaseHandle(h);
                bool any = false;
                for (const Handle& o : Handles) any |= o.Id != 0;
                // With no handle left the mode falls back to 3 for the next program. ModeChanged
                // hears of it only after the wait below, and its answer is not used.
                if (!any) {
                    RcvMode = 3;
                    lastClosed = true;
                }
                handlesChanged = true;
                break;
            }
            case PKTFN_SEND_PKT:
                if (r.ds_si == nullptr && r.cx > 0)
                    err = PKTERR_CANT_SEND;
                else
                    err = Send(static_cast<const uint8_t*>(r.ds_si), r.cx);
                // Sending needs no handle, and the result goes into the statistics either way;
                // bytes count only when Send reports success.
                if (err == 0) {
                    Count(STAT_PKTS_OUT, 1);
                    Count(STAT_BYTES_OUT, r.cx);
                } else {
                    Count(STAT_ERRS_OUT, 1);
                }
                break;
            case PKTFN_TERMINATE: {
                {
                    std::lock_guard<std::mutex> lock(Mu);
                    if (!FindHandle(r.bx)) err = PKTERR_BAD_HANDLE;
                }
                if (err == 0) err = Terminate();
                break;
            }
            case PKTFN_GET_ADDRESS: {
                std::lock_guard<std::mutex> lock(Mu);
                // cx is the size of the caller's buffer on entry and the length of the address on
                // return.
                if (!FindHandle(r.bx))
                    err = PKTERR_BAD_HANDLE;
                else if (r.cx < PKTDRV_ADDRLEN || r.es_di == nullptr)
                    err = PKTERR_NO_SPACE;
                else {
                    std::memcpy(r.es_di, Address, PKTDRV_ADDRLEN);
                    r.cx = PKTDRV_ADDRLEN;
                }
                break;
            }
            case PKTFN_RESET_INTERFACE: {
                std::lock_guard<std::mutex> lock(Mu);
                if (!FindHandle(r.bx)) err = PKTERR_BAD_HANDLE;
                break;
            }
            case PKTFN_SET_RCV_MODE: {
                {
                    std::lock_guard<std::mutex> lock(Mu);
                    if (!FindHandle(r.bx))
                        err = PKTERR_BAD_HANDLE;
                    else if (r.cx < 1 || r.cx > 6)
                        err = PKTERR_BAD_MODE;
                }
                // ModeChanged is asked before RcvMode is stored, so a refusal leaves the old mode
                // in force; ModeSet follows once the new one is stored. A burst already running
                // keeps the mode it copied until the next one begins.
                if (err == 0) err = ModeChanged(r.cx);
                if (err == 0) {
                    {
                        std::lock_guard<std::mutex> lock(Mu);
                        RcvMode = r.cx;
                    }
                    ModeSet(r.cx);
                }
                break;
            }
            case PKTFN_GET_RCV_MODE: {
                std::lock_guard<std::mutex> lock(Mu);
                if (!FindHandle(r.bx))
                    err = PKTERR_BAD_HANDLE;
                else
                    r.ax = RcvMode;
                break;
            }
            case PKTFN_GET_STATISTICS: {
                std::lock_guard<std::mutex> lock(Mu);
                if (!FindHandle(r.bx))
                    err = PKTERR_BAD_HANDLE;
                else
                    r.ds_si = Stats;
                break;
            }
            default:
                err = PKTERR_BAD_COMMAND;
                break;
        }
    }
    if (released != 0) {
        // The handle is closed; an upcall that picked it before may still run.
        // From within this flow's own burst it cannot: the burst's copy of
        // the handles is renewed before its next frame instead.
        if (Upcalling.load(std::memory_order_acquire) &&
            BurstThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
            BurstStale.store(true, std::memory_order_relaxed);
        else
            while (Upcalling.load(std::memory_order_acquire)) std::this_thread::yield();
        if (lastClosed) ModeChanged(3);
    }
    // Runs with Mu free and RcvMode settled, so it can ask for FilterText, which takes Mu.
    if (handlesChanged) HandlesChanged();
    r.carry = err != 0;
    // The error replaces the high byte of dx and the low byte stays: error 9 with dx 0x1234 gives
    // 0x0934.
    if (err) r.dx = static_cast<uint16_t>((err << 8) | (r.dx & 0xFF));
}

// Matches the destination address, the frame's first bytes. Mode 1 takes nothing, 2 the driver's
// own address, 3 and 4 broadcasts as well, 5 also group addresses (lowest bit of the first byte
// set), 6 everything. A frame to 01:00:5E:00:00:01 thus passes in mode 5 but not in 3.
bool PktDriver::ModeAccepts(uint16_t mode, const uint8_t* address, const uint8_t* frame,
                            uint32_t len)
{
    if (mode == 6) return true;
    // A frame too short to hold an address passes in mode 6 only.
    if (mode == 1 || len < PKTDRV_ADDRLEN) return false;
    if (std::memcmp(frame, address, PKTDRV_ADDRLEN) == 0) return true;
    if (mode == 2) return false;
    static const uint8_t broadcast[PKTDRV_ADDRLEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(frame, broadcast, PKTDRV_ADDRLEN) == 0) return true;
    // Mode 4 would add a multicast list, which these drivers do not keep.
    return mode == 5 && (frame[0] & 1);
}

// Copies the handles and the mode, so that Offer needs no lock for each frame. Handles without a
// receiver are left out, which lets Offer and CountLost call Receiver unchecked.
void PktDriver::BeginBurst()
{
    std::lock_guard<std::mutex> lock(Mu);
    BurstHandleCount = 0;
    for (const Handle& h : Handles)
        if (h.Id != 0 && h.Receiver != nullptr) BurstHandles[BurstHandleCount++] = h;
    BurstMode = RcvMode;
    BurstThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    BurstStale.store(false, std::memory_order_relaxed);
    // Set while Mu is held: a release that takes Mu later sees it and waits, and one that took Mu
    // earlier has already emptied its slot before the copy above.
    Upcalling.store(true, std::memory_order_relaxed);
    InBurst = true;
    BurstCount = 0;
}

// Does nothing without a burst. The receive side must come here before it goes idle, since an open
// burst keeps a release in another thread waiting.
void PktDriver::EndBurst()
{
    if (!InBurst) return;
    // The receiver is told to pass on what it holds before Upcalling is cleared; afterwards a
    // waiting release may return and its caller may take the receiver's data away.
    if (HeldBy) HeldBy(PKTRCV_BURST_END, HeldId, 0, nullptr);
    HeldBy = nullptr;
    InBurst = false;
    Upcalling.store(false, std::memory_order_release);
}

// Gives 1 for a frame taken, 0 for one lost, -1 for one that no handle wants, and DELIVER_LATER
// when the caller should offer it again.
int PktDriver::Deliver(const uint8_t* frame, uint32_t len, PktFrame info, bool hold, bool inPlace)
{
    // Receivers get the length in 16 bits, so 65535 bytes is the most that can be passed on.
    if (len > 0xFFFF) {
        CountLost();
        return 0;
    }
    if (InBurst && BurstStale.load(std::memory_order_relaxed)) EndBurst();
    if (!InBurst) BeginBurst();
    const int result = Offer(frame, len, info, hold, inPlace);
    // Every frame offered counts, taken or not, so that a burst always ends
    // soon (a release waits for it); at once when no handle is open, or when
    // the caller waits before it offers the frame again.
    if (result == DELIVER_LATER || BurstHandleCount == 0 || ++BurstCount >= BURST_FRAMES)
        EndBurst();
    return result;
}

int PktDriver::Offer(const uint8_t* frame, uint32_t len, PktFrame& info, bool hold, bool inPlace)
{
    if (!ModeAccepts(BurstMode, Address, frame, len)) return -1;
    const Handle* any = nullptr;
    const Handle* typed = nullptr;
    // A handle for the frame's type wins over one for all types, whatever their order. With all
    // types in the first slot and 08 06 in the second, an ARP frame goes to the second and the
    // rest to the first.
    for (int i = 0; i < BurstHandleCount; ++i) {
        const Handle& h = BurstHandles[i];
        if (h.TypeLen == 0) {
            if (!any) any = &h;
        } else if (len >= static_cast<uint32_t>(PKTDRV_TYPE_OFFSET + h.TypeLen) &&
                   std::memcmp(frame + PKTDRV_TYPE_OFFSET, h.TypeData, h.TypeLen) == 0) {
            typed = &h;
            break;
        }
    }
    const Handle* h = typed ? typed : any;
    if (!h) return -1;
    const PktReceiver receiver = h->Receiver;
    const uint16_t id = h->Id;
    // Receivers are compared, not handles: two handles that share one receiver share its held
    // frames, and the burst end carries the id of the last frame copied.
    if (HeldBy && HeldBy != receiver) {
        // Another receiver takes this frame: the one before passes on what it holds.
        HeldBy(PKTRCV_BURST_END, HeldId, 0, nullptr);
        HeldBy = nullptr;
    }
    const uint16_t n = static_cast<uint16_t>(len);
    info.Data = frame;
    int result = 0;
    // Null here means the receiver does not take the frame in place, and it is then asked for a
    // buffer. PktDrvDropped ends the matter as a loss without that second question.
    uint8_t* taken = inPlace ? receiver(PKTRCV_FRAME, id, n, &info) : nullptr;
    if (taken == PktDrvDropped) {
        result = 0;
    } else if (taken) {
        // Passed on where it lies: no copy at all.
        result = 1;
    } else if (uint8_t* buffer = receiver(hold ? PKTRCV_HOLD : PKTRCV_GET, id, n, &info);
               buffer == PktDrvRetry) {
        result = DELIVER_LATER;
    } else if (buffer) {
        // The one copy of the frame: from the driver's memory into the buffer.
        std::memcpy(buffer, frame, n);
        receiver(PKTRCV_READY, id, n, &info);
        // Only a copied frame leaves a burst end owed to the receiver; one taken in place does
        // not.
        HeldBy = receiver;
        HeldId = id;
        result = 1;
    }
    // A frame put off or wanted by nobody changes no counter, so offering it again does not count
    // it twice.
    if (result == 1) {
        CountReceived(STAT_PKTS_IN, 1);
        CountReceived(STAT_BYTES_IN, n);
    } else if (result == 0) {
        CountReceived(STAT_LOST, 1);
    }
    return result;
}

void PktDriver::Count(int counter, uint32_t n)
{
    // Sends may come from several threads at once, so this addition has to be one atomic step.
    std::atomic_ref<uint32_t>(Stats[counter]).fetch_add(n, std::memory_order_relaxed);
}

void PktDriver::CountReceived(int counter, uint32_t n)
{
    // The receive side alone writes its counters: no locked addition, which
    // would wait for the frame's copy to reach the cache first.
    std::atomic_ref<uint32_t> word(Stats[counter]);
    // Load and store are two steps, so this holds for a single writer only: two threads that both
    // read 5 would both store 6.
    word.store(word.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void PktDriver::CountLost(uint32_t n)
{
    CountReceived(STAT_LOST, n);
    // Frames still held are passed on first, so the receiver learns of the loss after the frames
    // that came before it. The new burst then works from a fresh copy of the handles.
    EndBurst();
    BeginBurst();
    const Handle* first = nullptr;
    for (int i = 0; i < BurstHandleCount; ++i) {
        const Handle& h = BurstHandles[i];
        // One handle is told: the first for all types, or the first of any kind when there is
        // none.
        if (!first || (h.TypeLen == 0 && first->TypeLen != 0)) first = &h;
    }
    for (uint32_t left = first ? n : 0; left > 0;) {
        // The count has to fit 16 bits, so a larger one is split: 70000 is reported as 65535 and
        // then 4465.
        const uint16_t part = static_cast<uint16_t>(left > 0xFFFF ? 0xFFFF : left);
        first->Receiver(PKTRCV_LOST, first->Id, part, nullptr);
        left -= part;
    }
    EndBurst();
}

// Without p the expression is compiled for Ethernet on a handle opened just for that. Without prog
// it is only checked and the program freed here; with prog and a true result the caller must free
// it with pcap_freecode. why is written only on failure.
bool PktDrvCompileFilter(pcap_t* p, const std::string& expr, struct bpf_program* prog,
                         std::string& why, bpf_u_int32 netmask)
{
    pcap_t* dead = p ? nullptr : pcap_open_dead(DLT_EN10MB, 65535);
    pcap_t* on = p ? p : dead;
    struct bpf_program local {};
    bool ok = on && pcap_compile(on, prog ? prog : &local, expr.c_str(), 1, netmask) == 0;
    // The error text belongs to the pcap handle, so it is copied before that is closed.
    if (!ok) why = "filter '" + expr + "': " + (on ? pcap_geterr(on) : "out of memory");
    if (ok && !prog) pcap_freecode(&local);
    if (dead) pcap_close(dead);
    return ok;
}

std::string PktDriver::FilterText()
{
    std::lock_guard<std::mutex> lock(Mu);
    std::string text;
    bool any = false;
    for (const Handle& h : Handles) {
        if (h.Id == 0 || h.Receiver == nullptr) continue;
        any = true;
        // One handle for all types makes any filter too narrow; libpcap takes an empty expression
        // as every frame. "none" at the end means that no handle receives at all.
        if (h.TypeLen == 0) return "";
        std::string one;
        char part[40];
        // From 0x0600 up the field is an EtherType, so 08 00 gives "ether proto 0x0800". Smaller
        // values are lengths in 802.3 frames, so those bytes, and types of other lengths, are
        // compared one by one.
        if (h.TypeLen == 2 && ((h.TypeData[0] << 8) | h.TypeData[1]) >= 0x0600) {
            std::snprintf(part, sizeof part, "ether proto 0x%02x%02x", h.TypeData[0],
                          h.TypeData[1]);
            one = part;
        } else {
            for (int i = 0; i < h.TypeLen; ++i) {
                std::snprintf(part, sizeof part, "%sether[%d] = 0x%02x", i ? " and " : "",
                              PKTDRV_TYPE_OFFSET + i, h.TypeData[i]);
                one += part;
            }
        }
        // The brackets are needed because libpcap gives "and" and "or" equal precedence, left to
        // right: "a and b or c and d" would also demand d of frames that match a and b.
        text += text.empty() ? "(" + one + ")" : " or (" + one + ")";
    }
    return any ? text : "none";
}
