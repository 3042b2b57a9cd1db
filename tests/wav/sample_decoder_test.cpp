// Sample frames of every accepted encoding, decoded to one value per frame on the 16-bit scale.
#include "wav/sample_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/wav_builder.h"

namespace {

// frames is the whole-frame count, so a partial trailing frame is dropped. Each slot starts at
// -12345, so a frame DecodeFrames leaves unwritten shows up as a mismatch.
std::vector<float> Decode(const Bytes& bytes, SampleEncoding encoding, int32_t width,
                          int32_t channels) {
  const SampleLayout layout{encoding, width, channels};
  const int32_t frames = static_cast<int32_t>(bytes.size()) / layout.FrameBytes();
  std::vector<float> values(static_cast<size_t>(frames), -12345.0f);
  DecodeFrames(bytes.data(), frames, layout, values.data());
  return values;
}

TEST(SampleDecoderTest, ScalesEveryEncodingToSixteenBits) {
  struct Case {
    const char* Label;
    Bytes Data;
    SampleEncoding Encoding;
    int32_t Width;
    int32_t Channels;
    std::vector<float> Values;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Unsigned8 keeps raw bytes 0..255. Signed widths are scaled to 16 bits: 24 bits divide by 256
  // (256 gives 1) and 32 bits by 65536 (3*65536 + 32768 gives 3.5). Floats multiply by 32767, and
  // multichannel frames take the mean, e.g. 100 and 201 give 150.5. NaN and infinities become 0,
  // while finite values are clamped at ±1000 times 32767.
  const Case kCases[] = {
      {"8 bits stay raw",
       Samples8({0, 128, 255}),
       SampleEncoding::Unsigned8,
       1,
       1,
       {0.0f, 128.0f, 255.0f}},
      {"16 bits as they are",
       Samples16({-32768, -1, 32767}),
       SampleEncoding::Signed,
       2,
       1,
       {-32768.0f, -1.0f, 32767.0f}},
      {"24 bits / 256",
       Samples24({-8388608, -1, 8388607, 256}),
       SampleEncoding::Signed,
       3,
       1,
       {-32768.0f, -1.0f / 256, 8388607.0f / 256, 1.0f}},
      {"32 bits / 65536",
       Samples32({INT32_MIN, -65536, 65536 * 3 + 32768, INT32_MAX}),
       SampleEncoding::Signed,
       4,
       1,
       {-32768.0f, -1.0f, 3.5f, static_cast<float>(INT32_MAX / 65536.0)}},
      {"float x 32767",
       SamplesFloat({1.0f, -1.0f, 0.5f, 0.0f}),
       SampleEncoding::Float,
       4,
       1,
       {32767.0f, -32767.0f, 16383.5f, 0.0f}},
      {"double x 32767",
       SamplesDouble({1.0, -0.25, 1e-3}),
       SampleEncoding::Float,
       8,
       1,
       {32767.0f, -8191.75f, static_cast<float>(1e-3 * 32767.0)}},
      {"no number counts as 0, far beyond full scale is held",
       SamplesFloat({std::nanf(""), inf, -inf, 1e30f, -5000.0f}),
       SampleEncoding::Float,
       4,
       1,
       {0.0f, 0.0f, 0.0f, 1000.0f * 32767, -1000.0f * 32767}},
      {"stereo 16 bits: the mean",
       Samples16({100, 201, -32768, 32767}),
       SampleEncoding::Signed,
       2,
       2,
       {150.5f, -0.5f}},
      {"stereo 8 bits: the mean of the raw bytes",
       Samples8({0, 255, 10, 11}),
       SampleEncoding::Unsigned8,
       1,
       2,
       {127.5f, 10.5f}},
      {"6 channels of 24 bits",
       Samples24({256, 512, 768, 1024, 1280, 1536}),
       SampleEncoding::Signed,
       3,
       6,
       {3.5f}},
      {"3 channels of float: summed in double, divided, then stored",
       SamplesFloat({0.1f, 0.2f, 0.3f}),
       SampleEncoding::Float,
       4,
       3,
       {static_cast<float>((double{0.1f} * 32767 + double{0.2f} * 32767 + double{0.3f} * 32767) /
                           3)}},
  };
  // Vector equality compares each float exactly, so rounding in the wrong place, such as summing
  // channels in float, fails.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Decode(c.Data, c.Encoding, c.Width, c.Channels), c.Values);
  }
}

// Decoding a 16-bit mono block gives exactly the values the classic loader stores.
TEST(SampleDecoderTest, SixteenBitMonoIsTheRawValue) {
  std::vector<int16_t> samples;
  // Steps of 7 from -32768 sample the whole 16-bit range, ending at 32766 after 9363 values.
  for (int i = -32768; i <= 32767; i += 7) samples.push_back(static_cast<int16_t>(i));
  const std::vector<float> values = Decode(Samples16(samples), SampleEncoding::Signed, 2, 1);
  ASSERT_EQ(values.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(values[i], static_cast<float>(samples[i]));
}

}  // namespace
