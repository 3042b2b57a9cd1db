// Turns stored sample frames into the values the analysis works on: one value per frame, the mean
// of its channels, on the scale of 16-bit samples (8-bit samples keep their raw 0 to 255).
#pragma once

#include <cstdint>

#include "wav/wav_format.h"

// Decodes `frames` whole frames from `bytes` (frames × layout.FrameBytes() bytes, little-endian)
// into `values`. 8 bits: the unsigned byte; 16 bits: the value; 24 bits: the value / 256; 32 bits:
// the value / 65536; float: the value × 32767 (a value that is no finite number counts as 0, one
// beyond ±1000 as ±1000). The channels are summed in double precision and divided by their count.
void DecodeFrames(const uint8_t* bytes, int32_t frames, const SampleLayout& layout, float* values);
