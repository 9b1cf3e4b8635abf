// Code page 437 to Unicode and UTF-8, for drawing and for snapshots.
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode character drawn for byte b of a text. Control bytes draw as a blank.
char32_t PwCp437ToUnicode(uint8_t b);
// The byte standing for Unicode character u, or 0 when code page 437 has none.
uint8_t PwUnicodeToCp437(char32_t u);
// Appends the UTF-8 form of u to out (room for 4 bytes); returns the bytes written.
size_t PwUtf8Encode(char32_t u, char* out);
