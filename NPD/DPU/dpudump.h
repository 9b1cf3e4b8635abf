// Dump files: a short header, then one record per captured frame holding
// the packet buffer record and the frame bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct _DPBUF;

// Record layout: type byte, 16-bit little-endian record length (the whole
// record), body. All numbers little-endian.
constexpr uint8_t DPU_REC_SIGNATURE = 0xFE;  // "FRAME dumpfile" + NUL
constexpr uint8_t DPU_REC_VERSION = 0xFD;    // "v1.00" + NUL
constexpr uint8_t DPU_REC_HDRINFO = 0xFC;    // six 16-bit words of the media header description
constexpr uint8_t DPU_REC_DATE = 0xFB;       // "mm/dd/yy hh:mm:ss" + NUL
constexpr uint8_t DPU_REC_ORIGIN = 0xFA;     // time of day at a reading of the frames' clock
constexpr uint8_t DPU_REC_FRAME = 0xF8;      // packet buffer image + frame

constexpr int DPU_RECHEAD = 3;    // type byte and record length
constexpr int DPU_BUFIMAGE = 18;  // packet buffer record as stored in a frame record
constexpr int DPU_FRAMEEXTRA = DPU_RECHEAD + DPU_BUFIMAGE;  // frame record = Length + 21
constexpr int DPU_HEADERSIZE = 63;                          // the four header records
constexpr int DPU_DATELEN = 18;                             // body of the date record, NUL included
constexpr int DPU_ORIGINSIZE = DPU_RECHEAD + 12;            // the clock origin record
constexpr int DPU_MAXBODY = 1600;                           // longest record body a scan accepts
constexpr int DPU_FRAMEMAX = 1514;                          // default frame buffer of a reader
constexpr size_t DPU_IOBUF = 16384;                         // stream buffer of the open file
// The Time of a frame record wraps every 65536 clock ticks of 54957 us.
constexpr uint64_t DPU_CLOCKWRAP = 3601661952ull;

// Offsets inside the 18-byte packet buffer image.
constexpr int DPU_IMG_DEVICE = 0;  // signed 16-bit
constexpr int DPU_IMG_TIME = 2;    // unsigned 32-bit, microseconds
constexpr int DPU_IMG_FLAGS = 6;   // unsigned 16-bit
constexpr int DPU_IMG_LENGTH = 8;  // unsigned 16-bit, frame bytes that follow
constexpr int DPU_IMG_PDATA = 10;  // 4 bytes, no meaning in a file (written as 0)
constexpr int DPU_IMG_PNEXT = 14;  // 4 bytes, no meaning in a file (written as 0)

// Open modes of DpuDumpInit.
constexpr int16_t DPU_APPEND = 1;
constexpr int16_t DPU_WRITE = 2;
constexpr int16_t DPU_READ = 3;

// Opens path: mode 1 appends, 2 empties and writes, anything else reads.
// An empty path opens nothing and returns 0. A file that is empty after
// opening for writing gets the four header records. Returns 0, or -1 when
// the file cannot be opened (or its header cannot be written).
int16_t DpuDumpInit(const char* path, int16_t mode);
// How the file at path begins: 1 with a dump file's signature record; 0 when
// it holds too few bytes to tell, all of them the signature's (a capture may
// be writing it: an empty file too); -1 with anything else, or unreadable.
int DpuDumpSignature(const char* path);
// Scans the file from its start: stores the offset of each frame record
// (at most max) in offsets and copies the date record's body into dateText
// (18 bytes; left unchanged without one). Stops at the first damaged or
// cut-short record. Returns the number of frame records stored.
uint16_t DpuDumpCount(uint32_t* offsets, uint16_t max, char* dateText);
// Where the frames' clock stood against the time of day: at usec
// (microseconds since 1970, UTC) it read clock. A clock origin record holds
// one; it ties the frame records after it to the time of day (the date
// record has whole seconds only, of the moment the file was made, which says
// nothing of where the clock stood then).
struct DpuDumpOrigin {
    int64_t usec;
    uint32_t clock;
};

