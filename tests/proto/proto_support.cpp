// Test support of the protocol layer: pcap frames, tshark's fields, decoder text.
#include "tests/proto/proto_support.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Turns fixture files and raw frames into strings that the protocol tests can compare. Captured
// frames and tshark's rows are read separately and paired by position; a frame then goes through
// ProtoWalk to its application row, whose decode or summary callback writes the text. The Expect
// and ForEach helpers build on those two texts, and they cut a frame by passing a smaller caplen
// over the same bytes. Fixture paths start at KESTROVA_SOURCE_DIR, or at the working directory
// when it is unset.
std::string ProtoFixture(const std::string& name)
{
    const char* root = std::getenv("KESTROVA_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/proto/fixtures/" + name;
}

std::vector<TestFrame> ReadFrames(const std::string& path)
{
    std::vector<TestFrame> frames;
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), err);
    if (!p) {
        ADD_FAILURE() << path << ": " << err;
        return frames;
    }
    pcap_pkthdr* h = nullptr;
    const u_char* bytes = nullptr;
    // libpcap owns the bytes and may reuse them at the next call, so each frame is copied. The
    // copy spans caplen, while len keeps the wire length; ExpectMarks compares the two to tell a
    // cut frame.
    while (pcap_next_ex(p, &h, &bytes) == 1)
        frames.push_back(TestFrame{std::vector<uint8_t>(bytes, bytes + h->caplen), h->len});
    pcap_close(p);
    return frames;
}

namespace {

std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, sep)) out.push_back(cell);
    // getline yields no cell after a final separator, so the empty one is added here: "a,b," gives
    // "a", "b" and "". An empty line gives no cells at all.
    if (!line.empty() && line.back() == sep) out.push_back("");
    return out;
}

}  // namespace

std::vector<TsharkFields> ReadTshark(const std::string& path)
{
    std::vector<TsharkFields> rows;
    std::ifstream in(path);
    if (!in) ADD_FAILURE() << "cannot read " << path;
    std::string line;
    std::vector<std::string> head;
    // The first line names the columns; cells of later lines are matched to it by index, and cells
    // beyond the header are dropped.
    if (std::getline(in, line)) head = Split(line, '\t');
    while (std::getline(in, line)) {
        TsharkFields f;
        const auto cells = Split(line, '\t');
        for (size_t i = 0; i < cells.size() && i < head.size(); i++)
            if (!cells[i].empty()) f[head[i]] = cells[i];
        rows.push_back(f);
    }
    return rows;
}

std::vector<std::string> TsharkAll(const TsharkFields& f, const std::string& key)
{
    const auto it = f.find(key);
    // A value that itself holds a comma comes apart here, so such fields, like time stamps, have
    // to be read whole through TsharkField or the map.
    return it == f.end() ? std::vector<std::string>{} : Split(it->second, ',');
}

std::string TsharkField(const TsharkFields& f, const std::string& key)
{
    const auto it = f.find(key);
    return it == f.end() ? "" : it->second;
}

std::vector<GoldenFrame> ReadGolden(const std::string& name)
{
    const auto frames = ReadFrames(ProtoFixture(name + ".pcap"));
    const auto rows = ReadTshark(ProtoFixture(name + ".tshark.tsv"));
    // An ASSERT cannot be used in a function that returns a value, so the test carries on and the
    // loop below stops at the shorter list.
    EXPECT_EQ(frames.size(), rows.size()) << name;
    std::vector<GoldenFrame> out;
    for (size_t k = 0; k < frames.size() && k < rows.size(); k++)
        out.push_back(GoldenFrame{int(k + 1), frames[k], rows[k]});
    return out;
}

