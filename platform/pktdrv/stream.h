// A capture arriving as a stream, on standard input or through a named pipe
// (a remote capture: ssh host tcpdump -U -w -): a stdio stream for libpcap to
// read its pcap or pcapng data from, front to back, without seeking. A read
// waits for data, and ends as the stream's end does once told to stop, so a
// replay thread that waits in one can always be ended. Private to
// platform/pktdrv.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class PktStream {
public:
    // True for "-" (standard input) and for what is not a regular file: a
    // named pipe, a socket, a character device.
    static bool IsStream(const std::string& path);
    // Opens path without waiting for a writer to appear; NULL with the
    // cause in why. Standard input is open to one stream at a time.
    static std::unique_ptr<PktStream> Open(const std::string& path, std::string& why);
    ~PktStream();
    PktStream(const PktStream&) = delete;
    PktStream& operator=(const PktStream&) = delete;

    // A stdio stream over it, for pcap_fopen_offline (closing it leaves the
    // descriptor to this object, which must outlive it); NULL without memory.
    FILE* TakeFile();
    // From any thread: reads waiting now and from now on end at once.
    void Stop();

private:
    PktStream(int fd, int stopFd);
    static std::unique_ptr<PktStream> OpenFd(const std::string& path, std::string& why);
    static ssize_t Read(void* cookie, char* buf, size_t size);

    int Fd;
    int StopFd;  // an eventfd, readable once Stop was called
    bool Stdin = false;
};
