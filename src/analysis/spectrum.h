// Magnitude spectrum and peak search.
#pragma once

#include <cstdint>

#include "analysis/huge_array.h"

constexpr int32_t kLowestBin = 5;

// Every element 0 to Count becomes (|z|, 0).
void ComputeMagnitudes(HugeArray& spectrum);
// Elements 0 to N div 2 become (|z|, 0): every bin the peak search and the pitch profile read (the
// upper half mirrors the lower one for real samples). The rest keep their transform values.
void ComputeLowerMagnitudes(HugeArray& spectrum);
// Strongest bin from 5 to N div 2, ties to the lowest; 0 when no bin there is above 0.
int32_t FindPeakBin(const HugeArray& spectrum);
