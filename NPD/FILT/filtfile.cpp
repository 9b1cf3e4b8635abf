// Filter files: reading and writing the six filter lists as text lines such
// as "+P P0800 L0 U100", with one warning per fault and recovery after it.
#include "NPD/FILT/filtfile.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "NPD/FILT/pktfilt.h"
#include "log/err.h"
#include "memory/ipbuf.h"
#include "platform/dos/files.h"

namespace {

FiltWarnHook warnHook = nullptr;

void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (warnHook)
        warnHook(text);
    else
        ErrWarnBox(ERR_MOD_CAPTURE, "%s", text);
}

// A character as a warning shows it: control characters would break the
// message box, so they appear as '?' (the hexadecimal value names them).
int Shown(int c)
{
    return (c < 0x20 || c == 0x7f) ? '?' : c;
}

// The next character as a text stream gives it: "\r\n" is one '\n'.
int GetChar(FILE* file)
{
    int c = getc(file);
    if (c == '\r') {
        int next = getc(file);
        if (next == '\n') return '\n';
        if (next != EOF) ungetc(next, file);
    }
    return c;
}

// Skips up to and including the next newline, or to the end of the file.
void SkipLine(FILE* file)
{
    int c;
    do c = GetChar(file);
    while (c != '\n' && c != EOF);
}

// Skips the rest of a faulty field: up to and including the next blank, or
// to the end of the file. A line end does not stop it.
void SkipField(FILE* file)
{
    int c;
    do c = getc(file);
    while (c != ' ' && c != EOF);
}

int HexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// A contents value: hexadecimal digits up to the next blank or the end of
// the file. A faulty value (a character that is neither a digit nor a blank,
// a line end among them) is refused as a whole.
void ReadContents(FILE* file, _PKTFILT* filter)
{
    char digits[FILT_CONTENTS_DIGITS + 1];
    int count = 0;
    bool cut = false;
    for (;;) {
        int c = GetChar(file);
        if (c == EOF || c == ' ') break;
        if (!isxdigit(c)) {
            Warn("Wrong contents definition");
            SkipField(file);
            return;
        }
        if (count < FILT_CONTENTS_DIGITS)
            digits[count++] = static_cast<char>(c);
        else if (!cut) {
            cut = true;
            Warn("Contents definition too long: cut to %d bytes", FILT_CONTENTS_DIGITS / 2);
        }
    }
    unsigned char bytes[FILT_CONTENTS_DIGITS / 2];
    int length = count / 2;
    const char* pair = digits;
    for (int i = 0; i < length; i++, pair += 2)
        bytes[i] = static_cast<unsigned char>(HexValue(pair[0]) * 16 + HexValue(pair[1]));
    // Without a buffer for the bytes the field is ignored.
    if (FiltSetContents(filter, bytes, length) == 0) StatusRedraw = 1;
}

// Reads "%02x:%02x:%02x:%02x:%02x:%02x" into address; false unless all six
// numbers were read.
bool ReadAddress(FILE* file, unsigned char address[6])
{
    unsigned v[6];
    if (fscanf(file, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++) address[i] = static_cast<unsigned char>(v[i]);
    return true;
}

bool ReadDecimal(FILE* file, int* value)
{
    return fscanf(file, "%d", value) == 1;
}

// The fields of one filter line, up to the newline that ends it or the end
// of the file.
void ReadFields(FILE* file, _PKTFILT* filter)
{
    for (;;) {
        int c = GetChar(file);
        if (c == EOF || c == '\n') return;
        int value = 0;
        unsigned hex = 0;
        bool set = false;
        const char* fault = nullptr;
        switch (c) {
            case ' ':
                continue;
            case 'D':
                set = ReadAddress(file, filter->DestAddress);
                if (set) filter->DestOn = 1;
                fault = "Wrong destination address definition";
                break;
            case 'S':
                set = ReadAddress(file, filter->SrcAddress);
                if (set) filter->SrcOn = 1;
                fault = "Wrong source address definition";
                break;
            case 'P':
                set = fscanf(file, "%4x", &hex) == 1;
                if (set) {
                    FiltSetProt(filter, static_cast<uint16_t>(hex));
                    filter->ProtOn = 1;
                }
                fault = "Wrong protocol type definition";
                break;
            case 'C':
                ReadContents(file, filter);
                continue;
            case 'O':
                // The offset alone switches no test on and asks for no redraw.
                if (ReadDecimal(file, &value)) {
                    filter->ContentsOffset = static_cast<int16_t>(value);
                    continue;
                }
                fault = "Wrong contents offset definition";
                break;
            case 'N':
                set = ReadDecimal(file, &value);
                if (set) {
                    filter->DeviceNumber = static_cast<int16_t>(value);
                    filter->DeviceOn = 1;
                }
                fault = "Wrong device number definition";
                break;
            case 'L':
                set = ReadDecimal(file, &value);
                if (set) {
                    filter->SizeLower = static_cast<uint16_t>(value);
                    filter->SizeOn = 1;
                }
                fault = "Wrong packet size lower limit definition";
                break;
            case 'U':
                set = ReadDecimal(file, &value);
                if (set) {
                    filter->SizeUpper = static_cast<uint16_t>(value);
                    filter->SizeOn = 1;
                }
                fault = "Wrong packet size upper limit definition";
                break;
            default:
                Warn("Unknown filter variable: %c (hex %x)", Shown(c), static_cast<unsigned>(c));
                SkipField(file);
                continue;
        }
        if (set) {
            StatusRedraw = 1;
        } else {
            Warn("%s", fault);
            SkipField(file);
        }
    }
}

// The kind of a code's sign and letter, or -1.
int16_t KindOf(int sign, int letter)
{
    int16_t base;
    switch (letter) {
        case 'P':
            base = FILT_POS_PACKET;
            break;
        case 'B':
            base = FILT_POS_START;
            break;
        case 'E':
            base = FILT_POS_STOP;
            break;
        default:
            return -1;
    }
    return static_cast<int16_t>(sign == '+' ? base : base + 1);
}

void WriteLine(FILE* file, int kind, const _PKTFILT* f)
{
    fprintf(file, "%2s", FiltKindCode[kind]);
    if (f->DestOn)
        fprintf(file, " D%02x:%02x:%02x:%02x:%02x:%02x", f->DestAddress[0], f->DestAddress[1],
                f->DestAddress[2], f->DestAddress[3], f->DestAddress[4], f->DestAddress[5]);
    if (f->SrcOn)
        fprintf(file, " S%02x:%02x:%02x:%02x:%02x:%02x", f->SrcAddress[0], f->SrcAddress[1],
                f->SrcAddress[2], f->SrcAddress[3], f->SrcAddress[4], f->SrcAddress[5]);
    if (f->ProtOn) fprintf(file, " P%04x", static_cast<unsigned>(f->ProtType));
    if (f->ContentsOn) {
        fputs(" C", file);
        for (int i = 0; f->pContents && i < f->ContentsLength; i++)
            fprintf(file, "%02x", f->pContents[i]);
        fprintf(file, " O%d", f->ContentsOffset);
    }
    if (f->DeviceOn) fprintf(file, " N%d", f->DeviceNumber);
    // As 16-bit numbers: a limit above 32767 reads back to the same bits.
    if (f->SizeOn)
        fprintf(file, " L%d U%d", static_cast<int16_t>(f->SizeLower),
                static_cast<int16_t>(f->SizeUpper));
    fputc('\n', file);
}

// A count with its thousands grouped: 1,900.
std::string Grouped(unsigned long long n)
{
    char text[32];
    int at = sizeof text - 1;
    text[at] = '\0';
    for (int digits = 0; at > 0 && (n > 0 || digits == 0); digits++, n /= 10) {
        if (digits > 0 && digits % 3 == 0) text[--at] = ',';
        text[--at] = char('0' + n % 10);
    }
    return text + at;
}

}  // namespace

