// File choice dialog: the user edits a file mask that starts as the current
// directory plus the caller's mask, then picks a name from the kit's file list.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/pw/pw.h"

namespace {

constexpr int kMaskLen = 260;  // longest mask text

constexpr int DirMax = 245;  // longest current directory that starts the mask
constexpr int PickedMax = 4096;

// The current directory with "/" at its end, or an empty text when it cannot
// be found or is too long to start a mask.
void CurrentDir(char* out, size_t size)
{
    out[0] = '\0';
    if (size < DirMax + 2 || getcwd(out, DirMax + 1) == nullptr) {
        out[0] = '\0';
        return;
    }
    size_t len = std::strlen(out);
    if (len == 0 || out[len - 1] != '/') std::memcpy(out + len, "/", 2);
}

// Puts the chosen name into the caller's buffer: the full name, or, when
// that is too long and the file lies under the current directory, the name
// relative to it. False when neither fits.
bool StoreName(const char* picked, char* path, int pathSize)
{
    size_t size = static_cast<size_t>(pathSize);
    if (std::strlen(picked) < size) {
        std::memcpy(path, picked, std::strlen(picked) + 1);
        return true;
    }
    char dir[DirMax + 2];
    CurrentDir(dir, sizeof dir);
    size_t dirLen = std::strlen(dir);
    if (dirLen > 0 && std::strncmp(picked, dir, dirLen) == 0 &&
        std::strlen(picked + dirLen) < size) {
        std::memcpy(path, picked + dirLen, std::strlen(picked + dirLen) + 1);
        return true;
    }
    return false;
}

}  // namespace

int pw_getfile(const char* title, const char* mask, char* path, int16_t* index, int pathSize)
{
    char text[kMaskLen + 1];
    char dir[DirMax + 2];
    CurrentDir(dir, sizeof dir);
    std::snprintf(text, sizeof text, "%s%s", dir, mask != nullptr ? mask : "");
    int16_t position = 0;
    if (index == nullptr) index = &position;

    PW_WIN w = pw_open(14, 4, 1, 52, title != nullptr ? title : "", 0, 1);
    if (w == nullptr) return 27;
    pw_shade(w);
    int result = 27;
    for (;;) {
        // Mode 7: the first printable key replaces the text; file names keep their case.
        if (pw_input(w, 0, 0, "", 0, 1, 50, text, kMaskLen, nullptr, 7) == 27) break;
        char picked[PickedMax] = "";
        if (pw_fileselect(14, 58, 7, 128, index, text, picked) != 0) continue;
        if (path != nullptr && pathSize > 0 && StoreName(picked, path, pathSize)) {
            result = 13;
            break;
        }
        pw_warning("File name too long: %s", picked);
    }
    pw_close(w);
    return result;
}
