// The HTTP/1.x row against tshark's decode of curl and http.server traffic
// and of crafted edge cases.
#include "NPD/PROTO/http.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>

#include "tests/proto/proto_support.h"

namespace {

// tshark's fields and the label of the line that shows each.
constexpr TsharkLabel kFields[] = {
    {"http.request.method", "  Method: "},
    {"http.request.uri", "  URI: "},
    {"http.request.version", "  Version: "},
    {"http.response.version", "  Version: "},
    {"http.response.code", "  Status: "},
    {"http.response.phrase", "  Reason: "},
    {"http.host", "Host: "},
    {"http.user_agent", "User-Agent: "},
    {"http.content_type", "Content-Type: "},
    {"http.content_length_header", "Content-Length: "},
    {"http.location", "Location: "},
    {"http.server", "Server: "},
};

// The values of the lines with a label, in order.
std::vector<std::string> Values(const std::vector<std::string>& lines, const std::string& label)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (strncasecmp(l.c_str(), label.c_str(), label.size()) == 0)
            out.push_back(l.substr(label.size()));
    return out;
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Where the payload of a frame starts and how long it is on the wire.
struct Payload {
    int at = -1;
    int length = 0;
};
Payload PayloadOf(const TestFrame& f)
{
    const ProtoPath p = ProtoWalk(DpuFrame(f.data.data(), int(f.data.size())));
    return Payload{p.payload, p.payloadLength};
}

struct Case {
    const char* fixture;
    int frame;            // 1-based
    const char* summary;  // where tshark's Info is not HTTP's; NULL: tshark's Info
    const char* shows;    // a line the decode holds; NULL: none checked
};
constexpr Case kCases[] = {
    {"http", 3, nullptr, "<html><body><h1>Kestrova</h1><p>It works.</p></body></html>"},
    {"http", 2, nullptr, "Body: 0 of 60 bytes"},
    {"http", 9, nullptr, "name=kestrova&mode=live"},
    // Found by its request line on a port no row names.
    {"http-crafted", 1, nullptr, "Host: odd.example"},
    // A request line cut by the snap length: what is there, then the mark.
    {"http-crafted", 2, "GET /a/long/path/that/the/snap <end>", "<end>"},
    // A binary body as hex lines.
    {"http-crafted", 3, nullptr, "0000  8950 4e47 0d0a 1a0a 0001 0203 0405 0607  .PNG............"},
    {"http-crafted", 4, nullptr, "<p>one segment</p>"},
    // The middle of a binary body, which tshark leaves to TCP.
    {"http-crafted", 5, "Continuation", "Continuation: 70 bytes"},
};

}  // namespace

TEST(Http, EveryFieldAgreesWithTshark)
{
    for (const char* name : {"http", "http-crafted"}) {
        ForEachGolden(name, [name](const GoldenFrame& g, const std::string& text) {
            const TestFrame& f = g.frame;
            const auto lines = LinesOf(text);
            // Each label's lines show exactly tshark's values of its fields, in order.
            for (const char* label :
                 {"  Method: ", "  URI: ", "  Version: ", "  Status: ", "  Reason: ", "Host: ",
                  "User-Agent: ", "Content-Type: ", "Content-Length: ", "Location: ", "Server: "}) {
                std::vector<std::string> want;
                for (const TsharkLabel& fl : kFields)
                    if (std::strcmp(fl.label, label) == 0)
                        for (const std::string& v : TsharkAll(g.fields, fl.field))
                            want.push_back(v);
                EXPECT_EQ(Values(lines, label), want) << label;
            }
            std::string summary = Trimmed(TsharkField(g.fields, "_ws.col.Info"));
            for (const Case& c : kCases)
                if (name == std::string(c.fixture) && g.number == c.frame) {
                    if (c.summary) summary = c.summary;
                    if (c.shows) {
                        EXPECT_NE(text.find(c.shows), std::string::npos) << c.shows;
                    }
                }
            EXPECT_EQ(SummaryOf(f.data.data(), int(f.data.size())), summary);
        });
    }
}

