// Test support of the protocol layer: frames of a pcap file, tshark's fields
// of the same frames, and a decoder's output as text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "NPD/PROTO/proto.h"

// One captured frame: its bytes and its length on the wire.
struct TestFrame {
    std::vector<uint8_t> data;
    uint32_t length = 0;
};

// A fixture under tests/proto/fixtures by its file name.
std::string ProtoFixture(const std::string& name);
// Every frame of a pcap or pcapng file; a test fails when it cannot be read.
std::vector<TestFrame> ReadFrames(const std::string& path);

// tshark's fields of each frame (`-T fields -E header=y -E separator=/t
// -E occurrence=a -E aggregator=,`), by field name; empty fields left out.
using TsharkFields = std::map<std::string, std::string>;
std::vector<TsharkFields> ReadTshark(const std::string& path);
// A field's occurrences, split at the aggregator ",".
std::vector<std::string> TsharkAll(const TsharkFields& f, const std::string& key);

// The value of a field, "" when tshark gives none.
std::string TsharkField(const TsharkFields& f, const std::string& key);

// One frame of a golden fixture and tshark's fields of it.
struct GoldenFrame {
    int number = 0;  // in the fixture, from 1
    TestFrame frame;
    TsharkFields fields;
};
// The frames of fixtures/<name>.pcap, each with its row of
// fixtures/<name>.tshark.tsv; a test fails when their counts differ.
std::vector<GoldenFrame> ReadGolden(const std::string& name);

// Calls check with each frame of a golden fixture and its decoded message,
// under a trace naming the frame; a test fails when the fixture is empty.
void ForEachGolden(const std::string& name,
                   const std::function<void(const GoldenFrame& g, const std::string& text)>& check);

// True when part is in text.
bool Has(const std::string& text, const std::string& part);
// The lines of a text, each without its '\n'.
std::vector<std::string> LinesOf(const std::string& text);

// A tshark field and the text the decoder writes before its value.
struct TsharkLabel {
    const char* field;
    const char* label;
};
// Each of wanted is in text, each after the one before.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& wanted,
                   const std::string& what);
// Every occurrence tshark gives of each field of the table is in text after
// its label, a field's occurrences in their order.
void ExpectLabelled(const std::string& text, const TsharkFields& row,
                    std::span<const TsharkLabel> table);

// A golden frame's marks: text holds PROTO_ENDMARK exactly when the capture
// cut the frame, and PROTO_BADMARK where tshark calls the frame malformed.
void ExpectMarks(const std::string& text, const GoldenFrame& g);

// A text the decode of one frame of a fixture holds.
struct FrameShows {
    size_t frame;  // in the fixture, from 1
    const char* shows;
};
// Each case's frame of fixtures/<name>.pcap, decoded, holds its text.
void ExpectFramesShow(const std::string& name, std::span<const FrameShows> cases);

// A sink that keeps what a decoder writes: each part opens with a line
// "[title] (label)", then the text as written.
class TextSink : public ProtoSink {
public:
    void open(ProtoPart part, const char* title, int rows) override;
    void put(const char* text) override;
    void label(int n) override;
    std::string text() const;

private:
    std::string head_;
    std::string body_;
    std::string done_;
};

// The message of a frame as the walk finds it, decoded by its row; "" when
// the walk finds no application row.
std::string DecodeMessage(const uint8_t* data, int caplen);
// The summary line of the same.
std::string SummaryOf(const uint8_t* data, int caplen);

// The frame cut at every length from its message's start to caplen: each
// cut's text ends in PROTO_ENDMARK, its only one, after a prefix of the
// text of the frame as held (a cut shows nothing the bytes do not give),
// and its summary is the held frame's or shows the mark. A frame whose
// decode stops at a bad value before the cut shows the same text instead.
void ExpectCutsEnd(const uint8_t* data, int caplen);

// Calls check with the text of the frame cut at every length from one byte
// past its message's start to one short of caplen, under a trace naming the
// cut; a test fails when the walk finds no message.
void ForEachCut(const TestFrame& f,
                const std::function<void(int payload, int cut, const std::string& text)>& check);
