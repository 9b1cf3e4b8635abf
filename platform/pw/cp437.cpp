// Code page 437 to Unicode, for drawing and for snapshots.
#include "platform/pw/cp437.h"

namespace {

// Bytes 0x80..0xFF.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes 0xB3..0xDA, the line drawing block: up, down, left, right arms.
constexpr uint8_t U = kPwArmUp, D = kPwArmDown, L = kPwArmLeft, R = kPwArmRight;
// Indexed by b - 0xB3, so the 40 entries must stay in byte order. Single and double forms share a
// value: 0xC4 (index 17) and 0xCD (index 26) both give L | R.
constexpr uint8_t kArms[0xDA - 0xB3 + 1] = {
    U | D,     U | D | L,     U | D | L,     U | D | L, D | L,         D | L,     U | D | L,
    U | D,     D | L,         U | L,         U | L,     U | L,         D | L,     U | R,
    U | L | R, D | L | R,     U | D | R,     L | R,     U | D | L | R, U | D | R, U | D | R,
    U | R,     D | R,         U | L | R,     D | L | R, U | D | R,     L | R,     U | D | L | R,
    U | L | R, U | L | R,     D | L | R,     D | L | R, U | R,         U | R,     D | R,
    D | R,     U | D | L | R, U | D | L | R, U | L,     D | R,
};

}  // namespace

int PwCp437Arms(uint8_t b)
{
    // The range test keeps the index inside kArms. The 0 for other bytes matches no case in the
    // terminal backend's switch, which then tries shades, blocks and ASCII.
    return b >= 0xB3 && b <= 0xDA ? kArms[b - 0xB3] : 0;
}

char PwCp437Ascii(uint8_t b)
{
    if (b >= 0x20 && b < 0x7F) return static_cast<char>(b);
    // 0xFF is the no-break space, so it becomes a blank like the control bytes instead of reaching
    // the '?' at the end.
    if (b < 0x20 || b == 0xFF) return ' ';
    switch (b) {
        case 0xE6:
            return 'u';  // micro
        case 0xF9:
        case 0xFA:
            return '.';  // centred dots
        case 0xFE:
            return '#';  // small square
        case 0xF8:
            return 'o';  // degree
        case 0xF1:
            return '+';  // plus-minus
        default:
            break;
    }
    // Letters with accents: the letter without.
    static constexpr char kLetters[] = "CueaaaaceeeiiiAAEaAooouuyOU";
    // The string covers 0x80 to 0x9A, one letter per byte in order; the - 1 leaves out its
    // terminating NUL. So 0x81 gives 'u', while 0x9B is past the end and gives '?'.
    if (b >= 0x80 && b < 0x80 + sizeof kLetters - 1) return kLetters[b - 0x80];
    return '?';
}

char32_t PwCp437ToUnicode(uint8_t b)
{
    if (b < 0x20) return U' ';
    // 0x7F has a glyph in this code page, so it must be caught before the ASCII range below would
    // return it as the DEL control.
    if (b == 0x7F) return U'\u2302';
    if (b < 0x80) return b;
    return kHigh[b - 0x80];
}

uint8_t PwUnicodeToCp437(char32_t u)
{
    if (u >= 0x20 && u < 0x7F) return static_cast<uint8_t>(u);
    // The position in kHigh gives the byte: U+00E9 is found at index 2 and returns 0x82. Control
    // characters are not in the table and end at 0, which makes the terminal backend's ReadKey go
    // on to the next key.
    for (int i = 0; i < 128; ++i) {
        if (kHigh[i] == u) return static_cast<uint8_t>(0x80 + i);
    }
    return 0;
}

// Writes no terminating NUL, so the caller must use the returned length.
size_t PwUtf8Encode(char32_t u, char* out)
{
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    // For example U+2500 splits into 0x2, 0x14 and 0x00, giving the bytes E2 94 80.
    if (u < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (u >> 12));
        out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (u & 0x3F));
        return 3;
    }
    // Characters from PwCp437ToUnicode never get this far, as kHigh holds 16-bit values.
    out[0] = static_cast<char>(0xF0 | (u >> 18));
    out[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (u & 0x3F));
    return 4;
}
