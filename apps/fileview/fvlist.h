// The frame list's contents and keys: which frames it shows (all of them, or
// those the display filter passes), how a line reads (the original layout or
// the network view; time modulo 1000 s or time of day), going to a frame by
// number, and finding the next or previous frame by text or by bytes.
#pragma once

#include <cstdint>

#include "platform/pw/pw.h"

// After FvIndexOpen: the list of the file's frames, the display filter applied.
// layoutCols is the list window's width as opened (in the kit's layout), so
// that lines are laid out as wide as the list is on the screen.
void FvListOpen(int layoutCols);
void FvListClose();
// After FvIndexOpen of another file while the list is open (the next file of
// a capture's series): the display filter compiled for it and applied, the
// view kept.
void FvListReopen();
// The display filter's expression (libpcap's syntax; empty for none) that
// the next FvListOpen compiles for its file, as the command line gives it;
// the list keeps it, as edited, for the lists after it.
void FvListSetExpression(const char* text);
const char* FvListExpression();
// What the list's frame says of the display filter, at most room characters,
// into buf: "Filter: EXPRESSION  N of M", N the frames shown and M those in
// the file ("records" stands for the filter records alone, "records and
// EXPRESSION" for both; a long expression is cut with "..."). Empty, and 0,
// while no filter is on; else its length.
int FvListFilterText(char* buf, int size, int room);
// Entries of the list (frames shown).
int32_t FvListCount();
// Writes the column heads into the top frame line of w, cols wide.
void FvListHeads(PW_WIN w, int cols);
// Draws entry index at the window cursor.
void FvListDraw(PW_WIN w, int32_t index);
// Enter on entry index: the frame's detail windows.
void FvListEnter(int32_t index);
// A key of the list's own on entry index: the new current entry (answered as
// a pw_list callback answers PWS_KEY), or PWL_NOTMINE.
int32_t FvListKey(PW_WIN w, int key, int32_t index);
// Takes in the frames a running capture added; true when the list grew.
bool FvListGrow();
// The text of entry index as the list shows it (code page 437, trailing
// blanks removed) in buf. Returns its length.
int FvListLine(int32_t index, char* buf, int size);

// The network view's Info text of a frame of caplen captured bytes.
void FvNetInfo(const uint8_t* data, int caplen, char* out, int size);

// The key-help text of the list and its keys.
extern const char* const FV_LIST_KEYS;
