// Bar graph of the load history.
#include "apps/traffic/trgraph.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Turns the load ring into text bars and large values into short labels, keeping no state of its
// own. TrGraph blanks the lines, finds the peak of the seconds shown, then scales each column to
// it.
uint64_t TrGraph(const uint64_t* history, int size, int count, int next, int width, int rows,
                 bool ascii, char* lines, int stride)
{
    for (int r = 0; r < rows; ++r) {
        char* line = lines + static_cast<ptrdiff_t>(r) * stride;
        std::memset(line, ' ', static_cast<size_t>(width));
        // The terminator lies past the width characters, so stride must be at least width + 1.
        line[width] = 0;
    }
    const int n = count < width ? count : width;
    uint64_t top = 0;
    for (int i = 0; i < n; ++i) {
        // Wraps negative indexes: next 2, n 5, size 512 start at -3, slot 509.
        const uint64_t v = history[((next - n + i) % size + size) % size];
        if (v > top) top = v;
    }
    // A zero peak would divide by zero below; the lines are already blank.
    if (top == 0 || rows <= 0) return top;
    const char full = ascii ? '#' : static_cast<char>(0xDB);
    const char half = ascii ? '_' : static_cast<char>(0xDC);
    const uint64_t steps = 2u * static_cast<uint64_t>(rows);
    for (int i = 0; i < n; ++i) {
        const uint64_t v = history[((next - n + i) % size + size) % size];
        // Rounded to the nearest step; anything above zero shows at least one.
        uint64_t h = (v * steps + top / 2) / top;
        if (h == 0 && v > 0) h = 1;
        const int col = width - n + i;
        for (int r = 0; r < rows; ++r) {
            // Half steps beneath row r: with 4 rows, h = 3 fills the bottom row and half the next.
            const uint64_t below = 2u * static_cast<uint64_t>(rows - 1 - r);
            char c = ' ';
            if (h >= below + 2)
                c = full;
            else if (h == below + 1)
                c = half;
            lines[static_cast<ptrdiff_t>(r) * stride + col] = c;
        }
    }
    return top;
}

void TrShortNumber(uint64_t v, char* out, int size)
{
    static const char kUnit[] = {'k', 'M', 'G', 'T', 'P'};
    if (v < 1000) {
        std::snprintf(out, static_cast<size_t>(size), "%" PRIu64, v);
        return;
    }
    double x = static_cast<double>(v) / 1000.0;  // v is 1000 or more: k at least
    int u = 0;
    // The bound on u keeps it inside kUnit, so x can stay above 1000 at P.
    while (x >= 1000.0 && u < 4) {
        x /= 1000.0;
        ++u;
    }
    const char* fmt = x < 10.0 ? "%.2f%c" : x < 100.0 ? "%.1f%c" : "%.0f%c";
    std::snprintf(out, static_cast<size_t>(size), fmt, x, kUnit[u]);
}
