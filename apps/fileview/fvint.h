// Dump file viewer internals: the detail windows' layout, the list's texts,
// the hex dump and the detail view of a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "NPD/DPU/dpuframe.h"
#include "NPD/PROTO/protodec.h"
#include "NPD/PROTO/protoout.h"
#include "platform/pw/pw.h"

// The viewer's frame buffer: the longest Ethernet frame without its FCS. A
// frame record that claims more is cut to this.
constexpr int FV_FRAMESIZE = 1514;

// The detail windows: their column, inner width and colour set, the screen
// row of the first (header) window and the row below the last window.
constexpr int FV_DETAIL_COL = 13;
constexpr int FV_DETAIL_WIDTH = PROTO_LINEWIDTH;
constexpr int FV_DETAIL_COLOUR = 7;
constexpr int FV_HEADER_ROW = 1;
constexpr int FV_DETAIL_END = 24;

// Media header positions, from the media header description.
int FvDestOffset();
int FvSrcOffset();

// The same, written into w.
bool FvPrintFieldIn(PW_WIN w, const char* fieldName, const uint8_t* bytes, int avail, int16_t mode);
// The summary and Info text of a frame of caplen captured bytes and the
// recorded length.
void FvFormatSummary(char* out, size_t size, const uint8_t* data, int caplen, uint16_t length,
                     uint32_t time, int16_t index);
void FvPrintSummaryOf(PW_WIN w, const uint8_t* data, int caplen, uint16_t length, uint32_t time,
                      int16_t index);
void FvPrintInfoOf(PW_WIN w, const uint8_t* data, int caplen);
// The summary of a frame of another link type than Ethernet, which the
// decoders do not read: the time as FvFormatSummary writes it, blank
// addresses, the link type's name in the Type column and the length.
void FvFormatLinkSummary(char* out, size_t size, const char* linkName, uint16_t length,
                         uint32_t time, int16_t index);
// The network view's text of such a frame: its link type and length.
void FvFormatLinkInfo(char* out, size_t size, const char* linkName, uint32_t length);
// One dump line of at most 16 bytes: a blank, "%02x " per byte, and from
// column 49 the bytes as characters (0x20 to 0x7F as themselves, others as
// the centred dot 0xF9). out holds at least FV_HEXLINE bytes.
constexpr int FV_HEXLINE = 49 + 16 + 1;
void FvFormatHexLine(char* out, const uint8_t* bytes, int count);
// FvHexBrowse in the data window; endMark: its bottom frame says "<end>",
// written again when the window changes size; ctrlR: Ctrl-R acts here.
int FvHexBrowseData(PW_WIN w, const uint8_t* base, int start, int end, bool endMark, bool ctrlR);

// Detail windows of a frame: opened, decoded and (ARP) waited on or browsed,
// then closed. data holds caplen captured bytes of a frame of the recorded
// length.
void FvShowFrame(const uint8_t* data, int caplen, uint16_t length);
// A frame of another link type: its bytes in hex in one window titled with
// the link type's name, browsed until a key ends it.
void FvShowLinkFrame(const char* linkName, const uint8_t* data, int caplen, uint32_t length);
// Writes the view of the frame as proto decodes it into sink: the header
// part with its "Frame:" line (and the VLAN tags), the decoder's fields;
// waits for no key. The result says what the data part shows.
ProtoDetail FvDecodeFrame(ProtoSink& sink, const ProtoNet& proto, const uint8_t* data, int caplen,
                          uint16_t length);
// The whole view as text, data part included: each part opens with a line
// "[title] (label)", each data line as in the data window. For tests.
std::string FvDecodeText(const uint8_t* data, int caplen, uint16_t length);
std::string FvDecodeTextAs(const ProtoNet& proto, const uint8_t* data, int caplen, uint16_t length);
