// The protocol layer's text output: the sink a decoder writes into, the
// checked field writer that stops at the frame's end, the one-line text
// builder of summaries, value-to-name tables and the address forms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NPD/DPU/dpuframe.h"

// What a short frame shows: every field whose bytes were captured, then, in
// place of the first field that was not, PROTO_ENDMARK; nothing after it, and no
// segment window below a cut header. A data part that the header promises
// but the frame does not hold is shown as far as it goes, with PROTO_ENDMARK in
// the data window's bottom line. A value the header gives that cannot be
// right (IHL below 5, a total or IPX length below its header, a TCP data
// offset below 20, a UDP length below 8) is shown followed by PROTO_BADMARK; the
// data window then shrinks or stays empty.
constexpr const char* PROTO_ENDMARK = "<end>";

constexpr const char* PROTO_BADMARK = "!";

// Where a decoder writes: the detail windows on the screen, or a text (tests
// and the fuzz target). A view has a header part and may have a segment part
// below it; each has a title, a number of rows and a size label. A message
// part holds the decoded application message (DNS, DHCP, HTTP, ...), one
// field a line; the viewer shows it in place of the data window's dump.
enum class ProtoPart { Header, Segment, Message };
class ProtoSink {
public:
    virtual ~ProtoSink() = default;
    // Starts the part; the text that follows goes into it.
    virtual void open(ProtoPart part, const char* title, int rows) = 0;
    virtual void put(const char* text) = 0;
    // The size label "(n)" of the part last opened.
    virtual void label(int n) = 0;
};

// Writes a decoded header into a sink. Labels and values are written until
// the first field that is not in the frame: there PROTO_ENDMARK is written once
// and everything after it is dropped, so a cut frame shows exactly the fields
// it holds.
class ProtoOut {
public:
    ProtoOut(ProtoSink& sink, const DpuFrame& f) : s_(sink), f_(f) {}

    const DpuFrame& frame() const { return f_; }
    ProtoSink& sink() const { return s_; }
    bool ended() const { return ended_; }

    // True when bytes off .. off + n - 1 are there; otherwise ends the output.
    bool need(int off, int n);
    void text(const char* s);
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // A value formatted by fmt, written when bytes off .. off + n - 1 are
    // there; otherwise ends the output as need does.
    void at(int off, int n, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    // Two lower-case hex digits per byte, no separators.
    void hex(int off, int n);
    // The bits of value from the highest of nbits down, as 0 and 1.
    void bits(unsigned value, int nbits);
    // A definition file field at off (its key length from the definition file).
    void field(const char* name, int off, int mode);
    // The IPv6 address at off in its compressed text form (RFC 5952).
    void ip6(int off);
    // Marks the value just written as impossible when bad.
    void check(bool bad);

private:
    ProtoSink& s_;
    DpuFrame f_;
    bool ended_ = false;
};

// The writer of an application message, a field a line. A field that is
// not in the bytes held ends the output with PROTO_ENDMARK when the frame
// was cut (cut); when the frame holds the whole message, the length that
// pointed there is wrong: the message is marked malformed with
// PROTO_BADMARK, once, and nothing more is written (stop).
struct ProtoMessageOut {
    ProtoOut o;
    const DpuFrame& m;
    bool cut;
    bool stop = false;

    bool live() const { return !stop && !o.ended(); }
    // Starts a line; nothing once the output has ended or stopped.
    void line(const char* label);
    // True when off .. off + n - 1 are there; otherwise ends the output.
    bool has(int off, int n);
};

// Value-to-text tables.
struct ProtoName {
    unsigned value;
    const char* text;
};
template <size_t N>
constexpr const char* ProtoNameOf(const ProtoName (&table)[N], unsigned value, const char* other)
{
    for (const ProtoName& n : table)
        if (n.value == value) return n.text;
    return other;
}

// Text written into a caller's buffer, cut at its end: a summary line.
class ProtoLine {
public:
    ProtoLine(char* buf, int size) : buf_(buf), size_(size) { buf_[0] = 0; }
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int length() const { return pos_; }

private:
    char* buf_;
    int size_;
    int pos_ = 0;
};

// Formats one field of the definition file at bytes of a frame that holds
// avail bytes from there (see FvPrintField for the modes) into out: a value
// that is not all there is PROTO_ENDMARK padded to the column (mode 1) or
// PROTO_ENDMARK alone (mode 2). Returns false then.
bool ProtoFormatField(char* out, size_t size, const char* fieldName, const uint8_t* bytes,
                      int avail, int16_t mode);
// An IPv6 address in its compressed text form (RFC 5952).
void ProtoFormatIp6(char out[48], const uint8_t address[16]);
