// The detail view written as text: the sink of the golden tests and the fuzz
// target, with the data part as the data window would show it, every line.
#include <algorithm>
#include <cstdio>
#include <string>

#include "apps/fileview/fvint.h"

namespace {

class TextSink : public ProtoSink {
public:
    void open(ProtoPart, const char* title, int) override
    {
        flush();
        title_ = title;
        label_.clear();
    }
    void put(const char* text) override { body_ += text; }
    void label(int n) override { label_ = " (" + std::to_string(n) + ")"; }
    // The part last opened, ended.
    void flush()
    {
        if (!title_.empty()) out_ += "[" + title_ + "]" + label_ + "\n" + body_ + "\n";
        title_.clear();
        body_.clear();
    }
    std::string& text() { return out_; }

private:
    std::string out_, title_, label_, body_;
};

}  // namespace

std::string FvDecodeTextAs(const ProtoNet& proto, const uint8_t* data, int caplen, uint16_t length)
{
    TextSink sink;
    const ProtoDetail d = FvDecodeFrame(sink, proto, data, caplen, length);
    sink.flush();
    std::string& out = sink.text();
    if (!d.dataPart) return out;
    const DpuFrame frame(data, caplen);
    const DpuFrame p = frame.from(DpuLinkOf(frame).net);
    const int end = std::min(d.dataEnd, p.size());
    const int n = std::max(0, end - d.dataStart);
    out += "[Data] (" + std::to_string(n) + ")\n";
    for (int at = d.dataStart; at < end; at += 16) {
        char line[FV_HEXLINE];
        FvFormatHexLine(line, p.bytes(at, 1), std::min(16, end - at));
        // The dot of the character column in UTF-8, as the screen shows it.
        for (const char* c = line; *c; c++)
            if (*c == char(0xF9))
                out += "\u00b7";
            else
                out += *c;
        out += "\n";
    }
    if (d.dataEnd > p.size() && d.dataEnd > d.dataStart) out += std::string(PROTO_ENDMARK) + "\n";
    return out;
}

std::string FvDecodeText(const uint8_t* data, int caplen, uint16_t length)
{
    return FvDecodeTextAs(ProtoNetOf(DpuFrame(data, caplen)), data, caplen, length);
}
