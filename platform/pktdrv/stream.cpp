// Capture streams on standard input and named pipes, read through a stdio
// cookie stream whose reads poll the descriptor together with a stop event.
#include "platform/pktdrv/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

bool PktStream::IsStream(const std::string& path)
{
    if (path == "-") return true;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace {

// Standard input has one reader: two would each get pieces of the stream.
std::atomic<bool> StdinTaken{false};

}  // namespace

std::unique_ptr<PktStream> PktStream::Open(const std::string& path, std::string& why)
{
    const bool stdinWanted = path == "-";
    if (stdinWanted && StdinTaken.exchange(true)) {
        why = "standard input is read by another packet driver";
        return nullptr;
    }
    std::unique_ptr<PktStream> s = OpenFd(path, why);
    if (!s && stdinWanted) StdinTaken.store(false);
    if (s) s->Stdin = stdinWanted;
    return s;
}

std::unique_ptr<PktStream> PktStream::OpenFd(const std::string& path, std::string& why)
{
    // Without O_NONBLOCK, opening a named pipe waits for its writer; the
    // wait belongs in the replay thread's reads, where a stop ends it.
    const int fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                               : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = (path == "-" ? std::string("standard input") : path) + ": " + std::strerror(errno);
        return nullptr;
    }
    const int stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        why = std::string("eventfd: ") + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<PktStream>(new PktStream(fd, stopFd));
}

PktStream::PktStream(int fd, int stopFd) : Fd(fd), StopFd(stopFd) {}

PktStream::~PktStream()
{
    if (Stdin) StdinTaken.store(false);
    close(Fd);
    close(StopFd);
}

FILE* PktStream::TakeFile()
{
    cookie_io_functions_t io{};
    io.read = Read;
    return fopencookie(this, "r", io);
}

void PktStream::Stop()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(StopFd, &one, sizeof one);
}

ssize_t PktStream::Read(void* cookie, char* buf, size_t size)
{
    auto* self = static_cast<PktStream*>(cookie);
    for (;;) {
        struct pollfd fds[2] = {{self->Fd, POLLIN, 0}, {self->StopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents) return 0;  // stopped: as at the end of the stream
        // A pipe whose writer has not come yet polls as not readable; one
        // whose writer has gone reads 0, its end.
        const ssize_t n = read(self->Fd, buf, size);
        if (n >= 0) return n;
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
}
