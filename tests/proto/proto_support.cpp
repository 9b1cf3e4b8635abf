// Test support of the protocol layer: pcap frames, tshark's fields, decoder text.
#include "tests/proto/proto_support.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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
    return it == f.end() ? std::vector<std::string>{} : Split(it->second, ',');
}

void TextSink::open(ProtoPart, const char* title, int)
{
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
    for (int n = p.payload; n < caplen; n++) {
        std::string text = DecodeMessage(data, n);
        SCOPED_TRACE("cut at " + std::to_string(n) + ":\n" + text);
        ASSERT_FALSE(text.empty());
        // A decode that stopped at a bad value before the cut is the same.
        if (text == whole && whole.find(PROTO_BADMARK) != std::string::npos) continue;
        if (text.back() == '\n') text.pop_back();
        ASSERT_GE(text.size(), mark.size());
        EXPECT_EQ(text.substr(text.size() - mark.size()), mark);
        text.resize(text.size() - mark.size());
        EXPECT_EQ(text.find(mark), std::string::npos);
        EXPECT_EQ(whole.substr(0, text.size()), text);
        const std::string s = SummaryOf(data, n);
        if (s != summary) {
            EXPECT_NE(s.find(mark), std::string::npos) << s;
        }
    }
}
