// The "Please wait" box, for work that waits for no key. Calls nest.
#include "platform/pw/textbox.h"

using namespace pw_dialog;

namespace {

int g_waitDepth = 0;
PW_WIN g_waitBox = nullptr;

}  // namespace

void pw_waiton(void)
{
    if (g_waitDepth++ == 0) {
        static const BoxText kWait{"", "Please wait ..."};
        g_waitBox = TextBox(kWait, 2);
        // The box is meant for work that waits for no key: show it now.
        PwPresentNow();
    }
}

void pw_waitoff(void)
{
    if (g_waitDepth == 0) return;
    if (--g_waitDepth == 0) {
        pw_close(g_waitBox);
        g_waitBox = nullptr;
    }
}

void PwWaitBoxEnd()
{
    g_waitDepth = 0;
    g_waitBox = nullptr;
}
