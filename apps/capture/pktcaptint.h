// What the files of the capture application call of each other: the file
// series (pktseries.cpp), the status windows (pktstatus.cpp) and the Capture
// menu (pktmenu.cpp), all run by the capture itself (pktcapt.cpp).
#pragma once

#include <cstdint>

#include "apps/capture/pktcapt.h"

// The file series. Restores the dump file name and the series of files that
// init and reset restore into s, and the largest file where the command line
// gave one; the file to write is then s's name.
void PktCaptSeriesDefaults(PktCaptLimits& s);
// Creates the dump file, or the first file of the series, with its header: 0,
// or -1 (not created) and -2 (not written) as PktCaptDumpOpen, *err the
// system's reason.
int PktCaptSeriesOpen(int* err);
// Whether a frame of len bytes goes on in the series' next file, the current
// one holding fileSize bytes: it is full, holds its frames or has run its
// seconds (a file holds one frame at least).
bool PktCaptSeriesDue(int32_t fileSize, int32_t len);
// Goes on in the next file of the series, and of a ring of files removes the
// oldest one beyond the number kept: 0, or -1 / -2 as PktCaptDumpNext.
int PktCaptSeriesNext(int* err);
// A frame went into the current file.
void PktCaptSeriesCounted();
// Whether the file being written is one of a numbered series.
bool PktCaptSeriesOn();

// The status windows: the Capture Status window (its rows from the capture's
// state, settings and progress) and the Received packets window.
void PktCaptStatusOpen();
// At a reset: the Capture Status window opened afresh in its place, with the
// counts at 0.
void PktCaptStatusReopen();
// Blanks the Capture Status window's rows; nothing is then shown.
void PktCaptStatusClear();
// The devices' counts at the capture's start, from which rows 6 and 7 count.
void PktCaptStatusBegin();
// Rows 0 to 7 of the Capture Status window with these values.
void PktCaptStatusLabels(long fileSize, unsigned long packets, long runtime);
// Rows 8 and 9: the capture's state and its devices, where either changed.
void PktCaptStatusState();
// The counts in rows 1 to 3, 6 and 7, where they changed.
void PktCaptStatusCounts();
// Row 0: the name of the file being written.
void PktCaptStatusFile();
// Keeps the addresses and type of the frame of len bytes written as the
// capture's frame number index, for the Received packets window.
void PktCaptStatusKeep(const uint8_t* frame, int32_t len, uint32_t index);
// A free turn: the counts, the state and the Received packets window as
// they stand.
void PktCaptStatusUpdate();
void PktCaptStatusShow();
void PktCaptStatusHide();

// The Capture menu with the settings' values, until it is left.
void PktCaptMenuRun();
