// Message boxes: "Warning" and "Error", each waits for one key.
#include <cstdarg>
#include <cstdio>

#include "platform/pw/textbox.h"

using namespace pw_dialog;

namespace {

void MessageBox(const char* title, int colour, const char* fmt, va_list ap)
{
    // Nobody would ever press the key; what the box says went to the log.
    if (PwOpts().unattended) return;
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    const BoxText text{title, buf};
    PW_WIN w = TextBox(text, colour);
    pw_keyinfo(w, "Any key=Continue", "");
    PwWaitKey();
    pw_close(w);
}

}  // namespace

void pw_warning(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    MessageBox("Warning", 6, fmt, ap);
    va_end(ap);
}

void pw_error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    MessageBox("Error", 3, fmt, ap);
    va_end(ap);
}
