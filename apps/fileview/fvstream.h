// The stream window: the payload of the TCP connection or UDP conversation a
// frame belongs to, both directions in the order they were read.
#pragma once

#include <cstdint>

// Gathers the conversation of frame k (from 0) of the open file and shows it
// until Enter or Esc. Returns the frame of the line at the top on Enter, -1
// on Esc; a frame that is neither TCP nor UDP gets a warning and -1.
int32_t FvStreamShow(int32_t k);
