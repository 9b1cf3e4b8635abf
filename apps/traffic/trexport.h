// Traffic export: the rows of a view as a tab-separated text file.
#pragma once

#include "apps/traffic/trview.h"

// Writes the column titles and then every row of view v (as TrViewPrepare
// left them) to path: one line each, cells separated by tabs. A new file is
// readable and writable by its owner only; a symbolic link at path is
// refused. Returns 0 and the rows written in *rows, or an errno value.
int TrExport(const char* path, TrViewId v, int rowCount, int* rows);
