// Safe file opening for the files the program writes: without following a
// symbolic link at the final name (a link planted there would point the
// write at another file), and temporary files with unpredictable names
// beside their final one.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// Mode of capture files, exports, screen snapshots and logs: they hold
// frames' contents (passwords, cookies) or what was shown of them, so only
// their owner may read and write them.
constexpr mode_t DOS_PRIVATE = 0600;
// Mode of other files (filter files), narrowed by the umask.
constexpr mode_t DOS_SHARED = 0666;

// open(2) of path for writing with flags (O_CREAT, O_TRUNC, O_APPEND ...),
// never following a symbolic link at the final name and never inherited by
// a child. A file it creates gets mode. -1 with errno set when it fails
// (ELOOP: the name is a symbolic link). The names of the process's own
// descriptors, links that the system makes, are followed: /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N (a log on standard error).
int DosOpenWrite(const char* path, int flags, mode_t mode);
// DosOpenWrite for the outputs that take "-" for standard output (a capture's
// file, kestrova-pcap's output): "-" is a duplicate of descriptor 1, flags aside.
int DosOpenOutput(const char* path, int flags, mode_t mode);
// Whether path is an output written in place: standard output ("-") or an
// existing file that is not a regular one (a character device, a named pipe,
// a socket). Such an output gets no temporary file beside it, no rename and
// no change of its mode or owner.
bool DosInPlace(const char* path);
// Whether fd is open on a regular file, whose length and mode the program
// may set (a device or pipe keeps its own).
bool DosIsRegular(int fd);
// fopen(path, "w" or "a") as DosOpenWrite opens it; NULL with errno set.
FILE* DosFopenWrite(const char* path, bool append, mode_t mode);

// The text of a failure of the calls above: strerror's, except for ELOOP,
// which says that the name is a symbolic link that was not followed.
const char* DosFileError(int err);

// Makes a new, empty file of mode 0600 with an unpredictable name beside
// final (in its directory, final's name with a random tail), for output that
// is renamed to final once it is complete. Returns the open descriptor and
// the name in temp, or -1 with errno set.
int DosMakeTemp(const std::string& final, std::string& temp);
// Renames temp to final unless final is a symbolic link (a link is refused
// with ELOOP and left as it is, and so is the file it points to). 0 or -1
// with errno set.
int DosCommitTemp(const std::string& temp, const std::string& final);
