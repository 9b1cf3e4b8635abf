// Stream reassembly: one TCP connection's payload (RFC 9293) in order in each
// direction, or one UDP conversation's datagrams, and both directions ordered
// as they appeared in the capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// What a reader of a stream gets next: bytes, or a gap where a segment is
// missing, or the end of the stream.
enum class StreamKind : uint8_t { Bytes, Gap, End };

struct StreamPiece {
    StreamKind kind = StreamKind::End;
    uint8_t dir = 0;                // 0 the side that spoke first, 1 the other
    int32_t frame = -1;             // the frame whose copy of the bytes is kept (a gap: -1)
    int32_t ready = -1;             // the frame in which the bytes became readable in order
    const uint8_t* data = nullptr;  // Bytes: n bytes; Gap: NULL
    int64_t n = 0;                  // bytes, or bytes missing
};

// TCP flags the reassembly reads: each of SYN and FIN takes one sequence number.
constexpr uint8_t STREAM_FIN = 0x01;
constexpr uint8_t STREAM_SYN = 0x02;

// The memory a stream keeps at most, both directions together.
constexpr size_t STREAM_MAXBYTES = size_t(16) << 20;

// One direction of a TCP connection. Segments come in any order; bytes sent
// more than once (retransmissions, overlaps) are kept once, the first copy
// received winning. Sequence numbers are taken relative to the last one
// seen, so a stream may wrap past 2^32.
class StreamSide {
public:
    // A segment of n payload bytes at seq, received in frame. room is the
    // number of new bytes the side may still keep; returns those it kept.
    // When room runs out the rest is dropped and cut() turns true.
    size_t Add(uint32_t seq, const uint8_t* data, int n, uint8_t flags = 0, int32_t frame = 0,
               size_t room = SIZE_MAX);
    // Reading in order: Rewind, then Next until it gives StreamKind::End. A
    // gap is a hole between kept bytes, or before a FIN; nothing is invented
    // after the last byte when no FIN was seen.
    void Rewind();
    StreamPiece Next();

    size_t kept() const { return arena_.size(); }
    bool cut() const { return cut_; }

private:
    struct Chunk {
        int64_t n;
        size_t at;  // in arena_
        int32_t frame;
    };
    int64_t Unwrap(uint32_t seq);
    int64_t Start() const;

    std::vector<uint8_t> arena_;
    std::map<int64_t, Chunk> chunks_;  // by stream offset, never overlapping
    bool seen_ = false;
    int64_t last_ = 0;  // the highest unwrapped sequence number seen
    bool syn_ = false;
    int64_t start_ = 0;  // the first data byte's number after a SYN
    bool fin_ = false;
    int64_t end_ = 0;  // the FIN's sequence number
    int32_t finFrame_ = -1;
    bool cut_ = false;
    // The reading position.
    std::map<int64_t, Chunk>::const_iterator next_;
    int64_t pos_ = 0;
    int32_t ready_ = -1;
};

// Both directions of one conversation: a TCP connection reassembled, or a UDP
// conversation's datagrams in frame order. Frames are given in file order.
class Stream {
public:
    explicit Stream(bool tcp, size_t maxBytes = STREAM_MAXBYTES) : tcp_(tcp), max_(maxBytes) {}
    // A TCP segment of direction dir (0 or 1) from frame.
    void AddSegment(int dir, int32_t frame, uint32_t seq, uint8_t flags, const uint8_t* data,
                    int n);
    // A UDP datagram's payload.
    void AddDatagram(int dir, int32_t frame, const uint8_t* data, int n);
    // The pieces of both directions: each direction's in its order, the two
    // merged by the frame in which each piece became readable, so that a
    // reply comes after the request that caused it. Adding ends with it.
    const std::vector<StreamPiece>& Pieces();

    bool tcp() const { return tcp_; }
    // True when the stream reached its bound and stopped taking bytes;
    // kept() is then where it was cut.
    bool cut() const { return cut_; }
    size_t kept() const { return kept_; }

private:
    bool tcp_;
    size_t max_;
    size_t kept_ = 0;
    bool cut_ = false;
    bool done_ = false;
    StreamSide side_[2];
    // UDP: every datagram as it came.
    std::vector<uint8_t> arena_;
    struct Datagram {
        uint8_t dir;
        int32_t frame;
        size_t at;
        int n;
    };
    std::vector<Datagram> datagrams_;
    std::vector<StreamPiece> pieces_;
};
