// Shared set-up of the capture tests: the headless window kit with a key
// script, the memory buffer manager, the link tables, and frame builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NPD/DP/dpbuf.h"

// Starts the headless kit once per process. Keys are fed with pwl_feedkeys;
// a test that waits for more keys than it gave ends the process with exit
// code 99 instead of passing.
void CaptureKitStart();
// Brings the log (file err.log in the temp directory), the memory buffer
// manager, the capture application and its filter up, once per process.
void CaptureAppStart();
std::string CaptureErrorLog();
// Screen line row as shown, as code points, so columns count as on screen.
std::u32string ScreenLine(int row);
// The n cells of screen row row from column col, as UTF-8.
std::string ScreenAt(int row, int col, int n);
// Sets the memory buffer manager up afresh (blocks of 65000 bytes).
void CaptureMemoryStart(int16_t blocks = 4);
void CaptureMemoryEnd();

// A frame and its packet buffer record; the bytes lie in a vector of
// exactly Length bytes, so the sanitizer sees any read past the frame.
struct TestFrame {
    std::vector<uint8_t> bytes;
    _DPBUF buf{};
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;
    explicit TestFrame(std::vector<uint8_t> data, int16_t device = 0);
    TestFrame(uint8_t dstLast, uint8_t srcLast, uint16_t type, int length, int16_t device = 0);
};

// A temporary directory of the test, removed at exit.
std::string CaptureTempDir();
std::string ReadFileBytes(const std::string& path);
