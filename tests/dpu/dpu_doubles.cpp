// Records warnings and error lines instead of showing them.
#include "tests/dpu/dpu_doubles.h"

#include <cstdarg>
#include <cstdio>

#include "log/err.h"
#include "platform/pw/pw.h"

namespace {

// Formats printf-style arguments for both recording functions, which append the text to their own
// list. The accessors hand out that list by reference, so a test reads or clears the same entries;
// nothing here empties it between tests.
std::string Format(const char* fmt, va_list ap)
{
    // Longer text is cut to 1023 characters.
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

}  // namespace

std::vector<std::string>& DpuTestWarnings()
{
    static std::vector<std::string> warnings;
    return warnings;
}

std::vector<std::string>& DpuTestErrors()
{
    static std::vector<std::string> errors;
    return errors;
}

void pw_warning(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    DpuTestWarnings().push_back(Format(fmt, ap));
    va_end(ap);
}

void ErrError(int16_t module, int16_t cls, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    DpuTestErrors().push_back(std::to_string(module) + ": " + std::to_string(cls) + ": " +
                              Format(fmt, ap));
    va_end(ap);
}
