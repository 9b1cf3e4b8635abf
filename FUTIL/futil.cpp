// Configuration file reader: sections, lines and keys of a sectioned text file.
#include "FUTIL/futil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

char ConfigFile[255] = "KESTROVA.INI";
int16_t LineNumber = 0;

namespace {

// A physical line is read in pieces of at most this many characters.
constexpr int kMaxRead = 254;
constexpr int kMaxSectionName = 252;

char ToUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char ToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Printable ASCII and every byte from 0x80 up (UTF-8 and code page 437 text).
bool Kept(unsigned char c)
{
    return (c >= 0x20 && c < 0x7F) || c >= 0x80;
}

FLongLineReport LongLineReport = nullptr;

// Lines already reported, so that the many scans of one file over the same
// line say so once. A full table reports no more.
struct Reported {
    dev_t dev;
    ino_t ino;
    int16_t line;
};
Reported ReportedLines[32];
int ReportedCount = 0;

// The next character, with a CR right before a newline taken as part of the
// line end, as in a DOS text stream.
int GetChar(FILE* file)
{
    int c = std::getc(file);
    if (c == '\r') {
        int next = std::getc(file);
        if (next == '\n') return '\n';
        if (next != EOF) std::ungetc(next, file);
    }
    return c;
}

// Tells the report hook, once per file and line, that line LineNumber was cut.
void ReportLongLine(FILE* file)
{
    if (LongLineReport == nullptr) return;
    struct stat st {};
    const int fd = fileno(file);
    if (fd < 0 || fstat(fd, &st) != 0) return;
    for (int i = 0; i < ReportedCount; ++i) {
        const Reported& r = ReportedLines[i];
        if (r.dev == st.st_dev && r.ino == st.st_ino && r.line == LineNumber) return;
    }
    if (ReportedCount == static_cast<int>(std::size(ReportedLines))) return;
    ReportedLines[ReportedCount++] = {st.st_dev, st.st_ino, LineNumber};
    char link[32], path[256];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    LongLineReport(n > 0 ? path : "configuration file", LineNumber, kMaxRead);
}

// Reads at most kMaxRead characters up to and including the next newline into
// raw (which has room for kMaxRead + 1). The rest of a longer line is read
// and dropped, so it is never taken for a line of its own; cut says so.
// Returns the number of characters stored, -1 at end of file.
int ReadPiece(FILE* file, char* raw, bool& cut)
{
    int n = 0;
    int c = EOF;
    cut = false;
    while (n < kMaxRead) {
        c = GetChar(file);
        if (c == EOF) break;
        raw[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (n == kMaxRead && c != '\n') {
        // One more character may still be the line end itself.
        int rest = GetChar(file);
        if (rest != '\n' && rest != EOF) {
            cut = true;
            while ((rest = GetChar(file)) != '\n' && rest != EOF) {
            }
        }
    }
    if (n == 0) return -1;
    raw[n] = '\0';
    return n;
}

void Terminate(char* dst, int size)
{
    if (size > 0) dst[0] = '\0';
}

// Whether the line read last was longer than a line may be.
bool LastLineCut = false;

// Reads one line, drops its comment and line end, blanks out control
// characters, skips leading blanks and copies the rest into dst (at most
// size-1 characters). Returns the line's length, FERR_EOF at end of file.
int ReadLine(FILE* file, char* dst, int size)
{
    Terminate(dst, size);
    char raw[kMaxRead + 1];
    bool cut = false;
    int n = ReadPiece(file, raw, cut);
    LastLineCut = cut;
    if (n < 0) return FERR_EOF;
    if (LineNumber < INT16_MAX) ++LineNumber;
    if (cut) ReportLongLine(file);

    int end = 0;
    while (end < n && raw[end] != '#' && raw[end] != ';' && raw[end] != '\n') ++end;
    for (int i = 0; i < end; ++i) {
        if (!Kept(static_cast<unsigned char>(raw[i]))) raw[i] = ' ';
    }
    int from = 0;
    while (from < end && raw[from] == ' ') ++from;

    int len = 0;
    if (size > 0) {
        len = end - from;
        if (len > size - 1) len = size - 1;
        std::memcpy(dst, raw + from, static_cast<size_t>(len));
        dst[len] = '\0';
    }
    return len;
}

bool EqualNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (ToUpper(a[i]) != ToUpper(b[i])) return false;
    }
    return true;
}

}  // namespace

void FSetLongLineReport(FLongLineReport report)
{
    LongLineReport = report;
    ReportedCount = 0;
}

