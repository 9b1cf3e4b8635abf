// File choice dialog: edit a file mask, then pick a name from the kit's list.
#pragma once

#include <cstdint>

constexpr int DPU_MASKLEN = 260;  // longest mask text

// Lets the user choose a file: title of the window, mask such as "*.DMP",
// path the caller's buffer (pathSize bytes) for the full name, index the
// caller's list position kept between calls. Returns 13 when a file was
// chosen (its name is in path), 27 when cancelled (path unchanged).
int16_t DpuGetFile(const char* title, const char* mask, char* path, int16_t* index,
                   int pathSize = 80);
