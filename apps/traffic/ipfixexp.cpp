// IPFIX exporter of Traffic: flows counted on the frame path, their records
// queued and sent over a non-blocking UDP socket in free time (RFC 7011,
// section 10.3: templates sent again at intervals over UDP).
#include "apps/traffic/ipfixexp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "NPD/DP/dpclock.h"
#include "apps/traffic/ipfix.h"
#include "apps/traffic/ipflow.h"
#include "log/err.h"

namespace {

constexpr int64_t kClockWrap = int64_t{CLOCK_TICK_US} * 65536;  // where clock_us wraps
constexpr uint32_t kDomain = 1;
constexpr int kEndWaitMs = 1000;

IpfixSettings Set;
char Shown[300];  // "10.0.0.5:4739" as the status line names it
int Sock = -1;
IpFlowTable Table;

// Records ended and not yet sent: a ring as large as the table.
std::unique_ptr<IpfixFlow[]> Queue;
int QueueRoom = 0, QueueHead = 0, QueueCount = 0;

// Where the frame clock stands against the time of day.
uint32_t LastClock = 0;
int64_t LastUs = 0;

// The time of a device whose frames carry recorded stamps: the latest of
// them, and the time of day when the exporter last saw it move, from which
// its time goes on between frames.
constexpr int kDevices = 4;
struct StampTime {
    bool on = false;
    bool moved = false;
    int64_t lastMs = 0;
    int64_t seenMs = 0;
};
StampTime Stamped[kDevices];
bool AnyStamped = false, StampsMoved = false;

IpfixCounts Counts;
uint32_t Sequence = 0;
int SinceTemplates = 0;
int64_t TemplatesMs = 0;
bool TemplatesSent = false;
uint8_t Message[IPFIX_MAXMESSAGE];

void Queued(const IpfixFlow& f, void*);

// Milliseconds since 1970 now, and the frame clock anchored to it again.
int64_t NowMs()
{
    uint32_t at = 0;
    LastUs = clock_time_of_day(&at);
    LastClock = at;
    return LastUs / 1000;
}

// A message of the records at the queue's head; false when the socket takes
// no more now (they stay queued).
bool SendOne(int64_t nowMs)
{
    IpfixWriter w(Message, Set.mtu, kDomain);
    w.Begin(static_cast<uint32_t>(nowMs / 1000), Sequence);
    const bool templates = !TemplatesSent ||
                           nowMs - TemplatesMs >= int64_t{Set.templateSeconds} * 1000 ||
                           SinceTemplates >= Set.templateMessages;
    if (templates) w.Templates();
    int taken = 0;
    while (taken < QueueCount && w.Add(Queue[(QueueHead + taken) % QueueRoom])) ++taken;
    const int len = w.Finish();
    if (len == 0) return true;
    const ssize_t sent = send(Sock, Message, static_cast<size_t>(len), MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return false;
    QueueHead = (QueueHead + taken) % QueueRoom;
    QueueCount -= taken;
    Sequence += static_cast<uint32_t>(taken);
    ++Counts.messages;
    if (sent == len) {
        Counts.records += static_cast<uint64_t>(taken);
        if (templates) TemplatesSent = true, TemplatesMs = nowMs, SinceTemplates = 0;
        ++SinceTemplates;
    } else {
        // Refused (no collector listening), unreachable: those records are lost.
        Counts.failed += static_cast<uint64_t>(taken);
    }
    return true;
}

void Drain(int64_t nowMs)
{
    while (QueueCount > 0 && SendOne(nowMs)) {
    }
}

void Queued(const IpfixFlow& f, void*)
{
    if (QueueCount == QueueRoom) {
        // More flows ended than free time could send: send now, and where the
        // socket takes nothing more the oldest record is lost, counted.
        Drain(LastUs / 1000);
        if (QueueCount == QueueRoom) {
            QueueHead = (QueueHead + 1) % QueueRoom;
            --QueueCount;
            ++Counts.failed;
        }
    }
    Queue[(QueueHead + QueueCount) % QueueRoom] = f;
    ++QueueCount;
}

}  // namespace

bool IpfixParseTarget(const char* text, char* host, int hostSize, uint16_t* port)
{
    const char* end = text + std::strlen(text);
    const char* h = text;
    const char* hEnd = end;
    const char* p = nullptr;
    if (*text == '[') {
        h = text + 1;
        hEnd = std::strchr(h, ']');
        if (hEnd == nullptr || (hEnd[1] != 0 && hEnd[1] != ':')) return false;
        if (hEnd[1] == ':') p = hEnd + 2;
    } else if (const char* c = std::strchr(text, ':');
               c != nullptr && std::strchr(c + 1, ':') == nullptr) {
        hEnd = c;
        p = c + 1;
    }
    if (hEnd == h || hEnd - h >= hostSize) return false;
    std::memcpy(host, h, static_cast<size_t>(hEnd - h));
    host[hEnd - h] = 0;
    *port = IPFIX_PORT;
    if (p != nullptr) {
        char* stop = nullptr;
        const long n = std::strtol(p, &stop, 10);
        if (*p < '0' || *p > '9' || *stop != 0 || n < 1 || n > 65535) return false;
        *port = static_cast<uint16_t>(n);
    }
    return true;
}

bool IpfixInit(const IpfixSettings& s)
{
    IpfixEnd();
    Set = s;
    Counts = IpfixCounts{};
    Sequence = 0;
    SinceTemplates = 0;
    TemplatesSent = false;
    if (Set.target[0] == 0) return true;
    char host[256];
    uint16_t port = 0;
    if (!IpfixParseTarget(Set.target, host, sizeof host, &port)) {
        ErrError(ERR_MOD_TRAFFIC, ERR_CRITICAL, "IPFIX: '%s' is not HOST[:PORT]", Set.target);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo* found = nullptr;
    const int gai = getaddrinfo(host, service, &hints, &found);
    if (gai != 0) {
        ErrError(ERR_MOD_TRAFFIC, ERR_CRITICAL, "IPFIX: can't find %s: %s", host,
                 gai_strerror(gai));
        return false;
    }
    for (addrinfo* a = found; a != nullptr && Sock < 0; a = a->ai_next) {
        Sock = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (Sock >= 0 && connect(Sock, a->ai_addr, a->ai_addrlen) != 0) {
            close(Sock);
            Sock = -1;
        }
    }
    freeaddrinfo(found);
    if (Sock < 0) {
        ErrError(ERR_MOD_TRAFFIC, ERR_CRITICAL, "IPFIX: can't send to %s: %s", Set.target,
                 std::strerror(errno));
        return false;
    }
    std::snprintf(Shown, sizeof Shown, std::strchr(host, ':') ? "[%s]:%u" : "%s:%u", host, port);
    QueueRoom = Set.flows < 1024 ? 1024 : Set.flows;
    Queue.reset(new (std::nothrow) IpfixFlow[static_cast<size_t>(QueueRoom)]);
    if (!Queue || !Table.Init(Set.flows, static_cast<uint32_t>(Set.idleSeconds) * 1000,
                              static_cast<uint32_t>(Set.activeSeconds) * 1000, Queued, nullptr)) {
        ErrError(ERR_MOD_TRAFFIC, ERR_CRITICAL, "Not enough memory for %d IPFIX flows", Set.flows);
        IpfixEnd();
        return false;
    }
    QueueHead = QueueCount = 0;
    for (StampTime& t : Stamped) t = StampTime{};
    AnyStamped = StampsMoved = false;
    NowMs();
    return true;
}

bool IpfixOn()
{
    return Sock >= 0;
}

void IpfixEnd()
{
    if (Sock >= 0) {
        Table.Flush(IpfixEndReason::Forced);
        // The socket's buffer may be full: wait for room, a second at most.
        const int64_t until = NowMs() + kEndWaitMs;
        for (int64_t now = NowMs(); QueueCount > 0 && now < until; now = NowMs()) {
            Drain(now);
            if (QueueCount == 0) break;
            pollfd p{Sock, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(until - now));
        }
        Counts.failed += static_cast<uint64_t>(QueueCount);
        close(Sock);
        Sock = -1;
    }
    Table.End();
    Queue.reset();
    QueueRoom = QueueHead = QueueCount = 0;
}

void IpfixFrame(int dev, const uint8_t* data, int len, const ProtoPath& p, uint32_t us,
                int64_t stamp)
{
    IpFlowFrame fr;
    if (!IpfixOn() || !IpFlowOf(DpuFrame(data, len), p, dev, &fr)) return;
    if (stamp > 0) [[unlikely]] {
        StampTime& t = Stamped[dev & (kDevices - 1)];
        const int64_t ms = stamp / 1000;
        if (!t.on || ms > t.lastMs) t.lastMs = ms, t.moved = StampsMoved = true;
        t.on = AnyStamped = true;
        Table.Count(fr, static_cast<uint64_t>(ms));
        return;
    }
    int64_t d = int64_t{us} - int64_t{LastClock};
    if (d > kClockWrap / 2)
        d -= kClockWrap;
    else if (d < -kClockWrap / 2)
        d += kClockWrap;
    const int64_t at = LastUs + d;
    if (d > 0) LastClock = us, LastUs = at;
    Table.Count(fr, static_cast<uint64_t>(at / 1000));
}

void IpfixSend(bool second)
{
    if (!IpfixOn() || (!second && QueueCount == 0 && !StampsMoved)) return;
    const int64_t now = NowMs();
    // A stamped device's time moved since the last look: it stood there now.
    if (StampsMoved) {
        for (StampTime& t : Stamped)
            if (t.moved) t.seenMs = now, t.moved = false;
        StampsMoved = false;
    }
    if (second && !AnyStamped) Table.Expire(static_cast<uint64_t>(now));
    if (second && AnyStamped) {
        for (int dev = 0; dev < kDevices; ++dev) {
            const StampTime& t = Stamped[dev];
            const int64_t at = t.on ? t.lastMs + (now - t.seenMs) : now;
            Table.Expire(static_cast<uint64_t>(at), static_cast<uint32_t>(dev) + 1);
        }
    }
    Drain(now);
}

IpfixCounts IpfixGetCounts()
{
    return Counts;
}

void IpfixStatus(char* out, int size)
{
    if (size <= 0) return;
    out[0] = 0;
    if (!IpfixOn()) return;
    auto grouped = [](uint64_t v, char* s, size_t n) {
        char digits[24];
        const int len =
            std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(v));
        size_t at = 0;
        for (int i = 0; i < len && at + 1 < n; ++i) {
            if (i > 0 && (len - i) % 3 == 0 && at + 2 < n) s[at++] = ',';
            s[at++] = digits[i];
        }
        s[at] = 0;
    };
    char records[32], failed[32];
    grouped(Counts.records, records, sizeof records);
    grouped(Counts.failed, failed, sizeof failed);
    std::snprintf(out, static_cast<size_t>(size), "IPFIX to %s: %s records, %s failed", Shown,
                  records, failed);
}