void ForEachGolden(const std::string& name,
                   const std::function<void(const GoldenFrame& g, const std::string& text)>& check)
{
    const auto golden = ReadGolden(name);
    ASSERT_FALSE(golden.empty()) << name;
    for (const GoldenFrame& g : golden) {
        const std::string text = DecodeMessage(g.frame.data.data(), int(g.frame.data.size()));
        // The trace lasts for one iteration. A failed ASSERT inside check leaves only check, so
        // the following frames are still visited.
        SCOPED_TRACE(name + " frame " + std::to_string(g.number) + ":\n" + text);
        check(g, text);
    }
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    // A last line without '\n' still counts, but a final '\n' adds no empty line: "a\n\nb" gives
    // "a", "" and "b", while "a\n" gives just "a".
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

void ExpectInOrder(const std::string& text, const std::vector<std::string>& wanted,
                   const std::string& what)
{
    size_t at = 0;
    for (const std::string& w : wanted) {
        const size_t found = text.find(w, at);
        EXPECT_NE(found, std::string::npos) << what << ": '" << w << "' in\n" << text;
        // Moving past the match's start makes two equal wanted strings need two occurrences. A
        // missing string leaves the position alone, so the ones after it are still checked.
        if (found != std::string::npos) at = found + 1;
    }
}

void ExpectLabelled(const std::string& text, const TsharkFields& row,
                    std::span<const TsharkLabel> table)
{
    for (const TsharkLabel& l : table) {
        std::vector<std::string> wanted;
        for (const std::string& v : TsharkAll(row, l.field)) wanted.push_back(l.label + v);
        ExpectInOrder(text, wanted, l.field);
    }
}

void ExpectMarks(const std::string& text, const GoldenFrame& g)
{
    EXPECT_EQ(Has(text, PROTO_ENDMARK), g.frame.data.size() < g.frame.length);
    if (Has(TsharkField(g.fields, "_ws.col.Info"), "[Malformed Packet]")) {
        EXPECT_TRUE(Has(text, PROTO_BADMARK));
    }
}

void ExpectFramesShow(const std::string& name, std::span<const FrameShows> cases)
{
    const auto frames = ReadFrames(ProtoFixture(name + ".pcap"));
    for (const FrameShows& c : cases) {
        // Checked before the subtraction below, since frame 0 would wrap around as an unsigned
        // index.
        ASSERT_TRUE(c.frame >= 1 && c.frame <= frames.size()) << name << " frame " << c.frame;
        const TestFrame& f = frames[c.frame - 1];
        const std::string text = DecodeMessage(f.data.data(), int(f.data.size()));
        EXPECT_TRUE(Has(text, c.shows)) << name << " frame " << c.frame << ":\n" << text;
    }
}

void TextSink::open(ProtoPart, const char* title, int)
{
    // A part moves to done_ only when the next one opens. Until then its heading stays apart from
    // its body, so label() can still extend the heading after text has been put.
    if (!head_.empty() || !body_.empty()) done_ += head_ + "\n" + body_ + "\n";
    head_ = std::string("[") + (title ? title : "") + "]";
    body_.clear();
}

void TextSink::put(const char* text)
{
    body_ += text;
}

void TextSink::label(int n)
{
    head_ += " (" + std::to_string(n) + ")";
}

std::string TextSink::text() const
{
    // The part still open is added without closing it, so text() changes nothing and can be called
    // at any point.
    return done_ + (head_.empty() && body_.empty() ? "" : head_ + "\n" + body_ + "\n");
}

std::string DecodeMessage(const uint8_t* data, int caplen)
{
    const DpuFrame f(data, caplen);
    const ProtoPath p = ProtoWalk(f);
    if (!p.app || !p.app->decode) return "";
    TextSink sink;
    p.app->decode(sink, f.slice(p.payload, p.payloadLength), ProtoAtOf(p));
    return sink.text();
}

std::string SummaryOf(const uint8_t* data, int caplen)
{
    const DpuFrame f(data, caplen);
    const ProtoPath p = ProtoWalk(f);
    if (!p.app || !p.app->summary) return "";
    char line[512];
    ProtoLine l(line, sizeof line);
    p.app->summary(l, f.slice(p.payload, p.payloadLength), ProtoAtOf(p));
    return line;
}

void ExpectCutsEnd(const uint8_t* data, int caplen)
{
    const ProtoPath p = ProtoWalk(DpuFrame(data, caplen));
    ASSERT_GE(p.payload, 0);
    const std::string whole = DecodeMessage(data, caplen);
    const std::string summary = SummaryOf(data, caplen);
    const std::string mark = PROTO_ENDMARK;
    // The first cut keeps no byte of the message and the last lacks one byte: with the payload at
    // 42 and caplen 90, n runs from 42 to 89.
    for (int n = p.payload; n < caplen; n++) {
        std::string text = DecodeMessage(data, n);
        SCOPED_TRACE("cut at " + std::to_string(n) + ":\n" + text);
        ASSERT_FALSE(text.empty());
        // A decode that stopped at a bad value before the cut is the same.
        if (text == whole && whole.find(PROTO_BADMARK) != std::string::npos) continue;
        // TextSink ends each part with a newline of its own, which would otherwise hide the mark
        // from the comparison at the end of the text.
        if (text.back() == '\n') text.pop_back();
        ASSERT_GE(text.size(), mark.size());
        EXPECT_EQ(text.substr(text.size() - mark.size()), mark);
        // With the final mark removed, what remains must hold no second mark and must be a prefix
        // of the whole decode.
        text.resize(text.size() - mark.size());
        EXPECT_EQ(text.find(mark), std::string::npos);
        EXPECT_EQ(whole.substr(0, text.size()), text);
        const std::string s = SummaryOf(data, n);
        // A cut behind the last byte the summary needs leaves it unchanged, so the mark is
        // required only when the two differ.
        if (s != summary) {
            EXPECT_NE(s.find(mark), std::string::npos) << s;
        }
    }
}

void ForEachCut(const TestFrame& f,
                const std::function<void(int payload, int cut, const std::string& text)>& check)
{
    const int size = int(f.data.size());
    const ProtoPath p = ProtoWalk(DpuFrame(f.data.data(), size));
    ASSERT_GE(p.payload, 0);
    // Unlike ExpectCutsEnd, this starts with one message byte present and passes empty text on to
    // check, because a row found by its content may not be recognised in a short cut.
    for (int cut = p.payload + 1; cut < size; cut++) {
        const std::string text = DecodeMessage(f.data.data(), cut);
        SCOPED_TRACE("cut at " + std::to_string(cut) + ":\n" + text);
        check(p.payload, cut, text);
    }
}
