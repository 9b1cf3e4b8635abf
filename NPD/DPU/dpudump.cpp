// Dump files: writes the header and frame records, indexes the frame records
// of a file and reads them back, never trusting a length field of the file.
#include "NPD/DPU/dpudump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "NPD/DP/dpbuf.h"
#include "NPD/DPU/dpuframe.h"
#include "log/err.h"
#include "platform/dos/files.h"

namespace {

constexpr char Signature[] = "FRAME dumpfile";
constexpr char Version[] = "v1.00";
constexpr size_t LongestLength =
    0xFFFF - DPU_FRAMEEXTRA;  // Length that still fits the record length

enum class OpenKind { None, Reader, Writer };

OpenKind Kind = OpenKind::None;
FILE* Reader;       // reader: stream buffered through IoBuf
int WriterFd = -1;  // writer: records collect in IoBuf and go out whole
uint8_t* IoBuf;     // DPU_IOBUF bytes, NULL when the memory was not there
size_t Buffered;    // writer: bytes waiting in IoBuf, complete records only
off_t OnDisk;       // writer: file size made of complete records
bool WriteFailed;   // writer: a write failed, later frames are refused
char FileName[1024];
uint32_t SeekBody;  // body length of the record DpuDumpSeek reached
bool SeekKnown;
char NextDate[DPU_DATELEN];  // date for the next new file's header, empty: now
uint64_t NextAt;             // reader: where the record DpuDumpNext read last starts
// The file a capture writes, as the capture last said; its default name until then.
char Writing[1024] = "pktcapt.dmp";

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint8_t* PutRecordHead(uint8_t* p, uint8_t type, uint16_t length)
{
    p[0] = type;
    Put16(p + 1, length);
    return p + DPU_RECHEAD;
}

// Writes all n bytes; *done receives how many went out before a failure.
bool WriteAll(const uint8_t* p, size_t n, size_t* done)
{
    *done = 0;
    while (*done < n) {
        ssize_t w = write(WriterFd, p + *done, n - *done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        *done += static_cast<size_t>(w);
    }
    return true;
}

// A write failed after `complete` bytes of whole records went out: cut the
// file back to them, so no half record looks like a record, and say why.
void WriteError(int err, size_t complete)
{
    OnDisk += static_cast<off_t>(complete);
    (void)!ftruncate(WriterFd, OnDisk);
    Buffered = 0;
    WriteFailed = true;
    ErrError(ERR_MOD_CAPTURE, ERR_CRITICAL, "Can't write dump file %s: %s", FileName,
             std::strerror(err));
}

bool Flush()
{
    if (Buffered == 0 || IoBuf == nullptr || WriteFailed) return !WriteFailed;
    size_t done = 0;
    if (!WriteAll(IoBuf, Buffered, &done)) {
        int err = errno;
        WriteError(err, DpuDumpWholeRecords(IoBuf, Buffered, done));
        return false;
    }
    OnDisk += static_cast<off_t>(Buffered);
    Buffered = 0;
    return true;
}

// Adds one record, given as its head and its tail, to the file.
bool PutRecord(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen)
{
    if (WriteFailed) return false;
    size_t total = headLen + tailLen;
    if (IoBuf != nullptr && total <= DPU_IOBUF) {
        if (Buffered + total > DPU_IOBUF && !Flush()) return false;
        std::memcpy(IoBuf + Buffered, head, headLen);
        if (tailLen > 0) std::memcpy(IoBuf + Buffered + headLen, tail, tailLen);
        Buffered += total;
        return true;
    }
    // Larger than the buffer, or no buffer: the record goes out on its own.
    if (!Flush()) return false;
    size_t done = 0;
    if (!WriteAll(head, headLen, &done) || (tailLen > 0 && !WriteAll(tail, tailLen, &done))) {
        WriteError(errno, 0);
        return false;
    }
    OnDisk += static_cast<off_t>(total);
    return true;
}

void Release()
{
    delete[] IoBuf;
    IoBuf = nullptr;
    Reader = nullptr;
    WriterFd = -1;
    Buffered = 0;
    OnDisk = 0;
    WriteFailed = false;
    SeekKnown = false;
    NextAt = 0;
    Kind = OpenKind::None;
}

}  // namespace

void DpuDumpHeaderImage(uint8_t out[DPU_HEADERSIZE], const char* dateText,
                        const uint16_t hdrWords[6])
{
    uint8_t* p = PutRecordHead(out, DPU_REC_SIGNATURE, DPU_RECHEAD + sizeof Signature);
    std::memcpy(p, Signature, sizeof Signature);
    p = PutRecordHead(p + sizeof Signature, DPU_REC_VERSION, DPU_RECHEAD + sizeof Version);
    std::memcpy(p, Version, sizeof Version);
    p = PutRecordHead(p + sizeof Version, DPU_REC_HDRINFO, DPU_RECHEAD + 12);
    for (size_t k = 0; k < 6; k++) Put16(p + 2 * k, hdrWords[k]);
    p = PutRecordHead(p + 12, DPU_REC_DATE, DPU_RECHEAD + DPU_DATELEN);
    std::memset(p, 0, DPU_DATELEN);
    std::memcpy(p, dateText, strnlen(dateText, DPU_DATELEN - 1));
}

void DpuDumpFrameHead(uint8_t out[DPU_FRAMEEXTRA], const _DPBUF* record)
{
    uint16_t length = record->pData != nullptr ? record->Length : 0;
    if (length > LongestLength) length = LongestLength;
    uint8_t* img =
        PutRecordHead(out, DPU_REC_FRAME, static_cast<uint16_t>(length + DPU_FRAMEEXTRA));
    _DPBUF stored = *record;
    stored.Length = length;
    DpuDumpImagePut(stored, img);
}

void DpuDumpImagePut(const _DPBUF& buf, uint8_t image[DPU_BUFIMAGE])
{
    Put16(image + DPU_IMG_DEVICE, static_cast<uint16_t>(buf.Device));
    Put16(image + DPU_IMG_TIME, static_cast<uint16_t>(buf.Time));
    Put16(image + DPU_IMG_TIME + 2, static_cast<uint16_t>(buf.Time >> 16));
    Put16(image + DPU_IMG_FLAGS, buf.Flags);
    Put16(image + DPU_IMG_LENGTH, buf.Length);
    // The in-memory links mean nothing in a file.
    std::memset(image + DPU_IMG_PDATA, 0, 4);
    std::memset(image + DPU_IMG_PNEXT, 0, 4);
}

void DpuDumpImageGet(const uint8_t image[DPU_BUFIMAGE], _DPBUF& buf)
{
    buf.Device = static_cast<int16_t>(Get16(image + DPU_IMG_DEVICE));
    buf.Time = Get16(image + DPU_IMG_TIME) |
               (static_cast<uint32_t>(Get16(image + DPU_IMG_TIME + 2)) << 16);
    buf.Flags = Get16(image + DPU_IMG_FLAGS);
    buf.Length = Get16(image + DPU_IMG_LENGTH);
    buf.pData = nullptr;
    buf.pNext = nullptr;
}

void DpuDumpOriginImage(uint8_t out[DPU_ORIGINSIZE], const DpuDumpOrigin& origin)
{
    uint8_t* p = PutRecordHead(out, DPU_REC_ORIGIN, DPU_ORIGINSIZE);
    const uint64_t usec = static_cast<uint64_t>(origin.usec);
    for (int k = 0; k < 8; k++) p[k] = static_cast<uint8_t>(usec >> (8 * k));
    for (int k = 0; k < 4; k++) p[8 + k] = static_cast<uint8_t>(origin.clock >> (8 * k));
}

size_t DpuDumpWholeRecords(const uint8_t* p, size_t n, size_t done, uint32_t* records)
{
    size_t off = 0;
    uint32_t count = 0;
    while (off + DPU_RECHEAD <= n) {
        size_t len = Get16(p + off + 1);
        if (len < DPU_RECHEAD || off + len > done) break;
        count += p[off] == DPU_REC_FRAME;
        off += len;
    }
    if (records) *records = count;
    return off;
}

void DpuDumpNewHeader(uint8_t out[DPU_HEADERSIZE])
{
    char date[DPU_DATELEN];
    if (NextDate[0] != '\0') {
        std::memcpy(date, NextDate, sizeof date);
        NextDate[0] = '\0';
    } else {
        DpuDumpFormatDate(std::time(nullptr), date);
    }
    uint16_t words[DPU_HDRWORDS];
    DpuHdrWords(hdrinfo ? *hdrinfo : EthHdrInfo, words);
    DpuDumpHeaderImage(out, date, words);
}

int DpuCreateOutput(const char* path, bool append, const uint8_t* header, size_t headerLen,
                    off_t* size, int* err)
{
    *size = 0;
    *err = 0;
    int fd = DosOpenOutput(path, O_CREAT | (append ? O_APPEND : O_TRUNC), DOS_PRIVATE);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    // A file emptied for a new capture is its owner's alone from now on, as a
    // new one is; a device or pipe keeps its own mode.
    const bool regular = DosIsRegular(fd);
    if (!append && regular) (void)!fchmod(fd, DOS_PRIVATE);
    off_t end = regular ? lseek(fd, 0, SEEK_END) : 0;  // a device or pipe starts anew
    if (end > 0) {  // frames follow those already there, no second header
        *size = end;
        return fd;
    }
    size_t done = 0;
    while (done < headerLen) {
        ssize_t w = write(fd, header + done, headerLen - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            *err = w < 0 ? errno : ENOSPC;
            if (regular) (void)!ftruncate(fd, 0);  // a part of a header is no capture file
            close(fd);
            return -2;
        }
        done += static_cast<size_t>(w);
    }
    *size = static_cast<off_t>(headerLen);
    return fd;
}

int DpuDumpCreate(const char* path, bool append, off_t* size, int* err)
{
    uint8_t header[DPU_HEADERSIZE];
    DpuDumpNewHeader(header);
    return DpuCreateOutput(path, append, header, sizeof header, size, err);
}

int DpuDumpSignature(const char* path)
{
    static const uint8_t kSignature[3 + 15] = {DPU_REC_SIGNATURE,
                                               18,
                                               0,
                                               'F',
                                               'R',
                                               'A',
                                               'M',
                                               'E',
                                               ' ',
                                               'd',
                                               'u',
                                               'm',
                                               'p',
                                               'f',
                                               'i',
                                               'l',
                                               'e',
                                               0};
    uint8_t head[sizeof kSignature] = {};
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // The record's length is not compared: it is told by its type and text.
    for (size_t k = 0; k < n; k++)
        if (k != 1 && k != 2 && head[k] != kSignature[k]) return -1;
    return n == sizeof head ? 1 : 0;
}

int16_t DpuDumpInit(const char* path, int16_t mode)
{
    if (Kind != OpenKind::None) DpuDumpEnd();
    if (path == nullptr || path[0] == '\0') return 0;
    std::snprintf(FileName, sizeof FileName, "%s", path);
    if (mode != DPU_APPEND && mode != DPU_WRITE) {
        IoBuf = new (std::nothrow) uint8_t[DPU_IOBUF];
        Reader = std::fopen(path, "rb");
        if (Reader == nullptr) {
            Release();
            return -1;
        }
        if (IoBuf != nullptr)
            std::setvbuf(Reader, reinterpret_cast<char*>(IoBuf), _IOFBF, DPU_IOBUF);
        Kind = OpenKind::Reader;
        return 0;
    }
    off_t size = 0;
    int err = 0;
    WriterFd = DpuDumpCreate(path, mode == DPU_APPEND, &size, &err);
    if (WriterFd < 0) {
        if (WriterFd == -2)
            ErrError(ERR_MOD_CAPTURE, ERR_CRITICAL, "Can't write dump file %s: %s", FileName,
                     DosFileError(err));
        Release();
        return -1;
    }
    IoBuf = new (std::nothrow) uint8_t[DPU_IOBUF];
    Kind = OpenKind::Writer;
    OnDisk = size;
    return 0;
}

namespace {

// Reads the next record at the stream's position: 1 with its type and body,
// 0 at a clean end of the file, -1 for a record cut short or damaged, or a
// read error.
int ReadRecord(int* type, uint8_t (&body)[DPU_MAXBODY], size_t* bodyLen)
{
    const off_t at = ftello(Reader);
    NextAt = at >= 0 ? static_cast<uint64_t>(at) : NextAt;
    *type = std::getc(Reader);
    if (*type == EOF) return std::ferror(Reader) ? -1 : 0;
    uint8_t len[2];
    if (std::fread(len, 1, 2, Reader) != 2) return -1;
    const uint32_t length = Get16(len);
    if (length < DPU_RECHEAD || length - DPU_RECHEAD > DPU_MAXBODY) return -1;
    *bodyLen = length - DPU_RECHEAD;
    return std::fread(body, 1, *bodyLen, Reader) == *bodyLen ? 1 : -1;
}

// The date record's text, cut to the date field and always terminated.
void CopyDate(char* dateText, const uint8_t* body, size_t bodyLen)
{
    const size_t n = std::min<size_t>(bodyLen, DPU_DATELEN);
    std::memcpy(dateText, body, n);
    dateText[n < DPU_DATELEN ? n : DPU_DATELEN - 1] = '\0';
}

// A header record the time of day depends on: the date, a clock origin.
// An origin record of another length is not one this reader knows.
void FollowRecord(DpuDumpTimes* times, int type, const uint8_t* body, size_t bodyLen)
{
    if (times == nullptr) return;
    if (type == DPU_REC_DATE) {
        char date[DPU_DATELEN];
        CopyDate(date, body, bodyLen);
        DpuDumpTimesDate(times, date);
    } else if (type == DPU_REC_ORIGIN && bodyLen == DPU_ORIGINSIZE - DPU_RECHEAD) {
        uint64_t usec = 0;
        uint32_t clock = 0;
        for (int k = 0; k < 8; k++) usec |= static_cast<uint64_t>(body[k]) << (8 * k);
        for (int k = 0; k < 4; k++) clock |= static_cast<uint32_t>(body[8 + k]) << (8 * k);
        DpuDumpTimesOrigin(times, {static_cast<int64_t>(usec), clock});
    }
}

// The step from Time from to Time to on the wrapping clock, a step back of
// less than a minute taken as one.
int64_t Step(uint32_t from, uint32_t to)
{
    constexpr int64_t wrap = static_cast<int64_t>(DPU_CLOCKWRAP);
    constexpr int64_t backStep = 60 * 1000000LL;
    int64_t step = ((static_cast<int64_t>(to) - from) % wrap + wrap) % wrap;
    if (step > wrap - backStep) step -= wrap;
    return step;
}

}  // namespace

void DpuDumpTimesDate(DpuDumpTimes* times, const char* dateText)
{
    std::snprintf(times->date, sizeof times->date, "%s", dateText);
    times->dated = true;
}

void DpuDumpTimesOrigin(DpuDumpTimes* times, const DpuDumpOrigin& origin)
{
    times->origin = origin;
    times->anchored = true;
}

int64_t DpuDumpTimesFrame(DpuDumpTimes* times, uint32_t time)
{
    // Sums are kept within what the microseconds can hold, whatever a
    // damaged or crafted file says.
    auto add = [](int64_t a, int64_t b) {
        int64_t sum;
        return __builtin_add_overflow(a, b, &sum) ? (b < 0 ? INT64_MIN : INT64_MAX) : sum;
    };
    if (times->anchored) {
        times->usec = add(times->origin.usec, Step(times->origin.clock, time));
        times->anchored = false;
    } else if (times->started) {
        times->usec = add(times->usec, Step(times->lastTime, time));
    } else {
        int64_t when = 0;
        times->usec = DpuDumpParseDate(times->date, &when) ? when * 1000000 : 0;
    }
    times->started = true;
    times->lastTime = time;
    return times->usec;
}

namespace {

// The window of the file a scan reads through: a record straddling its end is
// read again from the record's start.
uint8_t ScanBuf[256 * 1024];

uint32_t Get32(const uint8_t* p)
{
    return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

struct CountCtx {
    uint32_t* offsets;
    uint16_t max;
    uint16_t count;
};

bool CountOne(void* ctx, const DpuFrameAt& frame)
{
    auto* c = static_cast<CountCtx*>(ctx);
    if (frame.offset > UINT32_MAX) return false;  // beyond what an offset can name
    c->offsets[c->count++] = static_cast<uint32_t>(frame.offset);
    return c->count < c->max;
}

}  // namespace

uint64_t DpuDumpScan(uint64_t from, DpuScanFn found, void* ctx, DpuDumpTimes* times, bool* damaged)
{
    if (damaged != nullptr) *damaged = false;
    if (Kind != OpenKind::Reader) return from;
    const int fd = fileno(Reader);
    uint64_t at = from;        // the next record
    uint64_t windowAt = from;  // file offset of ScanBuf[0]
    size_t have = 0;           // bytes in ScanBuf
    // Bytes there from at on, at least need when the file holds them.
    auto avail = [&](size_t need) -> size_t {
        size_t off = static_cast<size_t>(at - windowAt);
        if (have - off >= need) return have - off;
        std::memmove(ScanBuf, ScanBuf + off, have - off);
        have -= off;
        windowAt = at;
        while (have < sizeof ScanBuf) {
            ssize_t r = pread(fd, ScanBuf + have, sizeof ScanBuf - have,
                              static_cast<off_t>(windowAt + have));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            have += static_cast<size_t>(r);
        }
        return have;
    };
    for (;;) {
        if (avail(DPU_RECHEAD) < DPU_RECHEAD) break;
        const uint32_t length = Get16(ScanBuf + (at - windowAt) + 1);
        if (length < DPU_RECHEAD || length - DPU_RECHEAD > DPU_MAXBODY) {
            if (damaged != nullptr) *damaged = true;
            break;
        }
        if (avail(length) < length) break;  // cut short, or not all written yet
        const uint8_t* rec = ScanBuf + (at - windowAt);
        const uint8_t* body = rec + DPU_RECHEAD;
        const size_t bodyLen = length - DPU_RECHEAD;
        if (rec[0] == DPU_REC_FRAME) {
            if (bodyLen < DPU_BUFIMAGE) {  // no room for the buffer image
                if (damaged != nullptr) *damaged = true;
                break;
            }
            const uint16_t length16 = Get16(body + DPU_IMG_LENGTH);
            const size_t held = std::min<size_t>(length16, bodyLen - DPU_BUFIMAGE);
            const uint32_t time = Get32(body + DPU_IMG_TIME);
            const DpuFrameAt frame{at,
                                   time,
                                   length16,
                                   body + DPU_BUFIMAGE,
                                   static_cast<uint16_t>(held),
                                   times != nullptr ? DpuDumpTimesFrame(times, time) : 0};
            at += length;
            if (!found(ctx, frame)) break;
            continue;
        }
        FollowRecord(times, rec[0], body, bodyLen);
        at += length;
    }
    return at;
}

uint16_t DpuDumpCount(uint32_t* offsets, uint16_t max, char* dateText)
{
    if (Kind != OpenKind::Reader || offsets == nullptr || max == 0) return 0;
    SeekKnown = false;
    CountCtx c{offsets, max, 0};
    DpuDumpTimes times{};
    DpuDumpScan(0, CountOne, &c, &times, nullptr);
    if (times.dated && dateText != nullptr) std::memcpy(dateText, times.date, DPU_DATELEN);
    return c.count;
}

int16_t DpuDumpSeek(uint64_t offset)
{
    if (Kind != OpenKind::Reader) return -1;
    SeekKnown = false;
    uint8_t head[DPU_RECHEAD];
    if (std::fseek(Reader, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(head, 1, DPU_RECHEAD, Reader) != DPU_RECHEAD)
        return -1;
    uint16_t length = Get16(head + 1);
    SeekBody = length >= DPU_RECHEAD ? length - DPU_RECHEAD : 0;
    SeekKnown = true;
    return 0;
}

uint16_t DpuDumpReadFrame(_DPBUF* record, uint8_t* data, uint16_t size)
{
    if (Kind != OpenKind::Reader || record == nullptr) return 0;
    *record = _DPBUF{};
    record->pData = data;
    uint8_t img[DPU_BUFIMAGE];
    bool known = SeekKnown;
    SeekKnown = false;
    if ((known && SeekBody < DPU_BUFIMAGE) || std::fread(img, 1, sizeof img, Reader) != sizeof img)
        return 0;
    DpuDumpImageGet(img, *record);
    record->pData = data;
    // The frame ends at the end of its record and at the end of the caller's buffer.
    size_t want = record->Length;
    if (known) want = std::min<size_t>(want, SeekBody - DPU_BUFIMAGE);
    want = data != nullptr ? std::min<size_t>(want, size) : 0;
    size_t got = want > 0 ? std::fread(data, 1, want, Reader) : 0;
    record->Length = static_cast<uint16_t>(got);
    return record->Length;
}

bool DpuDumpParseDate(const char* dateText, int64_t* when)
{
    int mon, day, year, hour, min, sec;
    if (std::sscanf(dateText, "%2d/%2d/%2d %2d:%2d:%2d", &mon, &day, &year, &hour, &min, &sec) != 6)
        return false;
    std::tm tm{};
    tm.tm_year = year < 70 ? 100 + year : year;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    *when = t;
    return true;
}

void DpuDumpFormatDate(int64_t when, char out[DPU_DATELEN])
{
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    char text[64];
    if (localtime_r(&t, &tm) == nullptr ||
        std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec) != DPU_DATELEN - 1)
        std::snprintf(text, sizeof text, "00/00/00 00:00:00");
    std::memcpy(out, text, DPU_DATELEN);
}

void DpuDumpSetDate(const char* dateText)
{
    if (dateText == nullptr) {
        NextDate[0] = '\0';
        return;
    }
    std::memset(NextDate, 0, sizeof NextDate);
    std::memcpy(NextDate, dateText, strnlen(dateText, DPU_DATELEN - 1));
}

void DpuDumpSetWriting(const char* path)
{
    std::snprintf(Writing, sizeof Writing, "%s", path != nullptr ? path : "");
}

const char* DpuDumpWriting()
{
    return Writing;
}

int16_t DpuDumpNext(_DPBUF* record, uint8_t* data, uint16_t size, DpuDumpTimes* times)
{
    if (Kind != OpenKind::Reader || record == nullptr) return -1;
    SeekKnown = false;
    uint8_t body[DPU_MAXBODY];
    int type = 0;
    size_t bodyLen = 0;
    for (;;) {
        const int got = ReadRecord(&type, body, &bodyLen);
        if (got <= 0) return static_cast<int16_t>(got);
        if (type != DPU_REC_FRAME) {
            FollowRecord(times, type, body, bodyLen);
            continue;
        }
        if (bodyLen < DPU_BUFIMAGE) return -1;
        DpuDumpImageGet(body, *record);
        if (times != nullptr) DpuDumpTimesFrame(times, record->Time);
        record->pData = data;
        size_t want = std::min<size_t>(record->Length, bodyLen - DPU_BUFIMAGE);
        want = data != nullptr ? std::min<size_t>(want, size) : 0;
        if (want > 0) std::memcpy(data, body + DPU_BUFIMAGE, want);
        record->Length = static_cast<uint16_t>(want);
        return 1;
    }
}

uint64_t DpuDumpNextAt()
{
    return NextAt;
}

int16_t DpuDumpWriteFrame(const _DPBUF* record)
{
    if (Kind != OpenKind::Writer || record == nullptr) return 0;
    if (WriteFailed) return -1;
    uint8_t head[DPU_FRAMEEXTRA];
    DpuDumpFrameHead(head, record);
    size_t length = Get16(head + DPU_RECHEAD + DPU_IMG_LENGTH);
    return PutRecord(head, sizeof head, record->pData, length) ? 0 : -1;
}

int16_t DpuDumpWriteOrigin(const DpuDumpOrigin& origin)
{
    if (Kind != OpenKind::Writer) return 0;
    uint8_t image[DPU_ORIGINSIZE];
    DpuDumpOriginImage(image, origin);
    return PutRecord(image, sizeof image, nullptr, 0) ? 0 : -1;
}

int16_t DpuDumpEnd(void)
{
    int16_t result = 0;
    if (Kind == OpenKind::Reader) {
        std::fclose(Reader);
    } else if (Kind == OpenKind::Writer) {
        bool failed = WriteFailed || !Flush();
        if (close(WriterFd) != 0 && !failed) {
            ErrError(ERR_MOD_CAPTURE, ERR_CRITICAL, "Can't write dump file %s: %s", FileName,
                     std::strerror(errno));
            failed = true;
        }
        if (failed) result = -1;
    }
    Release();
    return result;
}