// The time of day of a file's frames, followed through its records in file
// order: a frame after a clock origin record is placed by it, a later one by
// its step from the frame before (a step back of less than a minute is one:
// frames of two devices reach the file a little out of order; a longer one is
// the clock's wrap). A file without an origin record puts its first frame at
// its date, as such files always showed.
struct DpuDumpTimes {
    char date[DPU_DATELEN] = "";  // the date record's text, "" without one
    bool dated = false;           // a date record was read
    int64_t usec = 0;             // the time of day of the last frame taken
    bool anchored = false;        // an origin record waits for its first frame
    DpuDumpOrigin origin{};
    bool started = false;  // a frame was taken: the next one steps from lastTime
    uint32_t lastTime = 0;
};
// Takes a date record's text (18 bytes, NUL included) and an origin record.
void DpuDumpTimesDate(DpuDumpTimes* times, const char* dateText);
void DpuDumpTimesOrigin(DpuDumpTimes* times, const DpuDumpOrigin& origin);
// Takes the next frame's Time: returns its time of day, also in times->usec.
int64_t DpuDumpTimesFrame(DpuDumpTimes* times, uint32_t time);

// A frame record as a scan finds it: where it starts and the Time and Length
// of its buffer image.
struct DpuFrameAt {
    uint64_t offset;
    uint32_t time;
    uint16_t length;
    // The frame bytes the record holds (at most length), valid only while
    // the scan's callback runs.
    const uint8_t* data;
    uint16_t caplen;
    // Its time of day (microseconds since 1970) when the scan follows times.
    int64_t usec;
};
// Told of each frame record a scan finds; false stops the scan after it.
using DpuScanFn = bool (*)(void* ctx, const DpuFrameAt& frame);
// Scans the records from offset from (a record start; 0 is the file's start)
// to the end of what the file holds now, calling found for each frame record;
// with times (when not NULL) the date, origin and frame records are followed
// for the frames' time of day (a scan that goes on where the last one stopped
// is given the same times). The file
// may still grow: the scan returns the offset of the first record it did not
// take, where the next scan of the same file goes on. *damaged (when not
// NULL) is set when that record can never be read (its length is impossible),
// not when it is merely cut short or not written yet. Needs a file opened for
// reading; reads beside the stream, so the stream's position is left alone.
uint64_t DpuDumpScan(uint64_t from, DpuScanFn found, void* ctx, DpuDumpTimes* times, bool* damaged);
// The date text "mm/dd/yy hh:mm:ss" as local time (years below 70 are 20yy):
// true with the time in *when.
bool DpuDumpParseDate(const char* dateText, int64_t* when);
// The local date and time of when in that form (18 bytes with the NUL).
void DpuDumpFormatDate(int64_t when, char out[DPU_DATELEN]);
// Positions the file at the body of the record at offset, for the next
// DpuDumpReadFrame. Returns 0, non-zero when the record cannot be reached.
int16_t DpuDumpSeek(uint64_t offset);
// Reads the packet buffer image into record, points its pData at data and
// reads the frame into data, at most size bytes and never past the record.
// record->Length is set to the bytes read. Returns that number; 0 without a file.
uint16_t DpuDumpReadFrame(_DPBUF* record, uint8_t* data, uint16_t size = DPU_FRAMEMAX);
// The date text (17 characters, "mm/dd/yy hh:mm:ss") written into the header
// of the next file DpuDumpInit creates, instead of the current local time;
// for writers that copy frames captured earlier. NULL forgets it.
void DpuDumpSetDate(const char* dateText);
// The name of the dump file a capture is writing (of its series, where there
// is one) or wrote last, so that a viewer lists it without asking the capture:
// the capture sets it whenever it takes a name (its start-up default, each
// file it opens). "pktcapt.dmp" until a capture has said otherwise.
void DpuDumpSetWriting(const char* path);
const char* DpuDumpWriting();
// Reads the file record by record from where the last read left it (the start,
// right after DpuDumpInit), for readers that go through a whole file of any
// size. Header records are passed over, and followed in times when given (the
// frame's time of day is then times->usec). The frame is read as
// DpuDumpReadFrame reads it. Returns 1 with a frame, 0 at the clean end of
// the file, -1 at a damaged or cut-short record (or without a file opened for
// reading).
int16_t DpuDumpNext(_DPBUF* record, uint8_t* data, uint16_t size, DpuDumpTimes* times);
// Where the record DpuDumpNext read last (or failed to read) starts.
uint64_t DpuDumpNextAt();
// Appends one frame record for record (Length bytes from pData). A write
// error is reported once ("Can't write dump file %s: %s"), the file is cut
// back to its last complete record and later writes are refused.
// Returns 0, -1 after a write error; 0 without a file.
int16_t DpuDumpWriteFrame(const _DPBUF* record);
// Appends a clock origin record: the frames written after it are on its clock.
// Returns as DpuDumpWriteFrame does.
int16_t DpuDumpWriteOrigin(const DpuDumpOrigin& origin);
// Writes out what is buffered and closes the file. Returns 0, -1 when the
// last write failed.
int16_t DpuDumpEnd(void);

