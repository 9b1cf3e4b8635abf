// Configuration file reader: finds a section of a sectioned text file, reads
// its lines one by one and looks up the value of a key in the current section.
//
// File syntax: of a line the first 254 characters are read and the rest is
// dropped (and reported through the hook below); from the first '#' or ';' on
// it is a comment; control characters become blanks (bytes
// 0x80..0xFF are kept, so UTF-8 text survives); leading blanks are skipped,
// trailing ones kept. "[NAME]" at the start of a line is a section header.
// Any other line is "key value": the key runs up to the first blank or '=',
// the value starts after the following run of blanks and '=' characters.
// Section and key names are compared without regard to case.
//
// The caller owns the stream: it opens the file for reading, calls
// FFindSection, then FGetVar for each key in any order, and closes the file.
// The reader itself never reports; its results say what happened, and a line
// it had to cut is told to the hook that the log installs. One
// configuration file is read at a time (LineNumber is module-wide).
#pragma once

#include <cstdint>
#include <cstdio>

// Results (negative); a success result is a line number, 1 or more.
enum : int16_t {
    FERR_REWIND = -1,       // the file could not be rewound
    FERR_NOSECTION = -2,    // no such section up to the end of the file
    FERR_EOF = -3,          // end of file
    FERR_NEXTSECTION = -4,  // the line read is a section header: the section ended
    FERR_POSITION = -5,     // the file position could not be read or restored
    FERR_NOKEY = -6,        // the key is not in the rest of the section
    FERR_VALUE = -7,        // the value is not one the caller takes (FGetNumber, FGetText)
};

// Name of the main configuration file, NUL-terminated; "KESTROVA.INI" until
// the command line names another.
extern char ConfigFile[255];

// Lines read since the last FFindSection rewound the file; the first line of
// the file is line 1. Stops at 32767 so that a line number never looks like a
// failure.
extern int16_t LineNumber;

// Rewinds file, then reads lines up to the one that begins with "[name]" (of
// name at most 252 characters are used). Returns that header's line number and
// leaves the file on the line after it; FERR_REWIND or FERR_NOSECTION.
int16_t FFindSection(FILE* file, const char* name);

// Reads the next line into buffer (at most size-1 characters plus the
// terminator), in upper case unless keepCase is non-zero. Returns its line
// number (empty and comment lines give an empty buffer), FERR_EOF (buffer
// empty) or FERR_NEXTSECTION (the header line is consumed and left in buffer).
int16_t FGetNext(FILE* file, char* buffer, int size, int keepCase);

// Looks for key name from the current position to the end of the section and
// writes its value into value (at most size-1 characters plus the terminator),
// in upper case unless keepCase is non-zero. Returns the key line's number,
// FERR_NOKEY (value untouched) or FERR_POSITION. The file position and
// LineNumber are always put back as they were at entry.
int16_t FGetVar(FILE* file, const char* name, char* value, int size, int keepCase);

// A setting as written, for the caller's message when its value is refused:
// the key's line and its value (blanks at the end dropped, at most 254
// characters).
struct FSetting {
    int16_t line = 0;
    char text[256] = "";
    bool cut = false;  // the line was longer than a line may be: the value is not whole
};

// Reads key name as a whole number from lo to hi into out: decimal, or with
// base 0 also hexadecimal after 0x (and octal after a leading 0). Returns the
// key line's number; FERR_NOKEY or FERR_POSITION (out untouched); FERR_VALUE
// when the value is not such a number or lies outside lo to hi (out
// untouched, setting says what was written where). A number is never read
// from its first digits only.
int16_t FGetNumber(FILE* file, const char* name, int base, long long lo, long long hi,
                   long long* out, FSetting* setting);
// Reads key name's value as FGetVar does; FERR_VALUE when the value does not
// fit in size - 1 characters or its line was cut (value then empty): a file
// name is never cut.
int16_t FGetText(FILE* file, const char* name, char* value, int size, int keepCase,
                 FSetting* setting);

// Called once per file and line (for up to 32 lines) when a line longer than
// kept characters was cut: file is the stream's path, line its number.
using FLongLineReport = void (*)(const char* file, int16_t line, int kept);
// Installs the hook (NULL: none) and forgets which lines were reported.
void FSetLongLineReport(FLongLineReport report);

// Copy src, terminator included, to dst with the letters a-z (StrUpper) or A-Z
// (StrLower) changed in case; other bytes are copied as they are. dst may be
// src. Return dst.
char* StrUpper(char* dst, const char* src);
char* StrLower(char* dst, const char* src);
