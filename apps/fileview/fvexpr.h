// Display filter expressions: a filter in libpcap's syntax, compiled for the
// link type of the viewer's file and run on each frame's captured bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest expression the viewer takes.
constexpr int FV_EXPR_MAX = 2047;
// Room for libpcap's message (its PCAP_ERRBUF_SIZE) and a line of ours.
constexpr size_t FV_EXPR_ERRLEN = 320;

// Compiles text for frames of linktype (a DLT_ value) and makes it the
// expression that FvExprPasses runs, freeing the one before; empty text
// drops the expression. A text that does not compile leaves the expression
// as it was: false, with libpcap's message in err.
bool FvExprSet(const char* text, int linktype, char* err, size_t errlen);
// Only whether text compiles for linktype: false with libpcap's message.
bool FvExprCheck(const char* text, int linktype, char* err, size_t errlen);
// Drops the expression and frees its program.
void FvExprClear();
// Whether an expression is set, and its text ("" without one).
bool FvExprOn();
const char* FvExprText();
// Whether a frame of caplen bytes at data, wirelen bytes long on the wire,
// passes the expression; every frame does while none is set.
bool FvExprPasses(const uint8_t* data, uint32_t caplen, uint32_t wirelen);
