// Prometheus text exposition format 0.0.4: "# HELP" text escapes backslash
// and line feed; label values escape backslash, double quote and line feed;
// every line ends with a line feed.
#include "apps/metrics/promtext.h"

#include <cstdio>
#include <cstring>

void PromText::Put(const char* s, size_t n)
{
    if (over_ || n > room_ - len_) {
        over_ = true;
        return;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
}

void PromText::Escaped(const char* s, bool label)
{
    // A label value is cut before a character, never inside its UTF-8 bytes.
    size_t n = label ? strnlen(s, PROM_LABEL_MAX + 1) : std::strlen(s);
    if (n > PROM_LABEL_MAX)
        for (n = PROM_LABEL_MAX; n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80;) --n;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '\\')
            Put("\\\\", 2);
        else if (c == '\n')
            Put("\\n", 2);
        else if (c == '"' && label)
            Put("\\\"", 2);
        else
            Put(&c, 1);
    }
}

void PromText::Line(size_t start)
{
    Put("\n", 1);
    if (!over_) return;
    len_ = start;
    over_ = false;
    ++dropped_;
}

void PromText::Family(const char* name, const char* type, const char* help)
{
    const size_t start = len_;
    Put("# HELP ", 7);
    Put(name, std::strlen(name));
    Put(" ", 1);
    Escaped(help, false);
    Put("\n# TYPE ", 8);
    Put(name, std::strlen(name));
    Put(" ", 1);
    Put(type, std::strlen(type));
    Line(start);
}

void PromText::Sample(const char* name, const PromLabel* labels, int count, uint64_t value)
{
    const size_t start = len_;
    Put(name, std::strlen(name));
    for (int i = 0; i < count; ++i) {
        Put(i == 0 ? "{" : ",", 1);
        Put(labels[i].name, std::strlen(labels[i].name));
        Put("=\"", 2);
        Escaped(labels[i].value, true);
        Put("\"", 1);
    }
    if (count > 0) Put("}", 1);
    char v[24];
    const int n = std::snprintf(v, sizeof v, " %llu", static_cast<unsigned long long>(value));
    Put(v, static_cast<size_t>(n));
    Line(start);
}
