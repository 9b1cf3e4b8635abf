// Test support of the protocol layer: frames of a pcap file, tshark's fields
// of the same frames, and a decoder's output as text.
#pragma once

#include <cstdint>
#include <map>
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
