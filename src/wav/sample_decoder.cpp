#include "wav/sample_decoder.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kFloatScale = 32767.0;
// Far beyond full scale, yet small enough that no sum of an FFT over the largest array overflows.
constexpr double kFloatLimit = 1000.0;

double FromFloat(double value) {
  if (!std::isfinite(value)) return 0.0;
  if (value > kFloatLimit) value = kFloatLimit;
  if (value < -kFloatLimit) value = -kFloatLimit;
  return value * kFloatScale;
}

// One sample of `bytesPerSample` bytes at `p`, on the 16-bit scale.
double SampleValue(const uint8_t* p, SampleEncoding encoding, int32_t bytesPerSample) {
  switch (encoding) {
    case SampleEncoding::Unsigned8:
      return p[0];
    case SampleEncoding::Float:
      if (bytesPerSample == 4) {
        const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return FromFloat(value);
      } else {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return FromFloat(value);
      }
    case SampleEncoding::Signed:
      break;
  }
  // Two's complement, sign taken from the top byte; then shifted down to 16 bits.
  int64_t value = static_cast<int8_t>(p[bytesPerSample - 1]);
  for (int i = bytesPerSample - 2; i >= 0; --i) value = value * 256 + p[i];
  switch (bytesPerSample) {
    case 3:
      return static_cast<double>(value) / 256.0;
    case 4:
      return static_cast<double>(value) / 65536.0;
    default:
      return static_cast<double>(value);
  }
}

}  // namespace

void DecodeFrames(const uint8_t* bytes, int32_t frames, const SampleLayout& layout, float* values) {
  const int32_t width = layout.BytesPerSample;
  const int32_t channels = layout.Channels;
  // The classic layouts, mono 8- and 16-bit integers, in loops of their own: the same values.
  if (channels == 1) {
    if (layout.Encoding == SampleEncoding::Unsigned8 && width == 1) {
      for (int32_t f = 0; f < frames; ++f) values[f] = bytes[f];
      return;
    }
    if (layout.Encoding == SampleEncoding::Signed && width == 2) {
      for (int32_t f = 0; f < frames; ++f) {
        values[f] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * f] | bytes[2 * f + 1] << 8));
      }
      return;
    }
  }
  for (int32_t f = 0; f < frames; ++f) {
    const uint8_t* frame = bytes + static_cast<int64_t>(f) * layout.FrameBytes();
    if (channels == 1) {
      values[f] = static_cast<float>(SampleValue(frame, layout.Encoding, width));
      continue;
    }
    double sum = 0.0;
    for (int32_t c = 0; c < channels; ++c)
      sum += SampleValue(frame + c * width, layout.Encoding, width);
    values[f] = static_cast<float>(sum / channels);
  }
}
