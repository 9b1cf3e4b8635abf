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

// Which arms of a line drawing character reach the cell's edges (0 for other
// characters), single and double lines alike.
enum : int { kPwArmUp = 1, kPwArmDown = 2, kPwArmLeft = 4, kPwArmRight = 8 };
int PwCp437Arms(uint8_t b);
// The nearest ASCII character for byte b ('?' where there is none).
char PwCp437Ascii(uint8_t b);
