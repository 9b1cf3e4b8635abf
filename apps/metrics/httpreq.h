// HTTP/1.1 request head reader for the metrics endpoint (RFC 9112): the
// request line and header fields of one request, bounded by its buffer.
#pragma once

#include <cstddef>

// What a request asks for, once enough of it has come.
enum class HttpAsk {
    More,        // the head is not complete yet: read on
    Metrics,     // GET /metrics (a query after it is ignored)
    NotFound,    // GET of any other path: 404
    NotAllowed,  // a method other than GET: 405
    Bad,         // not an HTTP/1.x request head: 400
    TooLarge,    // the head does not fit in room bytes: 431
};

// Reads the request head in the len bytes at data, of a buffer of room
// bytes. A request line that is not HTTP/1.x is refused as soon as it is
// complete, so that a client speaking something else is answered without
// waiting for headers; otherwise the verdict comes with the empty line that
// ends the header fields, which are checked for form (their values unused).
HttpAsk HttpReadRequest(const char* data, size_t len, size_t room);

// The status line's code and reason for an answer other than More.
int HttpStatusCode(HttpAsk ask);
const char* HttpStatusText(HttpAsk ask);
