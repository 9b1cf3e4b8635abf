// Stand-in for the window kit until its library links: windows that draw nothing.
#include "platform/pw/pw.h"

struct PwWindow {};
namespace {
PwWindow the_window;
}
PW_WIN pw_open(int, int, int, int, const char*, unsigned, int) { return &the_window; }
void pw_close(PW_WIN) {}
int pw_printf(PW_WIN, const char*, ...) { return 0; }
