// The window kit's exit function for test programs: running out of fed keys
// ends the program as a normal exit does, which in a test is a failure and
// must not look like a pass.
#pragma once

#include <unistd.h>

#include <cstdio>

inline void KitKeysRanOut()
{
    std::fprintf(stderr, "the window kit ran out of keys and ended the test\n");
    std::fflush(stderr);
    _exit(99);
}
