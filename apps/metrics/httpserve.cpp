// The metrics endpoint's HTTP server. Each answer says "Connection: close"
// and the connection ends after it, so a client is in one of three states:
// reading its request, waiting for the page (while another client is still
// being sent the page, which is built once for the clients that asked at
// the same time) and sending.
#include "apps/metrics/httpserve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "apps/metrics/httpreq.h"
#include "apps/metrics/promtext.h"
#include "platform/pw/pw.h"

namespace {

// Opens one listening socket and, turn after turn, moves connections through a small table from
// request to answer. Received bytes gather in the client's own buffer until the request reader
// gives a verdict. A refusal gets a fixed text and starts out in the same turn, while a page
// request waits until no client is still being sent the page, since page answers point into one
// shared buffer. The socket, table, page buffer and counts are file-wide state without locks, so
// the calls belong on one thread. Opening comes first: a turn without an open socket does nothing.
enum class State { Free, Reading, Waiting, Sending };

// A slot of the table. body is not owned: it points to a literal for a refusal or into Page for
// the page, so Page must not be rewritten while a client with page set is Sending. A freed slot
// keeps its old lengths; accept and answer set them again.
struct Client {
    int fd = -1;
    State state = State::Free;
    uint32_t since = 0;  // clock ms of the connection or of its answer
    size_t inLen = 0;
    char in[HTTPSERVE_HEAD];
    char head[256];
    size_t headLen = 0;
    const char* body = nullptr;
    size_t bodyLen = 0;
    size_t sent = 0;  // of head and body together
    bool page = false;
};

int Listen = -1;
bool Accepting = true;
bool ListenWatched = false;
char Address[64];
Client Clients[HTTPSERVE_CLIENTS];
std::unique_ptr<char[]> Page;
size_t PageRoom = 0, PageLen = 0;
HttpPage Writer = nullptr;
void* WriterCtx = nullptr;
HttpServeCounts Counts;

// Tells the window kit only about changes. Without a listening socket nothing is passed on and
// ListenWatched ends up false.
void Watch(bool on)
{
    if (on != ListenWatched && Listen >= 0) pwl_watch_fd(Listen, on ? 1 : 0);
    ListenWatched = on && Listen >= 0;
}

void Close(Client& c)
{
    if (c.fd >= 0) {
        // The descriptor leaves the idle wait before it is closed, because the system may give the
        // same number to the next socket opened.
        pwl_watch_fd(c.fd, 0);
        close(c.fd);
    }
    c.fd = -1;
    c.state = State::Free;
}

// The answer is out: no more from us, and what the client still sent is
// read away, so that closing does not reset the connection under it.
void Finish(Client& c)
{
    shutdown(c.fd, SHUT_WR);
    char scrap[512];
    // At most 8 reads of 512 bytes, 4096 in all, so a client that keeps sending can't hold up the
    // turn.
    for (int i = 0; i < 8 && recv(c.fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0; ++i) {
    }
    Close(c);
}

// The caller sets body and bodyLen; length must equal bodyLen, as the client takes Content-Length
// for the end of the body.
void Head(Client& c, HttpAsk ask, const char* type, size_t length)
{
    const int n = std::snprintf(c.head, sizeof c.head,
                                "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                                "%sConnection: close\r\n\r\n",
                                HttpStatusCode(ask), HttpStatusText(ask), type, length,
                                ask == HttpAsk::NotAllowed ? "Allow: GET\r\n" : "");
    c.headLen = n > 0 && static_cast<size_t>(n) < sizeof c.head ? static_cast<size_t>(n) : 0;
    c.sent = 0;
    c.state = State::Sending;
}

// A complete request: refusals are answered at once, the page when it is built.
void Answer(Client& c, HttpAsk ask, uint32_t nowMs)
{
    // The request is whole, so further input from this client must not end the idle wait.
    pwl_watch_fd(c.fd, 0);
    // The clock starts anew: a client has 5000 ms for its request, then 5000 ms for waiting and
    // sending together.
    c.since = nowMs;
    c.page = ask == HttpAsk::Metrics;
    if (c.page) {
        c.state = State::Waiting;
        // Counted before the page is written, so the page already includes the request it answers.
        ++Counts.pages;
        return;
    }
    ++Counts.refused;
    switch (ask) {
        case HttpAsk::NotFound:
            c.body = "Not found: the metrics are at /metrics\n";
            break;
        case HttpAsk::NotAllowed:
            c.body = "Only GET is answered here\n";
            break;
        case HttpAsk::TooLarge:
            c.body = "Request head too large\n";
            break;
        default:
            c.body = "Not an HTTP/1.1 request\n";
            break;
    }
    c.bodyLen = std::strlen(c.body);
    Head(c, ask, "text/plain; charset=utf-8", c.bodyLen);
}

void Read(Client& c, uint32_t nowMs)
{
    // The space left is never 0 here: HttpReadRequest gives TooLarge instead of More once the
    // buffer is full, which ends Reading. A receive into 0 bytes would return 0 and look like the
    // peer's close.
    const ssize_t n = recv(c.fd, c.in + c.inLen, sizeof c.in - c.inLen, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close(c);  // gone before its request was whole
        return;
    }
    if (n < 0) return;
    c.inLen += static_cast<size_t>(n);
    const HttpAsk ask = HttpReadRequest(c.in, c.inLen, sizeof c.in);
    if (ask != HttpAsk::More) Answer(c, ask, nowMs);
}

// Offers what is left of head and body in one call and keeps the position in sent for the next
// turn. With headLen 150, bodyLen 1000 and sent 400, the head is skipped, bodyAt is 250 and the
// last 750 bytes are offered.
void Send(Client& c)
{
    const size_t total = c.headLen + c.bodyLen;
    iovec io[2];
    int pieces = 0;
    if (c.sent < c.headLen) io[pieces++] = {c.head + c.sent, c.headLen - c.sent};
    const size_t bodyAt = c.sent > c.headLen ? c.sent - c.headLen : 0;
    if (c.bodyLen > bodyAt) io[pieces++] = {const_cast<char*>(c.body) + bodyAt, c.bodyLen - bodyAt};
    msghdr m{};
    m.msg_iov = io;
    m.msg_iovlen = static_cast<size_t>(pieces);
    // MSG_NOSIGNAL makes a connection closed by the peer an EPIPE error instead of a SIGPIPE,
    // whose default action ends the program.
    const ssize_t n = pieces > 0 ? sendmsg(c.fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL) : 0;
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Close(c);
        return;
    }
    c.sent += static_cast<size_t>(n);
    if (c.sent >= total) Finish(c);
}

}  // namespace

