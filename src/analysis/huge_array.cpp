#include "analysis/huge_array.h"

#include <cstdint>
#include <utility>

#include "analysis/twiddle_cache.h"
#include "platform/memory.h"

namespace {

// Room that must be free beyond the block itself; it is checked, not allocated.
constexpr int64_t kMemoryReserve = 4096;
// Frames from this count on get no FFT length: the array's byte offsets (8 per element, the spare
// element included) must stay within 32-bit signed values, so the largest length is 2^27.
constexpr int32_t kLargestFftLength = int32_t{1} << 27;

int64_t BlockBytes(int32_t count) { return (int64_t{count} + 1) * int64_t{sizeof(Complex)}; }

}  // namespace

HugeArray::HugeArray(HugeArray&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}

HugeArray& HugeArray::operator=(HugeArray&& other) noexcept {
  if (this != &other) {
    Done();
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

bool HugeArray::Init(int32_t count) {
  Done();
  count_ = count;
  data_ = nullptr;
  if (count < 0) return false;
  if (!BlockAvailable(BlockBytes(count) + kMemoryReserve)) return false;
  data_ = static_cast<Complex*>(AllocateBlock(BlockBytes(count)));
  if (data_ == nullptr) return false;
  // The elements are not cleared: each is written before it is read. The spare element is never
  // written, yet the magnitudes convert it; it starts as 0 so that no indeterminate value is read.
  data_[count] = Complex{0.0f, 0.0f};
  return true;
}

void HugeArray::Done() {
  if (data_ != nullptr) ReleaseBlock(data_, BlockBytes(count_));
  data_ = nullptr;
}

int32_t FftLengthFor(int32_t frames) {
  if (frames < 1 || frames >= kLargestFftLength) return 0;
  int32_t length = 2;
  while (length <= frames) length *= 2;
  return length;
}

bool CreateSpectrum(int32_t dataSize, uint16_t blockAlign, HugeArray& spectrum) {
  // A zero BlockAlign is refused by the header reader; here it simply means no frames.
  int32_t frames = blockAlign == 0 ? 0 : dataSize / int32_t{blockAlign};
  // A length that cannot be represented cannot be held either: that is a shortage of memory.
  int32_t fftLength = FftLengthFor(frames);
  if (fftLength == 0) return false;
  // The spectrum takes (N + 1) * 8 bytes and the FFT's twiddle table (N/2 + 1) * 8: about 12 a
  // point, checked in full beside the tables kept from earlier files (one of this length among
  // them only makes the check stricter). When the check fails, every kept table goes and it is
  // made again, as if none had been kept.
  const int64_t needed = 12 * int64_t{fftLength} + kMemoryReserve;
  if (!BlockAvailable(needed)) {
    ReleaseKeptTwiddles();
    if (!BlockAvailable(needed)) return false;
  }
  return spectrum.Init(fftLength);
}
