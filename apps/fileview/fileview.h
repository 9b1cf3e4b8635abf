// Dump file viewer: the application that lists the frames of a dump file and
// decodes a chosen one field by field.
#pragma once

#include <cstdint>
#include <string>

#include "NPD/DP/dpapps.h"
#include "platform/pw/pw.h"

struct _DPBUF;  // the packet buffer record, NPD/DP/dpbuf.h

// The viewer's application descriptor, listed in the program's link tables.
extern _DPAPPS DpaFileView;

// The viewer's event function: DPEV_START runs the "File view" menu and
// returns its result; every other event does nothing and returns 0.
int16_t FvProcessEvent(uint16_t event);

// Before the screen is taken (-V): whether the viewer can open name and
// expr (empty for none) compiles for its frames; false with why.
bool FvCheckFile(const char* name, const char* expr, std::string& why);
// The viewer's next start lists name at once, expr its display filter;
// leaving that list goes to the "File view" menu, whose "View" lists name.
void FvViewAtStart(const char* name, const char* expr);

// Prints the value at bytes as a field of the definition file. Mode 1: a
// known value by its name, an unknown one by its raw value, in a column of the
// field's description width. Mode 2: the raw value and, in parentheses, the
// name or "Unknown". A field the definition file does not declare prints as
// "<NAME?>", so that the missing declaration shows.
void FvPrintField(PW_WIN w, const char* fieldName, const uint8_t* bytes, int16_t mode);
// Prints the frame's time (unless index is -1), source, destination, type and
// length. The record's pData points to the frame bytes.
void FvPrintSummary(PW_WIN w, const _DPBUF* record, int16_t index);
// Prints the frame's Info column: a blank and a short classification.
void FvPrintInfo(PW_WIN w, const _DPBUF* record);

// Opens the detail windows for the frame (record->Length bytes at pData, at
// most the viewer's 1514), lets the user browse it and closes them again.
// Fields beyond the captured bytes are never shown: the first missing one
// reads "<end>" and the header's decoding stops there.
void FvShowDetail(const _DPBUF* record);
// Shows base[start] .. base[end - 1] in w (the data window, as many rows as
// it has now) and lets the user scroll them with Up, Down, PgUp and PgDn, and O show or
// hide the offsets where the window is too narrow to show them always;
// returns the key that ended browsing. The caller cuts end to the bytes captured.
int FvHexBrowse(PW_WIN w, const uint8_t* base, int start, int end);
// Draws one dump line of at most 16 bytes at row. With an offset (not -1)
// the line starts with it, in four hex digits: before the bytes and their
// characters where the window is wide enough (FV_HEXWIDE columns), in place
// of the characters otherwise.
void FvHexLine(PW_WIN w, int row, const uint8_t* bytes, int count, int offset = -1);
// The data window width from which every line shows its offset.
constexpr int FV_HEXWIDE = 71;
// Writes "(n)" right-aligned into the top frame line of w. The window cursor
// is left on that line, so decoders write the label after their fields.
void FvSizeLabel(PW_WIN w, int n);