FiltWarnHook FiltSetWarnHook(FiltWarnHook hook)
{
    FiltWarnHook previous = warnHook;
    warnHook = hook;
    return previous;
}

long FiltReadStream(FILE* file)
{
    long unfitted = 0;
    for (;;) {
        int c = GetChar(file);
        if (c == EOF) return unfitted;
        if (c == ' ' || c == '\n') continue;
        if (c == '#') {
            SkipLine(file);
            continue;
        }
        if (c != '+' && c != '-') {
            Warn("Wrong start of line: %c (hex %x)", Shown(c), static_cast<unsigned>(c));
            SkipLine(file);
            continue;
        }
        int letter = GetChar(file);
        if (letter == EOF) {
            Warn("Filter type missing at the end of the file");
            return unfitted;
        }
        int16_t kind = KindOf(c, letter);
        if (kind < 0) {
            Warn("Unknown filter type: %c (hex %x)", Shown(letter), static_cast<unsigned>(letter));
            // After "+" the rest of the line is read as a new line; after
            // "-" it is skipped (unless the bad letter was the line end).
            if (c == '-' && letter != '\n') SkipLine(file);
            continue;
        }
        // A record that does not fit is counted, and its line is skipped
        // whole: the rest of it is no line of its own.
        _PKTFILT* filter = FiltNew(kind, false);
        if (filter) {
            ReadFields(file, filter);
        } else {
            ++unfitted;
            if (letter != '\n') SkipLine(file);
        }
    }
}

int16_t FiltWriteStream(FILE* file)
{
    for (int kind = 0; kind < FILT_KINDS; kind++)
        for (const _PKTFILT* f = FilterHead[kind]; f; f = f->pNext) WriteLine(file, kind, f);
    return ferror(file) ? -1 : 0;
}

int16_t FiltReadPath(const char* path)
{
    FILE* file = fopen(path, "r");
    if (!file) {
        Warn("Can't open filter file %s", path);
        return -1;
    }
    // A file of many bad lines: a few boxes, then one that counts the rest.
    ErrBoxesBegin();
    const uint32_t memory = FreeMem();
    const long unfitted = FiltReadStream(file);
    if (unfitted > 0)
        Warn("%s record%s of %s did not fit in the filter memory of %s bytes",
             Grouped(unfitted).c_str(), unfitted == 1 ? "" : "s", path, Grouped(memory).c_str());
    ErrBoxesEnd(path);
    // A read that fails (a directory, an I/O error) must not pass for an
    // empty file.
    int16_t result = ferror(file) ? -1 : 0;
    if (result) Warn("Can't read filter file %s: %s", path, strerror(errno ? errno : EIO));
    fclose(file);
    return result;
}

int16_t FiltWritePath(const char* path)
{
    FILE* file = DosFopenWrite(path, false, DOS_SHARED);
    if (!file) {
        // A symbolic link at the name is refused, and said so.
        if (errno == ELOOP)
            Warn("Can't open filter file %s: %s", path, DosFileError(errno));
        else
            Warn("Can't open filter file %s", path);
        return -1;
    }
    // A full disk must not leave a cut file that looks complete.
    int16_t result = FiltWriteStream(file);
    int err = result ? errno : 0;
    if (fclose(file) != 0 && result == 0) {
        result = -1;
        err = errno;
    }
    if (result) Warn("Can't write filter file %s: %s", path, strerror(err ? err : EIO));
    return result;
}