TEST(Http, CutFramesShowTheEndAndInventNothing)
{
    for (const char* name : {"http", "http-crafted"}) {
        const auto frames = ReadFrames(ProtoFixture(std::string(name) + ".pcap"));
        for (size_t i = 0; i < frames.size(); i++) {
            const TestFrame& f = frames[i];
            const Payload p = PayloadOf(f);
            ASSERT_GE(p.at, 0);
            const std::string payload(f.data.begin() + p.at, f.data.end());
            const auto full = LinesOf(DecodeMessage(f.data.data(), int(f.data.size())));
            // A message with a head: the bytes up to its blank line, then the
            // body Content-Length gives; before their end, the decode ends in the mark.
            const bool head = HttpLooks(DpuFrame(f.data.data() + p.at, p.length));
            const size_t blank = payload.find("\r\n\r\n");
            long length = 0;
            const size_t cl = payload.find("Content-Length: ");
            if (cl != std::string::npos && cl < blank)
                length = std::atol(payload.c_str() + cl + 16);
            SCOPED_TRACE(std::string(name) + " frame " + std::to_string(i + 1));
            ForEachCut(f, [&](int, int cut, const std::string& text) {
                const int have = cut - p.at;
                if (text.empty()) {
                    // Off the row's ports only a request line's start tells HTTP.
                    EXPECT_LT(have, 6);
                    return;
                }
                const bool short_ = head && (blank == std::string::npos || have < int(blank) + 4 ||
                                             have - int(blank) - 4 < length);
                const size_t mark = text.find(PROTO_ENDMARK);
                EXPECT_EQ(mark != std::string::npos, short_);
                if (mark != std::string::npos) {
                    EXPECT_EQ(text.find(PROTO_ENDMARK, mark + 1), std::string::npos);
                }
                // Every field line is the full decode's line of that label, or its start.
                const auto lines = LinesOf(text);
                for (const TsharkLabel& fl : kFields) {
                    const auto got = Values(lines, fl.label), all = Values(full, fl.label);
                    ASSERT_LE(got.size(), all.size()) << fl.label;
                    for (size_t k = 0; k < got.size(); k++)
                        EXPECT_EQ(all[k].compare(0, got[k].size(), got[k]), 0) << fl.label;
                }
            });
        }
    }
}

TEST(Http, ContentCheckReadsOnlyTheStart)
{
    struct Look {
        const char* text;
        bool http;
    };
    constexpr Look kLooks[] = {
        {"GET / HTTP/1.1\r\n", true},
        {"OPTIONS * HTTP/1.1\r\n", true},
        {"PATCH /x", true},
        {"HTTP/1.1 200 OK\r\n", true},
        {"HTTP/1.0 404 Not Found", true},
        {"GET", false},     // no target yet
        {"GET  /", false},  // two spaces: not a request line
        {"GETS / HTTP/1.1", false},
        {"get / HTTP/1.1", false},  // methods are case-sensitive
        {"HTTP/2 200", false},
        {"HTTP/1.1 900 Odd", false},
        {"SSH-2.0-OpenSSH_9.2", false},
    };
    for (const Look& l : kLooks)
        EXPECT_EQ(
            HttpLooks(DpuFrame(reinterpret_cast<const uint8_t*>(l.text), int(std::strlen(l.text)))),
            l.http)
            << l.text;

    // The walk names the odd-port request HTTP by its content.
    const auto frames = ReadFrames(ProtoFixture("http-crafted.pcap"));
    ASSERT_FALSE(frames.empty());
    const ProtoPath p = ProtoWalk(DpuFrame(frames[0].data.data(), int(frames[0].data.size())));
    ASSERT_NE(p.app, nullptr);
    EXPECT_STREQ(p.app->name, "HTTP");
    EXPECT_EQ(p.dstPort, 5555);
}
