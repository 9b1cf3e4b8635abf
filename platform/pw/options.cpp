// Window kit options from the command line: the backend, the key script and
// the snapshot file. They outlive pw_quit.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pw/pw_internal.h"

namespace {

PwOptions g_opts;

}  // namespace

const PwOptions& PwOpts()
{
    return g_opts;
}

// Compacts argv in place: kit options and their values are dropped, the rest slide down in order.
// A bad option does not stop the loop, so later ones are still read and reported.
int pw_options(int argc, char** argv)
{
    if (argc < 0 || !argv) return -1;
    // Each call states the whole set of kit options.
    g_opts.headless = false;
    // This also undoes an earlier pw_noscreen, which therefore has to be called after pw_options.
    g_opts.unattended = false;
    g_opts.error = false;
    g_opts.hasKeys = false;
    g_opts.keys.clear();
    g_opts.snap.clear();
    g_opts.rows = PW_ROWS;
    g_opts.cols = PW_COLS;
    PwScriptClear();
    // out never passes i, so no unread argument is overwritten.
    int out = 0;
    int result = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (a && std::strcmp(a, "--pw-headless") == 0) {
            g_opts.headless = true;
        } else if (a && std::strcmp(a, "--pw-size") == 0) {
            int cols = 0, rows = 0;
            char extra = 0;
            const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
            // The value is consumed even when it turns out bad, so it is not left among the
            // caller's arguments.
            if (v) ++i;
            // The trailing %c catches leftovers: "100x30" converts 2 items, "100x30a" 3 and "100"
            // only 1. Columns come first.
            if (!v || std::sscanf(v, "%dx%d%c", &cols, &rows, &extra) != 2 || cols < kPwMinCols ||
                rows < kPwMinRows || cols > kPwMaxCols || rows > kPwMaxRows) {
                std::fprintf(stderr, "pw: --pw-size needs COLSxROWS from %dx%d to %dx%d%s%s\n",
                             kPwMinCols, kPwMinRows, kPwMaxCols, kPwMaxRows, v ? ", not " : "",
                             v ? v : "");
                g_opts.error = true;
                result = -1;
                continue;
            }
            g_opts.cols = cols;
            g_opts.rows = rows;
        } else if (a && (std::strcmp(a, "--pw-keys") == 0 || std::strcmp(a, "--pw-snap") == 0)) {
            // Index 5 is the first letter after "--pw-": k for keys, s for snap.
            bool keys = a[5] == 'k';
            if (i + 1 >= argc || !argv[i + 1]) {
                std::fprintf(stderr, "pw: %s needs a file name\n", a);
                g_opts.error = true;
                result = -1;
                continue;
            }
            const char* file = argv[++i];
            if (!keys) {
                g_opts.snap = file;
                continue;
            }
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "pw: can't read key script %s\n", file);
                g_opts.error = true;
                result = -1;
                continue;
            }
            std::ostringstream text;
            text << in.rdbuf();
            std::string err;
            // A later --pw-keys replaces the script queued by an earlier one instead of adding to
            // it.
            PwScriptClear();
            if (PwScriptAppend(text.str().c_str(), file, &err) != 0) {
                std::fprintf(stderr, "pw: %s\n", err.c_str());
                g_opts.error = true;
                result = -1;
                // Nothing of a script that failed to parse may stay queued.
                PwScriptClear();
                continue;
            }
            g_opts.keys = text.str();
            g_opts.keysName = file;
            g_opts.hasKeys = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    // When nothing was removed this writes argv[argc], so the array needs argc + 1 slots, as
    // main's has.
    argv[out] = nullptr;
    return result < 0 ? -1 : out;
}

void pw_noscreen(void)
{
    g_opts.headless = true;
    g_opts.unattended = true;
}

int pw_unattended(void)
{
    return g_opts.unattended ? 1 : 0;
}
