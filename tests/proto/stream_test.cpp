// Stream reassembly: segments in any order, sent twice or overlapping, lost,
// across the sequence wrap, and the two directions in the order they were read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NPD/PROTO/protostream.h"

namespace {

constexpr uint8_t S = STREAM_SYN;
constexpr uint8_t F = STREAM_FIN;

// One frame of a conversation: its direction, sequence number, flags and payload.
struct Seg {
    int dir;
    uint32_t seq;
    uint8_t flags;
    const char* data;
};

// The pieces as text: a mark where the direction changes ('>' the side that
// spoke first, '<' the other), bytes as they are, a gap as "[N]".
std::string Render(Stream& s)
{
    std::string out;
    int dir = -1;
    for (const StreamPiece& p : s.Pieces()) {
        if (p.dir != dir) out += p.dir ? '<' : '>';
        dir = p.dir;
        if (p.kind == StreamKind::Gap)
            out.append("[").append(std::to_string(p.n)).append("]");
        else
            out.append(reinterpret_cast<const char*>(p.data), size_t(p.n));
    }
    return out;
}

std::string Reassemble(const std::vector<Seg>& segs, size_t max = STREAM_MAXBYTES,
                       Stream* keep = nullptr)
{
    Stream local(true, max);
    Stream& s = keep ? *keep : local;
    int32_t frame = 0;
    for (const Seg& g : segs)
        s.AddSegment(g.dir, frame++, g.seq, g.flags, reinterpret_cast<const uint8_t*>(g.data),
                     int(std::strlen(g.data)));
    return Render(s);
}

struct Case {
    const char* what;
    std::vector<Seg> segs;
    const char* expect;
};

const Case kCases[] = {
    {"handshake, request and reply",
     {{0, 1000, S, ""}, {1, 5000, S, ""}, {0, 1001, 0, "GET"}, {1, 5001, 0, "OK"}},
     ">GET<OK"},
    {"retransmission kept once",
     {{0, 1, 0, "abc"}, {0, 1, 0, "abc"}, {0, 4, 0, "def"}, {0, 1, 0, "abcdef"}},
     ">abcdef"},
    {"overlap: the first copy wins",
     {{0, 1, 0, "ab"}, {0, 5, 0, "ef"}, {0, 1, 0, "XXcdXXg"}, {0, 6, 0, "YYY"}},
     ">abcdefgY"},
    {"lost segment marked with its size", {{0, 1, 0, "abc"}, {0, 7, 0, "ghi"}}, ">abc[3]ghi"},
    {"lost first segment after the SYN", {{0, 0, S, ""}, {0, 4, 0, "def"}}, ">[3]def"},
    {"lost last segment before the FIN", {{0, 1, 0, "abc"}, {0, 7, F, ""}}, ">abc[3]"},
    {"nothing after a FIN", {{0, 1, F, "abc"}, {0, 4, 0, "zzz"}}, ">abc"},
    {"data with the SYN", {{0, 9, S, "ab"}, {0, 12, 0, "c"}}, ">abc"},
    {"out of order, readable when the hole is filled",
     {{0, 4, 0, "def"}, {1, 70, 0, "x"}, {0, 1, 0, "abc"}, {1, 71, 0, "y"}},
     "<x>abcdef<y"},
    {"sequence wrap",
     {{0, 0xFFFFFFFD, S, ""}, {0, 2, 0, "efg"}, {0, 0xFFFFFFFE, 0, "abcd"}, {0, 1, 0, "XX"}},
     ">abcdefg"},
    {"a whole conversation",
     {
         {0, 0xFFFFFFF0, S, ""},
         {1, 300, S, ""},
         {0, 0xFFFFFFF1, 0, "GET /a HTTP/1.1\r\n"},  // wraps: ends before seq 2
         {1, 301, 0, "HTTP/1.1 200"},
         {0, 0xFFFFFFF1, 0, "GET /a HTTP/1.1\r\n"},  // retransmission
         {1, 320, 0, "body"},                        // out of order ...
         {1, 313, 0, " OK\r\n\r\n"},                 // ... and the hole before it filled
         {1, 319, 0, "\nbody!!"},                    // overlap: only "!!" is new
         {0, 2, 0, "GET /b"},
         {0, 12, 0, "\r\n"},  // the four bytes before it lost
         {1, 329, F, ""},     // three bytes lost before the FIN
     },
     ">GET /a HTTP/1.1\r\n<HTTP/1.1 200 OK\r\n\r\nbody!!>GET /b[4]\r\n<[3]"},
};

}  // namespace

TEST(Stream, ReassemblesEachByteOnceInOrder)
{
    for (const Case& c : kCases) EXPECT_EQ(Reassemble(c.segs), c.expect) << c.what;
}

TEST(Stream, GapPiecesAndFrames)
{
    Stream s(true);
    const uint8_t a[] = {'a', 'b'}, b[] = {'e'};
    s.AddSegment(0, 7, 100, 0, a, 2);
    s.AddSegment(0, 9, 104, 0, b, 1);
    const std::vector<StreamPiece>& p = s.Pieces();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].kind, StreamKind::Bytes);
    EXPECT_EQ(p[0].frame, 7);
    EXPECT_EQ(p[1].kind, StreamKind::Gap);
    EXPECT_EQ(p[1].n, 2);
    EXPECT_EQ(p[1].data, nullptr);
    EXPECT_EQ(p[2].frame, 9);
    EXPECT_EQ(p[2].ready, 9);
    EXPECT_FALSE(s.cut());
}

TEST(Stream, StopsAtItsBound)
{
    Stream s(true, 5);
    EXPECT_EQ(Reassemble({{0, 1, 0, "abc"}, {1, 50, 0, "def"}, {0, 4, 0, "ghi"}}, 5, &s),
              ">abc<de");
    EXPECT_TRUE(s.cut());
    EXPECT_EQ(s.kept(), 5u);

    StreamSide side;
    const uint8_t d[] = {1, 2, 3, 4};
    EXPECT_EQ(side.Add(10, d, 4, 0, 0, 3), 3u);
    EXPECT_TRUE(side.cut());
    EXPECT_EQ(side.Add(13, d, 4), 0u);
    EXPECT_EQ(side.kept(), 3u);
}

TEST(Stream, UdpDatagramsInFrameOrder)
{
    Stream s(false, 7);
    const std::vector<std::pair<int, std::string>> grams = {
        {0, "ask"}, {1, "re"}, {1, ""}, {0, "ask"}, {1, "more"}};
    int32_t frame = 0;
    for (const auto& [dir, text] : grams)
        s.AddDatagram(dir, frame++, reinterpret_cast<const uint8_t*>(text.data()),
                      int(text.size()));
    EXPECT_EQ(Render(s), ">ask<re>as");
    EXPECT_TRUE(s.cut());
    // A repeated datagram is another message, not a retransmission.
    ASSERT_EQ(s.Pieces().size(), 3u);
    EXPECT_EQ(s.Pieces()[2].frame, 3);
}
