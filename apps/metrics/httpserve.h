// The metrics endpoint's HTTP server: one non-blocking listening socket and a
// fixed table of client connections, served a turn at a time on the main
// flow; no thread, nothing allocated after it opens.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int HTTPSERVE_CLIENTS = 4;
constexpr size_t HTTPSERVE_HEAD = 4096;          // room for one request head
constexpr uint32_t HTTPSERVE_TIMEOUT_MS = 5000;  // for a request to come, and its answer to go

// Splits [ADDR:]PORT ("9109", "0.0.0.0:9109", "[::1]:9109"; an address with
// more than one colon needs its brackets): false when the port is not 1 to
// 65535 or the address is too long for host. No address: 127.0.0.1.
bool HttpServeParse(const char* text, char* host, int hostSize, uint16_t* port);

// Writes the page into buf, at most room bytes; returns its length.
using HttpPage = size_t (*)(char* buf, size_t room, void* ctx);

// Listens on text ([ADDR:]PORT) and takes room for a page of pageRoom bytes;
// page writes it for each answer to GET /metrics. False, with the cause in
// why, when text is no such address or the socket cannot be had or bound.
bool HttpServeOpen(const char* text, size_t pageRoom, HttpPage page, void* ctx, char* why,
                   int whySize);
// Closes every connection and the listening socket.
void HttpServeClose();
// The address listened on ("127.0.0.1:9109", "[::1]:9109"); "" when closed.
const char* HttpServeAddress();

// One turn at clock time nowMs: takes new connections while the table has
// room, reads requests, answers those complete and sends what waits; closes
// connections whose request or answer took longer than HTTPSERVE_TIMEOUT_MS.
// The sockets are in the window kit's idle wait while they wait for input,
// so that a request ends the sleep.
void HttpServeTurn(uint32_t nowMs);
// Closes the connections, and stops (0) or resumes (1) taking new ones.
void HttpServeAccepting(bool on);

struct HttpServeCounts {
    uint64_t pages = 0;     // 200: the page
    uint64_t refused = 0;   // 400, 404, 405, 431
    uint64_t timeouts = 0;  // closed for taking too long
};
HttpServeCounts HttpServeGetCounts();
