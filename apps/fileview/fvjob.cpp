// The viewer's jobs: the dispatcher's job runner with the progress on the
// list's bottom line or in a box.
#include "apps/fileview/fvjob.h"

#include <cstdio>
#include <cstring>

namespace {

char Text[48];
const char* What = "";
PW_WIN List;
void (*WriteBottom)(PW_WIN);
PW_WIN Box;  // the progress while no list is open

void Show(int percent)
{
    std::snprintf(Text, sizeof Text, "%s ... %d %%", What, percent);
    if (List && WriteBottom) {
        WriteBottom(List);
        return;
    }
    if (!Box) {
        Box = pw_open(11, 27, 1, 24, "", 0, 5);
        if (!Box) return;
        pw_shade(Box);
    }
    pw_cls(Box);
    pw_putsat(Box, 0, int(24 - std::strlen(Text)) / 2, Text);
}

}  // namespace

bool FvJobRun(DpJob& job, const char* what)
{
    What = what;
    const bool done = DpJobRun(job, Show);
    const bool shown = Text[0] != 0;
    Text[0] = 0;
    if (Box) pw_close(Box);
    Box = nullptr;
    if (shown && List && WriteBottom) WriteBottom(List);
    return done;
}

const char* FvJobText()
{
    return Text;
}

void FvJobList(PW_WIN w, void (*writeBottom)(PW_WIN))
{
    List = w;
    WriteBottom = writeBottom;
}