char* StrUpper(char* dst, const char* src)
{
    size_t i = 0;
    do {
        dst[i] = ToUpper(src[i]);
    } while (src[i++] != '\0');
    return dst;
}

char* StrLower(char* dst, const char* src)
{
    size_t i = 0;
    do {
        dst[i] = ToLower(src[i]);
    } while (src[i++] != '\0');
    return dst;
}

int16_t FFindSection(FILE* file, const char* name)
{
    if (std::fseek(file, 0, SEEK_SET) != 0) return FERR_REWIND;
    std::clearerr(file);
    LineNumber = 0;

    char header[kMaxSectionName + 3];
    size_t n = strnlen(name, kMaxSectionName);
    header[0] = '[';
    std::memcpy(header + 1, name, n);
    header[n + 1] = ']';
    header[n + 2] = '\0';
    size_t hlen = n + 2;

    char line[kMaxRead + 1];
    for (;;) {
        int len = ReadLine(file, line, sizeof line);
        if (len == FERR_EOF) return FERR_NOSECTION;
        if (static_cast<size_t>(len) >= hlen && EqualNoCase(line, header, hlen)) return LineNumber;
    }
}

int16_t FGetNext(FILE* file, char* buffer, int size, int keepCase)
{
    int len = ReadLine(file, buffer, size);
    if (len == FERR_EOF) return FERR_EOF;
    if (!keepCase && size > 0) StrUpper(buffer, buffer);
    if (len > 0 && buffer[0] == '[') return FERR_NEXTSECTION;
    return LineNumber;
}

int16_t FGetVar(FILE* file, const char* name, char* value, int size, int keepCase)
{
    long pos = std::ftell(file);
    if (pos < 0) return FERR_POSITION;
    int16_t line_at_entry = LineNumber;

    char key[256];
    size_t keylen = strnlen(name, sizeof key - 1);
    std::memcpy(key, name, keylen);
    key[keylen] = '\0';
    StrUpper(key, key);

    int16_t result = FERR_NOKEY;
    char line[256];
    for (;;) {
        int16_t r = FGetNext(file, line, sizeof line, 1);
        if (r == FERR_EOF || r == FERR_NEXTSECTION) break;
        size_t n = std::strcspn(line, " =");
        // Empty lines carry no key.
        if (n == 0 || n != keylen) continue;
        size_t vstart = n;
        if (keepCase) {
            // Only the key is converted; the value keeps its case.
            if (line[n] != '\0') {
                line[n] = '\0';
                vstart = n + 1;
            }
        }
        StrUpper(line, line);
        if (std::memcmp(line, key, n) != 0) continue;
        const char* v = line + vstart;
        while (*v == ' ' || *v == '=') ++v;
        if (size > 0) {
            size_t len = strnlen(v, static_cast<size_t>(size - 1));
            std::memcpy(value, v, len);
            value[len] = '\0';
        }
        result = r;
        break;
    }

    LineNumber = line_at_entry;
    std::clearerr(file);
    if (std::fseek(file, pos, SEEK_SET) != 0) return FERR_POSITION;
    return result;
}

namespace {

// The value of key name as written into setting; the key line's number or
// a failure.
int16_t ReadSetting(FILE* file, const char* name, int keepCase, FSetting* setting)
{
    *setting = FSetting{};
    const int16_t r = FGetVar(file, name, setting->text, sizeof setting->text, keepCase);
    if (r < 0) return r;
    setting->line = r;
    setting->cut = LastLineCut;
    size_t n = std::strlen(setting->text);
    while (n > 0 && setting->text[n - 1] == ' ') setting->text[--n] = '\0';
    return r;
}

}  // namespace

int16_t FGetNumber(FILE* file, const char* name, int base, long long lo, long long hi,
                   long long* out, FSetting* setting)
{
    const int16_t r = ReadSetting(file, name, 1, setting);  // as written, for the message
    if (r < 0) return r;
    const char* text = setting->text;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, base);
    if (setting->cut || end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi)
        return FERR_VALUE;
    *out = v;
    return r;
}

int16_t FGetText(FILE* file, const char* name, char* value, int size, int keepCase,
                 FSetting* setting)
{
    const int16_t r = ReadSetting(file, name, keepCase, setting);
    if (r < 0) return r;
    if (size <= 0) return FERR_VALUE;
    if (setting->cut || std::strlen(setting->text) > size_t(size - 1)) {
        value[0] = '\0';
        return FERR_VALUE;
    }
    std::snprintf(value, static_cast<size_t>(size), "%s", setting->text);
    return r;
}