// Byte images, shared by the writers and tests: the 63-byte header with the
// given date text (17 characters) and media header words, and the 21-byte
// head of a frame record. Numbers are stored little-endian, field by field.
void DpuDumpHeaderImage(uint8_t out[DPU_HEADERSIZE], const char* dateText,
                        const uint16_t hdrWords[6]);
void DpuDumpFrameHead(uint8_t out[DPU_FRAMEEXTRA], const _DPBUF* record);
// The 18-byte image of a receive buffer's record in a frame record: Device,
// Time, Flags and Length little-endian at the DPU_IMG_ offsets, the two
// in-memory pointers as zeros. Reading it back gives pData and pNext NULL
// (the reader puts its own data address into pData).
void DpuDumpImagePut(const _DPBUF& buf, uint8_t image[DPU_BUFIMAGE]);
void DpuDumpImageGet(const uint8_t image[DPU_BUFIMAGE], _DPBUF& buf);
void DpuDumpOriginImage(uint8_t out[DPU_ORIGINSIZE], const DpuDumpOrigin& origin);
// The header of a new file: the date text set by DpuDumpSetDate (then
// forgotten), else the local time now, and the media header description in use.
void DpuDumpNewHeader(uint8_t out[DPU_HEADERSIZE]);

// Opens path for writing records, the one place where dump files are created:
// never through a symbolic link at the name (refused, ELOOP), mode 0600 (a
// capture holds passwords and cookies); append keeps what is there, otherwise
// the file is emptied and made its owner's alone; a file that is
// empty then gets the header of DpuDumpNewHeader. Returns the descriptor and
// the file's length in *size; -1 when the file cannot be opened, -2 when the
// header cannot be written (the file is then emptied and closed). *err gets
// the system's reason of either failure.
int DpuDumpCreate(const char* path, bool append, off_t* size, int* err);
// DpuDumpCreate for a file of any format: header (headerLen bytes) is what
// an empty file gets. A device, a pipe or standard output ("-") is written
// in place and keeps its mode; it always gets the header.
int DpuCreateOutput(const char* path, bool append, const uint8_t* header, size_t headerLen,
                    off_t* size, int* err);
// Bytes of the whole records at the start of p[0..n) that end within its
// first done bytes: where a file is cut back to after a write stopped there.
// *records (when given) gets the number of frame records among them.
size_t DpuDumpWholeRecords(const uint8_t* p, size_t n, size_t done, uint32_t* records = nullptr);
