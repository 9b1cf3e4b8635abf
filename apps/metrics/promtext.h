// Prometheus text exposition format (version 0.0.4) written into a fixed
// buffer: metric families with their HELP and TYPE lines, and samples.
#pragma once

#include <cstddef>
#include <cstdint>

// The Content-Type of such a page.
constexpr const char* PROM_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// A label of a sample: its name (a valid label name, given by the program)
// and its value (any bytes; escaped as the format wants, cut at
// PROM_LABEL_MAX bytes).
struct PromLabel {
    const char* name;
    const char* value;
};
constexpr size_t PROM_LABEL_MAX = 200;

class PromText {
public:
    PromText(char* buf, size_t room) : buf_(buf), room_(room) {}
    // "# HELP name help" and "# TYPE name type" (counter, gauge).
    void Family(const char* name, const char* type, const char* help);
    // "name{a="x",b="y"} value". A counter's name ends in _total.
    void Sample(const char* name, const PromLabel* labels, int count, uint64_t value);
    // Bytes written; a line that did not fit is left out whole.
    size_t Length() const { return len_; }
    // Lines left out for want of room.
    int Dropped() const { return dropped_; }

private:
    void Put(const char* s, size_t n);
    void Escaped(const char* s, bool label);
    void Line(size_t start);  // ends a line, or takes it back when it overflowed

    char* buf_;
    size_t room_;
    size_t len_ = 0;
    bool over_ = false;
    int dropped_ = 0;
};
