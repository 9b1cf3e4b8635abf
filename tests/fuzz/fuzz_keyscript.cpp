// Fuzz target of the key script parser: the input is a key script. It is
// taken or refused as a whole; a refusal names the source and a line of the
// script; a script taken gives keys until its first wait (waits, which take
// real time, are not run, and a script with until: is only parsed: one that
// times out ends the program).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/pw/pw_internal.h"

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;  // the script is a C string
    PwScriptClear();
    std::string err;
    const int r = PwScriptAppend(text.c_str(), "fuzz", &err);
    Check(r == 0 || r == -1);
    if (r < 0) {
        Check(err.rfind("fuzz:", 0) == 0);
        const long line = std::strtol(err.c_str() + 5, nullptr, 10);
        long lines = 1;
        for (char c : text) lines += c == '\n';
        Check(line >= 1 && line <= lines);
        return 0;
    }
    Check(PwScriptActive());
    if (text.find("until:") != std::string::npos) {
        PwScriptClear();
        return 0;
    }
    int sleep = -1, key, keys = 0;
    while ((key = PwScriptNext(&sleep)) > 0) {
        PwScriptConsume();
        Check(++keys <= static_cast<int>(size));  // a key takes a byte of script at least
    }
    Check(key == -1 || (key == 0 && sleep >= 0));
    PwScriptClear();
    return 0;
}
