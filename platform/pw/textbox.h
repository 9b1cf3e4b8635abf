// The kit's boxes of text (questions, message boxes, "Please wait"): a
// centred window as wide as its lines need, broken anew when the screen
// changes its size.
#pragma once

#include "platform/pw/pw_internal.h"

namespace pw_dialog {

// A box's title and text, kept by its opener while the box is open.
struct BoxText {
    const char* title;
    const char* text;
};

// A centred box of text lines, as wide as they need.
PW_WIN TextBox(const BoxText& t, int colour);

}  // namespace pw_dialog
