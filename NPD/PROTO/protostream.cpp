// Stream reassembly of TCP segments by sequence number (RFC 9293, section
// 3.4) and the order of a conversation's two directions.
#include "NPD/PROTO/protostream.h"

#include <algorithm>
#include <iterator>

int64_t StreamSide::Unwrap(uint32_t seq)
{
    if (!seen_) {
        seen_ = true;
        last_ = seq;
        return last_;
    }
    // The nearer of the two ways round: a step of less than 2^31 either way.
    const int64_t u = last_ + int32_t(seq - uint32_t(last_));
    last_ = std::max(last_, u);
    return u;
}

size_t StreamSide::Add(uint32_t seq, const uint8_t* data, int n, uint8_t flags, int32_t frame,
                       size_t room)
{
    int64_t s = Unwrap(seq);
    if (flags & STREAM_SYN) {
        if (!syn_) {
            syn_ = true;
            start_ = s + 1;
        }
        s++;  // data sent with a SYN follows it
    }
    if (n < 0 || !data) n = 0;
    if (flags & STREAM_FIN) {
        if (!fin_) {
            fin_ = true;
            end_ = s + n;
            finFrame_ = frame;
        }
    }
    if (cut_ || n == 0) return 0;
    int64_t a = s;
    int64_t b = s + n;
    if (syn_) a = std::max(a, start_);
    if (fin_) b = std::min(b, end_);
    // Only the holes between bytes already kept are filled: the first copy wins.
    auto it = chunks_.upper_bound(a);
    if (it != chunks_.begin()) {
        const auto prev = std::prev(it);
        a = std::max(a, prev->first + prev->second.n);
    }
    size_t stored = 0;
    while (a < b) {
        it = chunks_.lower_bound(a);
        const int64_t hole = it == chunks_.end() ? b : std::min(b, it->first);
        if (hole > a) {
            int64_t len = hole - a;
            if (size_t(len) > room - stored) {
                len = int64_t(room - stored);
                cut_ = true;
            }
            if (len > 0) {
                const uint8_t* from = data + (a - s);
                const size_t at = arena_.size();
                arena_.insert(arena_.end(), from, from + len);
                chunks_.emplace(a, Chunk{len, at, frame});
                stored += size_t(len);
            }
            if (cut_) break;
        }
        if (it == chunks_.end()) break;
        a = std::max(hole, it->first + it->second.n);
    }
    return stored;
}

int64_t StreamSide::Start() const
{
    if (syn_) return start_;
    return chunks_.empty() ? 0 : chunks_.begin()->first;
}

void StreamSide::Rewind()
{
    next_ = chunks_.begin();
    pos_ = Start();
    ready_ = -1;
}

StreamPiece StreamSide::Next()
{
    StreamPiece p;
    // Bytes kept before a SYN seen later lie before the stream's start.
    while (next_ != chunks_.end() && next_->first + next_->second.n <= pos_) ++next_;
    if (next_ == chunks_.end()) {
        // Bytes lost before the FIN are known to be missing; after the last
        // byte of a stream without FIN nothing is known.
        if (fin_ && !cut_ && pos_ < end_) {
            p.kind = StreamKind::Gap;
            p.n = end_ - pos_;
            p.ready = ready_ = std::max(ready_, finFrame_);
            pos_ = end_;
        }
        return p;
    }
    const Chunk& c = next_->second;
    if (next_->first > pos_) {
        // The bytes after a hole are readable once given up on, which is
        // when they came: the hole's order is theirs.
        p.kind = StreamKind::Gap;
        p.n = next_->first - pos_;
        p.ready = ready_ = c.frame;
        pos_ = next_->first;
        return p;
    }
    const int64_t skip = pos_ - next_->first;
    p.kind = StreamKind::Bytes;
    p.frame = c.frame;
    p.data = arena_.data() + c.at + size_t(skip);
    p.n = c.n - skip;
    p.ready = ready_ = std::max(ready_, c.frame);
    pos_ = next_->first + c.n;
    ++next_;
    return p;
}

void Stream::AddSegment(int dir, int32_t frame, uint32_t seq, uint8_t flags, const uint8_t* data,
                        int n)
{
    if (done_ || cut_ || dir < 0 || dir > 1) return;
    StreamSide& side = side_[dir];
    kept_ += side.Add(seq, data, n, flags, frame, max_ - kept_);
    cut_ = side.cut();
}

void Stream::AddDatagram(int dir, int32_t frame, const uint8_t* data, int n)
{
    if (done_ || cut_ || dir < 0 || dir > 1 || n <= 0 || !data) return;
    if (size_t(n) > max_ - kept_) {
        n = int(max_ - kept_);
        cut_ = true;
    }
    if (n == 0) return;
    datagrams_.push_back(Datagram{uint8_t(dir), frame, arena_.size(), n});
    arena_.insert(arena_.end(), data, data + n);
    kept_ += size_t(n);
}

const std::vector<StreamPiece>& Stream::Pieces()
{
    if (done_) return pieces_;
    done_ = true;
    if (!tcp_) {
        for (const Datagram& d : datagrams_) {
            StreamPiece p;
            p.kind = StreamKind::Bytes;
            p.dir = d.dir;
            p.frame = p.ready = d.frame;
            p.data = arena_.data() + d.at;
            p.n = d.n;
            pieces_.push_back(p);
        }
        return pieces_;
    }
    // Each direction stays in its own order; of the two next pieces the one
    // readable first goes first.
    StreamPiece head[2];
    for (int d = 0; d < 2; d++) {
        side_[d].Rewind();
        head[d] = side_[d].Next();
    }
    for (;;) {
        const bool more0 = head[0].kind != StreamKind::End;
        const bool more1 = head[1].kind != StreamKind::End;
        if (!more0 && !more1) break;
        const int d = !more1 || (more0 && head[0].ready <= head[1].ready) ? 0 : 1;
        head[d].dir = uint8_t(d);
        pieces_.push_back(head[d]);
        head[d] = side_[d].Next();
    }
    return pieces_;
}