// "9109" has no colon, so h stays null and the default address is used; "[::1]:9109" gives the
// host ::1; "::1" fails because its first and last colons differ. host may already be written when
// the port proves bad.
bool HttpServeParse(const char* text, char* host, int hostSize, uint16_t* port)
{
    const char* p = text;
    const char* h = nullptr;
    const char* hEnd = nullptr;
    if (*text == '[') {
        h = text + 1;
        hEnd = std::strchr(h, ']');
        if (hEnd == nullptr || hEnd[1] != ':') return false;
        p = hEnd + 2;
    } else if (const char* c = std::strrchr(text, ':')) {
        if (std::strchr(text, ':') != c) return false;  // an IPv6 address without brackets
        h = text;
        hEnd = c;
        p = c + 1;
    }
    if (h != nullptr && hEnd == h) return false;
    if (h == nullptr) h = "127.0.0.1", hEnd = h + 9;
    // An address of exactly hostSize characters is refused too, as the closing 0 needs a byte.
    if (hEnd - h >= hostSize) return false;
    std::memcpy(host, h, static_cast<size_t>(hEnd - h));
    host[hEnd - h] = 0;
    char* stop = nullptr;
    errno = 0;
    const long n = std::strtol(p, &stop, 10);
    // The first character must be a digit because strtol would also take leading blanks and a
    // sign; this refuses an empty port as well.
    if (*p < '0' || *p > '9' || *stop != 0 || errno != 0 || n < 1 || n > 65535) return false;
    *port = static_cast<uint16_t>(n);
    return true;
}

