// The FFT's twiddle tables kept from one transform to the next, and the ladders the passes build
// from them: both depend only on the FFT length, and a folder holds many files of a few lengths.
// Every table and every ladder up to 2^19 points is kept (together under 8 MB); of the longer
// ones only the last one made. That one never raises the peak of a folder much: a file of half
// its length or less needs 12 bytes a point, the table 4 a point of its own length, together no
// more than its own file needed, and a ladder takes well under 1 MB. Tables and ladders are
// shared between the threads that analyse files at the same time; one is given back when the
// last transform using it has finished.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/fft_passes.h"
#include "analysis/huge_array.h"

// A filled table of N/2 factors (N/2 + 1 elements).
using SharedTwiddles = std::shared_ptr<const HugeArray>;

// The kept table of `fftLength`, or nothing.
SharedTwiddles KeptTwiddles(int32_t fftLength);
// Keeps a table just filled for `fftLength` (a table already kept for it stays) and returns it
// shared: the caller's share keeps it alive whatever is released meanwhile.
SharedTwiddles KeepTwiddles(int32_t fftLength, HugeArray&& table);
// The same for the passes' ladders (made with the default layout).
using SharedLadder = std::shared_ptr<const FftLadder>;
SharedLadder KeptLadder(int32_t fftLength);
SharedLadder KeepLadder(int32_t fftLength, FftLadder&& ladder);
// The precise estimate's tables of e^(-2 pi i k / N) for k from 0 to N/2 - 1, as (Re, Im) pairs
// of doubles: every length up to 2^16, the longest that estimate takes, is kept (together under
// 1 MB, about what one file's samples take).
using SharedPreciseTwiddles = std::shared_ptr<const MemoryBlock>;
SharedPreciseTwiddles KeptPreciseTwiddles(int32_t fftLength);
SharedPreciseTwiddles KeepPreciseTwiddles(int32_t fftLength, MemoryBlock&& table);
// Gives back every kept table and ladder (a table still in use goes when its transform ends).
void ReleaseKeptTwiddles();
