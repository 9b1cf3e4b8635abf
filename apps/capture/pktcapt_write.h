// The capture's file writer, in the format the file's name asks for (dump,
// pcap, pcapng; NPD/DPU/dpupcap.h): frame records are copied into blocks of
// PKTCAPT_BLOCK bytes that a writer thread sends out whole, at file offsets
// that are multiples of the block size, so the main loop never waits for the
// file system. Used by the capture application only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct _DPBUF;

// Creates path in its format (a file of that name is replaced, the header
// written; a device or pipe is written in place) and starts the writer. 0; -1 when the file cannot
// be created; -2 when the header cannot be written (*err then holds the system's reason and no file
// is open).
int PktCaptDumpOpen(const char* path, int* err);
// The next file of a series: the records so far go to the writer, which
// closes the file after them, and path is created as PktCaptDumpOpen creates
// its file. 0; -1 / -2 as for PktCaptDumpOpen (-2 also once a write failed),
// and then no file is open for records, while the writer still finishes the
// files before (PktCaptDumpClose ends it).
int PktCaptDumpNext(const char* path, int* err);
bool PktCaptDumpIsOpen();
// Appends the frame record of b, as the dump module lays it out; a file's
// first frame follows a clock origin record, of where the dispatcher clock
// stands against the time of day then (of a frame with a recorded Stamp, its
// own Time and Stamp). False once a write has failed.
bool PktCaptDumpPut(const _DPBUF* b);
// Puts a clock origin record before the next frame again. A frame is placed
// by its step from the one before on the dispatcher clock, which wraps every
// hour: after a longer silence only a fresh origin places it.
void PktCaptDumpAnchor();
// The bytes PktCaptDumpPut adds to the file for a frame of length bytes.
size_t PktCaptDumpCost(size_t length);
// The bytes of the file just opened beside its frames: its header and the
// trailer it ends with (pcapng: the devices' counts).
off_t PktCaptDumpHeader();
// Hands over the records buffered so far although their block is not full, so
// that a reader of the file (the viewer, while the capture goes on) sees them.
// The next block again tops up to a block boundary. False once a write failed.
bool PktCaptDumpFlush();
// The system's reason of a failed write, 0 while every write succeeded. The
// file has then been cut back to the end of its last complete record.
int PktCaptDumpFailed();
// Hands over what is buffered (unless a write failed), waits for the writer
// and closes the file. Returns 0 or the reason of a failed write; *size gets
// the file's length.
int PktCaptDumpClose(off_t* size);
// Frame records wholly in the file: after a failed write, those the file was
// cut back to. Exact once the file is closed (the writer is done).
uint32_t PktCaptDumpFrames();
// Waits until every full block handed over is in the file.
void PktCaptDumpSync();
// Removes the file path (an old file of a series) on the writer's thread,
// after what is queued now.
void PktCaptDumpRemove(const char* path);
