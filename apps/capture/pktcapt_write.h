// The capture's dump file writer: frame records are copied into blocks of
// PKTCAPT_BLOCK bytes that a writer thread sends out whole, at file offsets
// that are multiples of the block size, so the main loop never waits for the
// file system. Used by the capture application only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct _DPBUF;

// The dump file's sizes the capture writes by: the four header records, and
// what a frame record holds besides the frame (type byte, record length,
// buffer image).
constexpr int PKTCAPT_HEADER_SIZE = 63;
constexpr int PKTCAPT_FRAME_EXTRA = 21;

// A 16-bit value as the file stores it, low byte first.
inline void PktCaptPut16(unsigned char* at, uint16_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

// Creates path, replacing a file of that name, writes the header bytes and
// starts the writer. 0; -1 when the file cannot be created; -2 when the
// header cannot be written (*err then holds the system's reason and no file
// is open).
int PktCaptDumpOpen(const char* path, const unsigned char* header, size_t n, int* err);
bool PktCaptDumpIsOpen();
// Appends one frame record (type 0xF8, length, the 18-byte buffer image with
// zero link fields, the frame). False once a write has failed.
bool PktCaptDumpPut(const _DPBUF* b);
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
// Waits until every full block handed over is in the file.
void PktCaptDumpSync();
