// Traffic export: one line per row, through one buffered stream.
#include "apps/traffic/trexport.h"

#include <cerrno>
#include <cstdio>

#include "platform/dos/files.h"

namespace {

// Cell text as written: a tab or line end inside it would split the row.
void PutCell(FILE* f, const char* text)
{
    for (const char* p = text; *p; ++p) std::fputc(*p == '\t' || *p == '\n' ? ' ' : *p, f);
}

}  // namespace

int TrExport(const char* path, TrViewId v, int rowCount, int* rows)
{
    *rows = 0;
    FILE* f = DosFopenWrite(path, false, DOS_PRIVATE);
    if (f == nullptr) return errno;
    const TrColumn* cols = nullptr;
    const int n = TrViewColumns(v, &cols);
    for (int c = 0; c < n; ++c) {
        if (c > 0) std::fputc('\t', f);
        PutCell(f, cols[c].title);
    }
    std::fputc('\n', f);
    TrCells cells;
    for (int r = 0; r < rowCount; ++r) {
        TrViewRow(r, &cells);
        for (int c = 0; c < n; ++c) {
            if (c > 0) std::fputc('\t', f);
            PutCell(f, cells.c[c]);
        }
        std::fputc('\n', f);
    }
    const bool bad = std::ferror(f) != 0;
    const int err = bad ? (errno != 0 ? errno : EIO) : 0;
    if (std::fclose(f) != 0 && err == 0) return errno != 0 ? errno : EIO;
    if (err != 0) return err;
    *rows = rowCount;
    return 0;
}
