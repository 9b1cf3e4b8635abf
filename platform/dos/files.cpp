// Safe file opening for the files the program writes: no symbolic link
// followed at the final name (but for the names of the process's own
// descriptors), temporary files made by mkstemp beside their final name.
#include "platform/dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Whether path names one of the process's own descriptors ("/dev/stderr",
// "/dev/fd/2", "/proc/self/fd/2"): links that only the system makes, so
// following them writes where the user pointed the descriptor, not where a
// planted link points.
bool OwnDescriptorName(const char* path)
{
    if (std::strcmp(path, "/dev/stdout") == 0 || std::strcmp(path, "/dev/stderr") == 0) return true;
    for (const char* dir : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(dir);
        if (std::strncmp(path, dir, n) != 0 || path[n] == '\0') continue;
        return std::strspn(path + n, "0123456789") == std::strlen(path + n);
    }
    return false;
}

}  // namespace

int DosOpenWrite(const char* path, int flags, mode_t mode)
{
    const int nofollow = OwnDescriptorName(path) ? 0 : O_NOFOLLOW;
    int fd;
    do {
        fd = open(path, flags | O_WRONLY | nofollow | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int DosOpenOutput(const char* path, int flags, mode_t mode)
{
    if (std::strcmp(path, "-") == 0) return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    return DosOpenWrite(path, flags, mode);
}

bool DosInPlace(const char* path)
{
    if (std::strcmp(path, "-") == 0) return true;
    struct stat st {};
    if (lstat(path, &st) != 0) return false;
    // A planted link is refused where the file is opened; only the names of
    // the process's own descriptors are followed to what they name.
    if (S_ISLNK(st.st_mode) && (!OwnDescriptorName(path) || stat(path, &st) != 0)) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

bool DosIsRegular(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

FILE* DosFopenWrite(const char* path, bool append, mode_t mode)
{
    const int fd = DosOpenWrite(path, O_CREAT | (append ? O_APPEND : O_TRUNC), mode);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, append ? "a" : "w");
    if (!f) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

const char* DosFileError(int err)
{
    return err == ELOOP ? "is a symbolic link, not followed" : std::strerror(err);
}

int DosMakeTemp(const std::string& final, std::string& temp)
{
    std::vector<char> name(final.begin(), final.end());
    const char tail[] = ".tmp-XXXXXX";
    name.insert(name.end(), tail, tail + sizeof tail);  // with its terminator
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) temp = name.data();
    return fd;
}

int DosCommitTemp(const std::string& temp, const std::string& final)
{
    struct stat st {};
    if (lstat(final.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    return std::rename(temp.c_str(), final.c_str());
}
