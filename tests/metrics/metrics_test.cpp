// The metrics endpoint's pieces alone: the request head reader, the
// [ADDR:]PORT setting and the text format writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "apps/metrics/httpreq.h"
#include "apps/metrics/httpserve.h"
#include "apps/metrics/promtext.h"

namespace {

// The reader gets the bytes so far, their number and the size of the buffer. It answers More while
// the head may still be completed and TooLarge once the buffer is full without an end.
TEST(MetricsRequest, Verdicts)
{
    struct Case {
        const char* what;
        std::string head;
        size_t room;
        HttpAsk want;
    };
    const std::string big(5000, 'a');
    // The TLS case gives its length, 10, because it contains zero bytes at which a plain literal
    // would be cut short.
    const Case cases[] = {
        {"curl's request",
         "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9109\r\nUser-Agent: curl\r\n"
         "Accept: */*\r\n\r\n",
         4096, HttpAsk::Metrics},
        {"HTTP/1.0, bare LF", "GET /metrics HTTP/1.0\n\n", 4096, HttpAsk::Metrics},
        {"a query is ignored", "GET /metrics?x=1 HTTP/1.1\r\n\r\n", 4096, HttpAsk::Metrics},
        {"blank lines before", "\r\n\r\nGET /metrics HTTP/1.1\r\n\r\n", 4096, HttpAsk::Metrics},
        {"headers not ended", "GET /metrics HTTP/1.1\r\nHost: x\r\n", 4096, HttpAsk::More},
        {"line not ended", "GET /metr", 4096, HttpAsk::More},
        {"nothing yet", "", 4096, HttpAsk::More},
        {"another path", "GET / HTTP/1.1\r\n\r\n", 4096, HttpAsk::NotFound},
        {"a longer path", "GET /metricsx HTTP/1.1\r\n\r\n", 4096, HttpAsk::NotFound},
        {"POST", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 4096, HttpAsk::NotAllowed},
        {"HEAD", "HEAD /metrics HTTP/1.1\r\n\r\n", 4096, HttpAsk::NotAllowed},
        {"lower-case method", "get /metrics HTTP/1.1\r\n\r\n", 4096, HttpAsk::NotAllowed},
        // Refused as soon as the first line is there, headers or not.
        {"TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\n", 10), 4096,
         HttpAsk::Bad},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n", 4096, HttpAsk::Bad},
        {"no version", "GET /metrics\r\n\r\n", 4096, HttpAsk::Bad},
        {"two blanks", "GET  /metrics HTTP/1.1\r\n\r\n", 4096, HttpAsk::Bad},
        {"absolute form", "GET http://x/metrics HTTP/1.1\r\n\r\n", 4096, HttpAsk::Bad},
        {"field without colon", "GET /metrics HTTP/1.1\r\nHost x\r\n\r\n", 4096, HttpAsk::Bad},
        {"blank before colon", "GET /metrics HTTP/1.1\r\nHost : x\r\n\r\n", 4096, HttpAsk::Bad},
        {"folded field", "GET /metrics HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 4096, HttpAsk::Bad},
        {"control in a value", "GET /metrics HTTP/1.1\r\nA: \x01\r\n\r\n", 4096, HttpAsk::Bad},
        {"head fills its room", "GET /metrics HTTP/1.1\r\nA: " + big, 4096, HttpAsk::TooLarge},
        {"line fills its room", "GET /" + big, 4096, HttpAsk::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Does what a caller with a buffer of room bytes would do: a longer head is cut to fill it
        // exactly. For the two cases with 5000 letters len is then 4096, which makes the verdict
        // TooLarge and not More.
        const size_t len = c.head.size() < c.room ? c.head.size() : c.room;
        EXPECT_EQ(HttpReadRequest(c.head.data(), len, c.room), c.want);
    }
    // A read that brought nothing yet, with no buffer behind it.
    EXPECT_EQ(HttpReadRequest(nullptr, 0, 4096), HttpAsk::More);
    EXPECT_EQ(HttpStatusCode(HttpAsk::NotAllowed), 405);
    EXPECT_EQ(HttpStatusCode(HttpAsk::Bad), 400);
}

// A port alone means the loopback address 127.0.0.1. An IPv6 address needs brackets, since in
// "::1:9109" the port could not be told from the address, and ports run from 1 to 65535.
TEST(MetricsRequest, ListenAddresses)
{
    struct Case {
        const char* text;
        const char* host;  // NULL: refused
        uint16_t port;
    };
    const Case cases[] = {
        {"9109", "127.0.0.1", 9109},
        {"0.0.0.0:9109", "0.0.0.0", 9109},
        {"[::1]:9109", "::1", 9109},
        {"[::]:1", "::", 1},
        {"localhost:65535", "localhost", 65535},
        {"0", nullptr, 0},
        {"65536", nullptr, 0},
        {"::1:9109", nullptr, 0},
        {"[::1]", nullptr, 0},
        {"[::1]9109", nullptr, 0},
        {":9109", nullptr, 0},
        {"host:", nullptr, 0},
        {"9109x", nullptr, 0},
        {"", nullptr, 0},
        {"host:+80", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char host[64] = "";
        uint16_t port = 0;
        const bool ok = HttpServeParse(c.text, host, sizeof host, &port);
        // Stops the test on a mismatch, so the comparisons below run only when an address was both
        // expected and returned.
        ASSERT_EQ(ok, c.host != nullptr);
        if (!ok) continue;
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

// Help text escapes the backslash and the line feed; label values escape the double quote too. The
// first value is the largest of 64 bits and must come out in full, and a sample without labels has
// no braces.
TEST(MetricsText, FamiliesSamplesAndEscapes)
{
    char buf[1024];
    PromText out(buf, sizeof buf);
    out.Family("kestrova_x_total", "counter", "Back\\slash and\nline feed.");
    const PromLabel l[] = {{"source", "file:a\"b\\c\nd"}, {"cause", "ring"}};
    out.Sample("kestrova_x_total", l, 2, 18446744073709551615ull);
    out.Sample("kestrova_y", nullptr, 0, 0);
    EXPECT_EQ(std::string(buf, out.Length()),
              "# HELP kestrova_x_total Back\\\\slash and\\nline feed.\n"
              "# TYPE kestrova_x_total counter\n"
              "kestrova_x_total{source=\"file:a\\\"b\\\\c\\nd\",cause=\"ring\"} "
              "18446744073709551615\n"
              "kestrova_y 0\n");
}

// After the first 19 of 40 bytes 21 are left, too few for 28 but enough for 13. A line that does
// not fit is counted as dropped and does not end the output, so 32 bytes are written.
TEST(MetricsText, LinesThatDoNotFitAreLeftOutWhole)
{
    char buf[40];
    PromText out(buf, sizeof buf);
    out.Sample("kestrova_a_total", nullptr, 0, 1);           // 19 bytes
    out.Sample("kestrova_bbbbbbbbbb_total", nullptr, 0, 2);  // 28: no room left
    out.Sample("kestrova_c", nullptr, 0, 3);                 // 13
    EXPECT_EQ(std::string(buf, out.Length()), "kestrova_a_total 1\nkestrova_c 3\n");
    EXPECT_EQ(out.Dropped(), 1);
}

TEST(MetricsText, LongLabelValuesAreCutBeforeACharacter)
{
    // "é" is two bytes: the cut may not fall between them.
    std::string value(PROM_LABEL_MAX - 1, 'a');
    value += "\xC3\xA9tail";
    char buf[512];
    PromText out(buf, sizeof buf);
    const PromLabel l[] = {{"source", value.c_str()}};
    out.Sample("m", l, 1, 1);
    EXPECT_EQ(std::string(buf, out.Length()),
              "m{source=\"" + std::string(PROM_LABEL_MAX - 1, 'a') + "\"} 1\n");
}

}  // namespace
