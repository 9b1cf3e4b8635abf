// The viewer's long work (a search, the display filter, opening a file,
// gathering a stream) run as a job, its progress shown as it goes.
#pragma once

#include "NPD/DP/dpjob.h"
#include "platform/pw/pw.h"

// Runs job as DpJobRun does, showing "<what> ... N %" ("Searching ... 43 %")
// on the open list's bottom line, or in a box of its own while no list is
// open. True when the job is done, false when Esc stopped it.
bool FvJobRun(DpJob& job, const char* what);
// While a job shows its progress: that text, which the list's bottom line
// writes in place of the display filter's; "" otherwise.
const char* FvJobText();
// The list whose bottom line shows the progress and the function that writes
// that line; NULL while no list is open.
void FvJobList(PW_WIN w, void (*writeBottom)(PW_WIN));
