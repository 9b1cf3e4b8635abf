// Shared set-up of the viewer tests: the headless window kit, the shipped
// definition file, screen capture while the viewer waits for keys, and
// pcap and dump file helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One screen: 25 lines, 80 characters each (UTF-8).
using Screen = std::vector<std::string>;

// Path of a file under the source tree.
std::string SourcePath(const std::string& rel);
// A fresh temporary directory for one test, removed when the test program ends.
std::string TempDir();

// Feeds keys (key script language) and runs fn; every "snap" in the keys
// yields one screen, in order.
template <typename Fn>
std::vector<Screen> WithKeys(const char* keys, Fn fn);
std::vector<Screen> TakeSnaps();
void FeedKeys(const char* keys);

// The current screen, as composed now.
Screen CurrentScreen();
// Row r of a screen with trailing blanks removed.
std::string Row(const Screen& s, int r);
// Whole screen as one text, rows joined by line ends.
std::string Text(const Screen& s);

// Runs the viewer's start event in dir with keys; returns the snaps.
std::vector<Screen> ViewIn(const std::string& dir, const char* keys);

// Shows one frame in the detail windows and returns the screens taken by the
// snaps of keys.
std::vector<Screen> ShowFrame(const std::vector<uint8_t>& frame, const char* keys);

// One frame of a pcap file.
struct PcapFrame {
    uint32_t usec;  // time since the first frame
    std::vector<uint8_t> data;
};
std::vector<PcapFrame> ReadPcap(const std::string& path);
// The frames of the two fixture captures: crafted frames of every kind the
// viewer decodes, and a real capture.
const std::vector<PcapFrame>& CraftedFrames();
const std::vector<PcapFrame>& LiveFrames();
// "" when text stands on the screen, else what is missing and the screen.
std::string Has(const Screen& s, const std::string& text);
// Writes frames into a dump file through the dump module.
void WriteDump(const std::string& path, const std::vector<PcapFrame>& frames);

// A frame of a capture file written by Pcap or Pcapng.
struct Frame {
    int64_t usec;     // since 1970
    uint32_t length;  // on the wire
    std::vector<uint8_t> data;
};
// A classic pcap file (microseconds, little-endian) of Ethernet frames.
std::vector<uint8_t> Pcap(const std::vector<Frame>& frames);
// The same frames as a pcapng file: section header, one interface, enhanced
// packet blocks.
std::vector<uint8_t> Pcapng(const std::vector<Frame>& frames);
// Appends v little-endian.
void Put32(std::vector<uint8_t>& out, uint32_t v);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

template <typename Fn>
std::vector<Screen> WithKeys(const char* keys, Fn fn)
{
    FeedKeys(keys);
    fn();
    return TakeSnaps();
}
