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

int pw_options(int argc, char** argv)
{
    if (argc < 0 || !argv) return -1;
    // Each call states the whole set of kit options.
    g_opts.headless = false;
    g_opts.error = false;
    g_opts.hasKeys = false;
    g_opts.keys.clear();
    g_opts.snap.clear();
    PwScriptClear();
    int out = 0;
    int result = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (a && std::strcmp(a, "--pw-headless") == 0) {
            g_opts.headless = true;
        } else if (a && (std::strcmp(a, "--pw-keys") == 0 || std::strcmp(a, "--pw-snap") == 0)) {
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
            PwScriptClear();
            if (PwScriptAppend(text.str().c_str(), file, &err) != 0) {
                std::fprintf(stderr, "pw: %s\n", err.c_str());
                g_opts.error = true;
                result = -1;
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
    argv[out] = nullptr;
    return result < 0 ? -1 : out;
}
