// Filter files: the six filter lists as text, one filter per line, read in
// behind the lists' present records and written from them.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads the file path and appends its filters: 0, or -1 after the warning
// "Can't open filter file %s" when it cannot be opened, or "Can't read
// filter file %s: %s" (with the system's reason) when reading fails.
int16_t FiltReadPath(const char* path);
// Writes every list to path: 0, or -1 after the warning "Can't open filter
// file %s" or "Can't write filter file %s: %s" (with the system's reason).
int16_t FiltWritePath(const char* path);

// The line reader and writer on an open stream. The reader sees "\r\n" as
// one line end and returns the number of records that did not fit in the
// filter memory (each of their lines is skipped whole); the writer ends each
// line with "\n". FiltWriteStream gives 0, or -1 when the stream reports a
// write error.
long FiltReadStream(FILE* file);
int16_t FiltWriteStream(FILE* file);
// Where the reader's warnings go. By default each is logged and shown in a
// warning box that waits for a key (ErrWarnBox); a hook set here receives the
// text of each warning instead (the fuzz target and the tests collect them; no
// terminal is needed). NULL restores the boxes. Returns the previous hook.
using FiltWarnHook = void (*)(const char* text);
FiltWarnHook FiltSetWarnHook(FiltWarnHook hook);

// The most hexadecimal digits of one contents value kept by the reader (a
// buffer of 3028 characters with its terminator); further digits are cut
// with a warning.
constexpr int FILT_CONTENTS_DIGITS = 3027;
