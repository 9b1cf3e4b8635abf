// The in-process test driver: unit tests make it resident at a vector, inject
// frames (delivered through the open handle's receiver in the caller's thread)
// and make driver calls fail with chosen error codes.
#pragma once

#include <cstdint>

struct PktDrvTestSetup {
    const char* Name = "TestDriver";
    uint16_t Version = 1;
    uint8_t Class = 1;       // DIX Ethernet
    uint16_t Type = 0xFFFF;  // any type
    uint8_t Number = 0;
    uint8_t Functionality = 1;
    uint8_t Address[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
};

// Makes a test driver resident at intno (replacing what was there). Marks the
// drivers as loaded, so that no configuration is read. Returns 0, or -1 for a
// vector outside 0x60..0x80.
int PktDrvTestInstall(int16_t intno, const PktDrvTestSetup& setup = PktDrvTestSetup{});

// Puts a bare handler image at intno, with no driver behind it: offset 0 when
// image is NULL, otherwise the image's bytes (a copy is kept). Marks the
// drivers as loaded.
void PktDrvTestSetImage(int16_t intno, const uint8_t* image, int length);

// The next call of function fn on the driver at intno fails with error code
// err (once). err 0 cancels.
void PktDrvTestRefuse(int16_t intno, uint8_t fn, uint8_t err);

// Number of calls of function fn that reached the driver at intno, failed
// ones included.
int PktDrvTestCalls(int16_t intno, uint8_t fn);

// Handles open on the driver at intno, and the receive mode last set.
int PktDrvTestOpenHandles(int16_t intno);
uint16_t PktDrvTestMode(int16_t intno);

// Delivers one frame as the driver would: first upcall, copy, second upcall,
// to the first open handle whose type matches. Returns 1 when delivered, 0
// when the receiver gave no buffer (dropped), -1 when no handle takes it.
// stampUs: the frame's arrival on the time source's scale, 0 for none.
int PktDrvTestDeliver(int16_t intno, const uint8_t* frame, uint16_t length, uint64_t stampUs = 0);

// Makes the driver at intno one that the main flow reads, as a live capture
// is read (PktDrvPollFd, PktDrvPoll): the frame waits in the driver until a
// poll hands it up where it lies. -1 for no test driver at intno.
int PktDrvTestKeep(int16_t intno, const uint8_t* frame, uint16_t length);

// From now on (off true) the live and file drivers named on the command line
// or in the DRIVERS section are parsed as always but not opened: a test
// driver stands in for each. For fuzzing the driver names, which must reach
// neither the machine's interfaces nor its files.
void PktDrvTestBackendsOff(bool off);
