// Large arrays of complex 32-bit float pairs with a 32-bit index and one spare element, and the
// sizing and creation of the per-file spectrum array.
#pragma once

#include <cstdint>

struct Complex {
  float Re;
  float Im;
};

// Owns its block: move-only, and the block is given back when the array goes.
class HugeArray {
 public:
  HugeArray() = default;
  HugeArray(const HugeArray&) = delete;
  HugeArray& operator=(const HugeArray&) = delete;
  HugeArray(HugeArray&& other) noexcept;
  HugeArray& operator=(HugeArray&& other) noexcept;
  ~HugeArray() { Done(); }

  // Gives back a block held, checks that (count + 1) * 8 + 4096 bytes are free and allocates
  // count + 1 elements, not cleared. False leaves nothing allocated.
  bool Init(int32_t count);
  // Gives the block back now (the destructor does it otherwise); may be called any number of times.
  void Done();

  Complex Get(int32_t index) const { return data_[index]; }
  void Put(int32_t index, Complex value) { data_[index] = value; }
  float Re(int32_t index) const { return data_[index].Re; }
  void SetRe(int32_t index, float value) { data_[index].Re = value; }
  void SetIm(int32_t index, float value) { data_[index].Im = value; }
  void Swap(int32_t i, int32_t j) {
    Complex a = data_[i];
    Complex b = data_[j];
    data_[j] = a;
    data_[i] = b;
  }

  int32_t Count() const { return count_; }
  Complex* Data() { return data_; }
  const Complex* Data() const { return data_; }
  bool Exists() const { return data_ != nullptr; }

 private:
  Complex* data_ = nullptr;
  int32_t count_ = 0;
};

// FFT length for S sample frames: the smallest power of two strictly above S (S >= 1).
int32_t FftLengthFor(int32_t frames);

// Sizes the FFT from DataSize div BlockAlign, checks that 12 * N + 4096 bytes are free and
// creates `spectrum` with Count N. False: a shortage of memory (a length too large to index
// included).
bool CreateSpectrum(int32_t dataSize, uint16_t blockAlign, HugeArray& spectrum);