bool HttpServeOpen(const char* text, size_t pageRoom, HttpPage page, void* ctx, char* why,
                   int whySize)
{
    HttpServeClose();
    char host[256];
    uint16_t port = 0;
    if (!HttpServeParse(text, host, sizeof host, &port)) {
        std::snprintf(why, static_cast<size_t>(whySize), "'%s' is not [ADDRESS:]PORT", text);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo* found = nullptr;
    if (const int gai = getaddrinfo(host, service, &hints, &found); gai != 0) {
        std::snprintf(why, static_cast<size_t>(whySize), "can't find %s: %s", host,
                      gai_strerror(gai));
        return false;
    }
    int err = 0;
    // A name may resolve to several addresses. The first that can be bound and listened on is
    // kept; err holds the last failure for the message.
    for (addrinfo* a = found; a != nullptr && Listen < 0; a = a->ai_next) {
        Listen =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (Listen < 0) {
            err = errno;
            continue;
        }
        const int one = 1;
        // Without this, a restart could fail to bind while connections of the previous run are in
        // TIME_WAIT.
        setsockopt(Listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(Listen, a->ai_addr, a->ai_addrlen) != 0 || listen(Listen, 8) != 0) {
            err = errno;
            close(Listen);
            Listen = -1;
        }
    }
    freeaddrinfo(found);
    if (Listen < 0) {
        std::snprintf(why, static_cast<size_t>(whySize), "can't listen on %s: %s", text,
                      std::strerror(err));
        return false;
    }
    sockaddr_storage at{};
    socklen_t atLen = sizeof at;
    char name[INET6_ADDRSTRLEN] = "?";
    // Read back from the socket, so a host name in text shows up as the numeric address really
    // bound.
    getsockname(Listen, reinterpret_cast<sockaddr*>(&at), &atLen);
    if (at.ss_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&at);
        inet_ntop(AF_INET6, &s6->sin6_addr, name, sizeof name);
        std::snprintf(Address, sizeof Address, "[%s]:%u", name, ntohs(s6->sin6_port));
    } else {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(&at);
        inet_ntop(AF_INET, &s4->sin_addr, name, sizeof name);
        std::snprintf(Address, sizeof Address, "%s:%u", name, ntohs(s4->sin_port));
    }
    Page.reset(new (std::nothrow) char[pageRoom]);
    if (!Page) {
        std::snprintf(why, static_cast<size_t>(whySize), "no memory for a page of %zu bytes",
                      pageRoom);
        HttpServeClose();
        return false;
    }
    PageRoom = pageRoom;
    Writer = page;
    WriterCtx = ctx;
    Counts = HttpServeCounts{};
    Accepting = true;
    Watch(true);
    return true;
}

void HttpServeClose()
{
    for (Client& c : Clients) Close(c);
    // Has to run while Listen is still valid, since Watch passes nothing on once it is -1.
    Watch(false);
    if (Listen >= 0) close(Listen);
    Listen = -1;
    Address[0] = 0;
    Page.reset();
    PageRoom = PageLen = 0;
}

const char* HttpServeAddress()
{
    return Address;
}

// Connections are dropped for either value of on. The listening socket stays open, so the system
// can still queue new connections while the server is stopped.
void HttpServeAccepting(bool on)
{
    for (Client& c : Clients) Close(c);
    Accepting = on;
    Watch(on);
}

void HttpServeTurn(uint32_t nowMs)
{
    if (Listen < 0 || !Accepting) return;
    int free = 0;
    for (Client& c : Clients) {
        if (c.state != State::Free) continue;
        const int fd = accept4(Listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        // The whole page in the socket's buffer at once, where the system allows.
        const int room = static_cast<int>(PageRoom < (1u << 22) ? PageRoom : (1u << 22));
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        c.fd = fd;
        c.state = State::Reading;
        c.since = nowMs;
        c.inLen = 0;
        pwl_watch_fd(fd, 1);
    }
    for (const Client& c : Clients) free += c.state == State::Free;
    // A full table leaves new connections waiting in the backlog, out of the
    // idle wait, which they would otherwise end at once, turn after turn.
    Watch(free > 0);

    bool sendingPage = false;
    for (Client& c : Clients) {
        if (c.state == State::Reading) Read(c, nowMs);
        if (c.state == State::Sending) Send(c);
        // The unsigned difference survives a wrap of the clock: since 4294967290 and nowMs 10 give
        // 16 ms.
        if (c.state != State::Free && nowMs - c.since > HTTPSERVE_TIMEOUT_MS) {
            ++Counts.timeouts;
            Close(c);
        }
        sendingPage |= c.state == State::Sending && c.page;
    }
    // A client is still reading from Page. The waiting ones stay until it finishes or times out.
    if (sendingPage) return;
    bool built = false;
    for (Client& c : Clients) {
        if (c.state != State::Waiting) continue;
        if (!built) PageLen = Writer(Page.get(), PageRoom, WriterCtx), built = true;
        c.body = Page.get();
        c.bodyLen = PageLen;
        Head(c, HttpAsk::Metrics, PROM_CONTENT_TYPE, PageLen);
        Send(c);
    }
}

HttpServeCounts HttpServeGetCounts()
{
    return Counts;
}
