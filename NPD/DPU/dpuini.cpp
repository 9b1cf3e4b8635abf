// Definition files: reads DP.INI, a stream of words that declares fields and
// lists key bytes with a one-word description for each, into one list per field.
#include "NPD/DPU/dpuini.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log/err.h"

_DPUFIELD fieldinfo[DPU_NFIELDS];

namespace {

constexpr int WordMax = 255;

// Field names in ID order; the entry after the last declared one is empty.
char FieldNames[DPU_NFIELDS][DPU_MAXNAME + 1];
int16_t FieldCount;
int16_t DefCount[DPU_NFIELDS];  // definitions per field; counts are signed 16-bit
bool Loaded;

// The word stream of the file being loaded, with room for one word that a
// definition read too far and gives back.
struct WordStream {
    FILE* file;
    const char* path;
    char held[WordMax + 1];
    bool haveHeld;
};

bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads the next word, at most 255 characters (the rest of a longer word is
// dropped). The blank that ends the word is left in the stream, so that a
// comment word knows whether its line goes on. False at the end of the file.
bool ReadWord(WordStream& ws, char* word)
{
    if (ws.haveHeld) {
        ws.haveHeld = false;
        std::memcpy(word, ws.held, sizeof ws.held);
        return true;
    }
    int c;
    do {
        c = std::getc(ws.file);
    } while (c != EOF && IsBlank(c));
    if (c == EOF) return false;
    int n = 0;
    while (c != EOF && !IsBlank(c)) {
        if (n < WordMax) word[n++] = static_cast<char>(c);
        c = std::getc(ws.file);
    }
    if (c != EOF) std::ungetc(c, ws.file);
    word[n] = '\0';
    return true;
}

void HoldWord(WordStream& ws, const char* word)
{
    std::snprintf(ws.held, sizeof ws.held, "%s", word);
    ws.haveHeld = true;
}

void SkipLine(WordStream& ws)
{
    int c;
    do {
        c = std::getc(ws.file);
    } while (c != EOF && c != '\n');
}

// A C-style integer constant (decimal, 0x hexadecimal, 0 octal), the whole word.
bool ParseNumber(const char* word, long long* value)
{
    if (word[0] == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(word, &end, 0);
    if (*end != '\0' || end == word) return false;
    if (errno == ERANGE) v = static_cast<long long>(std::strtoull(word, nullptr, 0));
    *value = v;
    return true;
}

bool IsDefine(const char* word)
{
    return strcasecmp(word, "DEFINE") == 0;
}

// A word of the file as a warning shows it: bytes other than printable ASCII
// as \xNN (a garbage file's bytes would be drawn as line graphics and
// control codes), and at most 60 characters of it.
class Shown {
public:
    explicit Shown(const char* word)
    {
        size_t at = 0;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(word); *p; ++p) {
            const bool plain = *p > 0x20 && *p < 0x7F;
            if (at + (plain ? 1 : 4) > kShown) {
                std::snprintf(text_ + at, sizeof text_ - at, "...");
                return;
            }
            if (plain)
                text_[at++] = static_cast<char>(*p);
            else
                at += static_cast<size_t>(
                    std::snprintf(text_ + at, sizeof text_ - at, "\\x%02X", *p));
        }
        text_[at] = '\0';
    }
    const char* text() const { return text_; }

private:
    static constexpr size_t kShown = 60;
    char text_[kShown + 4] = "";
};

// A word that starts something of its own: a comment, a declaration or a
// definition. A definition that meets one where it expects a key byte or its
// description is incomplete, and the word is read again from the top.
bool StartsItem(const char* word)
{
    return word[0] == '#' || IsDefine(word) || DpuIniFindId(word) >= 0;
}

void ReadDeclaration(WordStream& ws)
{
    char name[WordMax + 1];
    char keyLen[WordMax + 1];
    char descLen[WordMax + 1];
    char kind[WordMax + 1];
    if (!ReadWord(ws, name)) {
        ErrWarnBox(ERR_MOD_DP, "DpuIniInit: declaration in init file %s is incomplete", ws.path);
        return;
    }
    if (!ReadWord(ws, keyLen) || !ReadWord(ws, descLen) || !ReadWord(ws, kind)) {
        ErrWarnBox(ERR_MOD_DP,
                   "DpuIniInit: declaration of fieldname %s in init file %s is incomplete",
                   Shown(name).text(), ws.path);
        return;
    }
    if (FieldCount >= DPU_MAXFIELDS) {
        ErrWarnBox(ERR_MOD_DP, "DpuIniInit: ID of fieldname %s in init file too large",
                   Shown(name).text());
        return;
    }
    _DPUFIELD& f = fieldinfo[FieldCount];
    long long n = 0;
    if (!ParseNumber(keyLen, &n)) n = 0;
    if (n > DPU_MAXKEY) {
        ErrWarnBox(ERR_MOD_DP, "DpuIniInit: keylength of fieldname %s in init file too large",
                   Shown(name).text());
        n = DPU_MAXKEY;
    } else if (n < 1) {
        ErrWarnBox(ERR_MOD_DP, "DpuIniInit: keylength of fieldname %s in init file too small",
                   Shown(name).text());
        n = 1;
    }
    f.KeyLen = static_cast<int16_t>(n);
    bool widthOk = ParseNumber(descLen, &n);
    if (widthOk && n > DPU_MAXDESC) {
        ErrWarnBox(ERR_MOD_DP,
                   "DpuIniInit: descriptionlength of fieldname %s in init file too large",
                   Shown(name).text());
        n = DPU_MAXDESC;
    } else if (!widthOk || n < 0) {
        ErrWarnBox(ERR_MOD_DP,
                   "DpuIniInit: descriptionlength of fieldname %s in init file too small",
                   Shown(name).text());
        n = 0;
    }
    f.DescLen = static_cast<int16_t>(n);
    f.Hex = strcasecmp(kind, "HEX") == 0 ? 1 : 0;
    f.pDefs = nullptr;
    std::snprintf(FieldNames[FieldCount], sizeof FieldNames[0], "%.*s", DPU_MAXNAME, name);
    FieldCount++;
    FieldNames[FieldCount][0] = '\0';
}

void ReadDefinition(WordStream& ws, int16_t id, const char* fieldName)
{
    _DPUFIELD& f = fieldinfo[id];
    _DPUDEF* def = new (std::nothrow) _DPUDEF{};
    if (def == nullptr) {
        ErrWarnBox(ERR_MOD_DP, "DpuIniInit: Not enough memory too add new definition");
        return;
    }
    char word[WordMax + 1];
    for (int k = 0; k < f.KeyLen; k++) {
        long long v = 0;
        if (!ReadWord(ws, word)) {
            ErrWarnBox(ERR_MOD_DP,
                       "DpuIniInit: definition of fieldname %s in init file %s is incomplete",
                       Shown(fieldName).text(), ws.path);
            delete def;
            return;
        }
        if (!ParseNumber(word, &v)) {
            // Too few key bytes: the word is the description or the next item.
            ErrWarnBox(ERR_MOD_DP,
                       "DpuIniInit: definition of fieldname %s in init file %s is incomplete",
                       Shown(fieldName).text(), ws.path);
            if (StartsItem(word)) HoldWord(ws, word);
            delete def;
            return;
        }
        def->Key[k] = static_cast<uint8_t>(v & 0xFF);
    }
    bool haveWord = ReadWord(ws, word);
    if (!haveWord || StartsItem(word)) {
        ErrWarnBox(ERR_MOD_DP,
                   "DpuIniInit: definition of fieldname %s in init file %s is incomplete",
                   Shown(fieldName).text(), ws.path);
        if (haveWord) HoldWord(ws, word);
        delete def;
        return;
    }
    std::snprintf(def->Description, sizeof def->Description, "%-*.*s", f.DescLen, f.DescLen, word);
    if (DefCount[id] == INT16_MAX) {
        ErrWarnBox(ERR_MOD_DP, "DpuIniInit: too many definitions of fieldname %s in init file %s",
                   Shown(fieldName).text(), ws.path);
        delete def;
        return;
    }
    DefCount[id]++;
    def->pNext = f.pDefs;
    f.pDefs = def;
}

bool IsRegularFile(FILE* file)
{
    struct stat st {};
    return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

FILE* OpenRegular(const char* name)
{
    FILE* file = std::fopen(name, "r");
    if (file != nullptr && !IsRegularFile(file)) {
        std::fclose(file);
        file = nullptr;
    }
    return file;
}

// path as given, else its bare name in the current directory, else in each
// directory of INIT. opened receives the name that was opened.
FILE* OpenDefinitionFile(const char* path, char* opened, size_t size)
{
    FILE* file = OpenRegular(path);
    if (file != nullptr) {
        std::snprintf(opened, size, "%s", path);
        return file;
    }
    const char* slash = std::strrchr(path, '/');
    const char* bare = slash != nullptr ? slash + 1 : path;
    if (bare[0] == '\0') return nullptr;
    std::snprintf(opened, size, "%s", bare);
    if ((file = OpenRegular(opened)) != nullptr) return file;
    const char* dirs = std::getenv("INIT");
    if (dirs == nullptr) return nullptr;
    while (*dirs != '\0') {
        size_t len = std::strcspn(dirs, ";:");
        if (len > 0) {
            int n = std::snprintf(opened, size, "%.*s%s%s", static_cast<int>(len), dirs,
                                  dirs[len - 1] == '/' ? "" : "/", bare);
            if (n > 0 && static_cast<size_t>(n) < size && (file = OpenRegular(opened)) != nullptr)
                return file;
        }
        dirs += len;
        if (*dirs != '\0') dirs++;
    }
    return nullptr;
}

bool ValidId(int16_t id)
{
    return id >= 0 && id < FieldCount;
}

// Copies at most max characters of src and a terminator.
void CopyCut(char* dst, const char* src, size_t max)
{
    size_t n = strnlen(src, max);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

int16_t DpuIniInit(const char* path)
{
    if (Loaded) return 0;
    for (auto& f : fieldinfo) f.pDefs = nullptr;
    for (auto& n : DefCount) n = 0;
    if (path == nullptr) return -1;
    char opened[4096];
    FILE* file = OpenDefinitionFile(path, opened, sizeof opened);
    if (file == nullptr) return -1;
    WordStream ws{file, opened, {}, false};
    char word[WordMax + 1];
    // A garbage file raises the same warning many times: a few boxes, then one
    // that counts the rest.
    ErrBoxesBegin();
    while (ReadWord(ws, word)) {
        if (word[0] == '#') {
            SkipLine(ws);
        } else if (IsDefine(word)) {
            ReadDeclaration(ws);
        } else if (int16_t id = DpuIniFindId(word); id >= 0) {
            ReadDefinition(ws, id, word);
        } else {
            ErrWarnBox(ERR_MOD_DP, "DpuIniInit: ID of fieldname %s in init file %s was too large",
                       Shown(word).text(), opened);
        }
    }
    ErrBoxesEnd(opened);
    std::fclose(file);
    Loaded = true;
    return 0;
}

int16_t DpuIniFindId(const char* name)
{
    if (name == nullptr) return -1;
    for (int16_t id = 0; id < FieldCount; id++)
        if (strcasecmp(name, FieldNames[id]) == 0) return id;
    return -1;
}

_DPUDEF* DpuIniFindDef(int16_t id, const uint8_t* data)
{
    if (!ValidId(id) || data == nullptr) return nullptr;
    const _DPUFIELD& f = fieldinfo[id];
    for (_DPUDEF* def = f.pDefs; def != nullptr; def = def->pNext)
        if (std::memcmp(def->Key, data, static_cast<size_t>(f.KeyLen)) == 0) return def;
    return nullptr;
}

int16_t DpuIniCountDefs(int16_t id)
{
    if (!ValidId(id)) return 0;
    int16_t n = 0;
    for (const _DPUDEF* def = fieldinfo[id].pDefs; def != nullptr; def = def->pNext) n++;
    return n;
}

int16_t DpuIniGetKeys(int16_t id, uint8_t* out)
{
    if (!ValidId(id) || out == nullptr) return 0;
    int16_t n = 0;
    for (const _DPUDEF* def = fieldinfo[id].pDefs; def != nullptr; def = def->pNext, n++)
        std::memcpy(out + static_cast<size_t>(DPU_MAXKEY) * n, def->Key,
                    static_cast<size_t>(fieldinfo[id].KeyLen));
    return n;
}

int16_t DpuIniGetDefs(int16_t id, char* out)
{
    if (!ValidId(id) || out == nullptr) return 0;
    int16_t n = 0;
    for (const _DPUDEF* def = fieldinfo[id].pDefs; def != nullptr; def = def->pNext, n++)
        CopyCut(out + static_cast<size_t>(DPU_DEFSLOT) * (n + 1), def->Description,
                DPU_DEFSLOT - 1);
    return n;
}

int16_t DpuIniGetDefPairs(int16_t id, uint8_t* out)
{
    if (!ValidId(id) || out == nullptr) return 0;
    int16_t n = 0;
    for (const _DPUDEF* def = fieldinfo[id].pDefs; def != nullptr; def = def->pNext, n++) {
        uint8_t* entry = out + static_cast<size_t>(DPU_PAIRSLOT) * n;
        std::memcpy(entry, def->Key, static_cast<size_t>(fieldinfo[id].KeyLen));
        // The text and its terminator must stay inside the 26-byte entry.
        CopyCut(reinterpret_cast<char*>(entry + DPU_PAIRDESC), def->Description,
                DPU_PAIRSLOT - DPU_PAIRDESC - 1);
    }
    return n;
}

void DpuIniEnd(void)
{
    for (auto& f : fieldinfo) {
        for (_DPUDEF* def = f.pDefs; def != nullptr;) {
            _DPUDEF* next = def->pNext;
            delete def;
            def = next;
        }
        f = _DPUFIELD{};
    }
    for (auto& name : FieldNames) name[0] = '\0';
    for (auto& n : DefCount) n = 0;
    FieldCount = 0;
    Loaded = false;
}
