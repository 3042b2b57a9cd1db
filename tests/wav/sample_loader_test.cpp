/*
 * Exercises LoadSamples on classic 8- and 16-bit files built by MakeWav. Load writes each file to
 * one temporary path and opens it the classic way. It then fills count + 1 spectrum elements with
 * a marker before loading. A test then checks that the return value is the number of whole samples
 * the file really holds. The real parts up to count must repeat those samples periodically with
 * zero imaginary parts, and the spare element at index count must still hold the marker.
 */
#include "wav/sample_loader.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// A value no 8- or 16-bit sample decodes to, so an element still holding it was never written.
constexpr float kUntouched = -7.0f;

class SampleLoaderTest : public ::testing::Test {
 protected:
  // Each case calls Done before the next Init; TearDown releases the array of the last one.
  void TearDown() override { spectrum_.Done(); }

  // Opens the file, creates a spectrum of `count` elements (plus the spare) full of a marker and
  // loads the samples into it.
  int32_t Load(const Bytes& file, int32_t count) {
    WriteBytes(path_, file);
    WavInfo wav;
    EXPECT_TRUE(wav.Open(path_, {}) == WavOk);
    EXPECT_TRUE(spectrum_.Init(count));
    // The bound is inclusive so the spare element at index count also gets the marker.
    for (int32_t i = 0; i <= count; ++i) spectrum_.Put(i, Complex{kUntouched, kUntouched});
    int32_t decoded = LoadSamples(wav, spectrum_);
    wav.Close();
    return decoded;
  }

  TempDir dir_;
  std::string path_ = dir_ / "samples.wav";
  HugeArray spectrum_;
};

TEST_F(SampleLoaderTest, DecodesAndRepeatsTheSamplesUpToTheLength) {
  struct Case {
    const char* name;
    uint16_t bits;
    std::vector<int32_t> samples;
    int32_t count;  // FFT length
    Bytes chunksAfterData;
    bool oddByte = false;  // a trailing byte that is no sample
    int32_t dataSizeField = -1;
  };
  // Element i is (i*step) mod modulo + offset. With step 7919, modulo 65536 and offset -32768 this
  // spreads values over the signed 16-bit range.
  auto series = [](int32_t length, int32_t step, int32_t modulo, int32_t offset) {
    std::vector<int32_t> values;
    for (int32_t i = 0; i < length; ++i)
      values.push_back(static_cast<int32_t>((int64_t{i} * step) % modulo) + offset);
    return values;
  };
  const Bytes kTrailer = Chunk("LIST", Bytes(64, 0xA5));
  const Case kCases[] = {
      {"8-bit values unscaled", 8, {0, 128, 255}, 4, {}},
      {"16-bit extremes", 16, {-32768, -1, 32767}, 4, {}},
      {"16 bits, 1500 samples into 2048", 16, series(1500, 7919, 65536, -32768), 2048, {}},
      {"8 bits across read blocks", 8, series(5000, 37, 256, 0), 8192, {}},
      {"16 bits across read blocks, chunks behind the data", 16, series(4500, 7919, 65536, -32768),
       8192, kTrailer},
      {"odd 16-bit data size", 16, {5, -6, 7}, 8, kTrailer, true},
      {"more samples than elements", 16, series(10, 1000, 65536, -32768), 4, kTrailer},
      // The file ends early: only the samples it holds are repeated.
      {"data size beyond the file", 16, {11, -12, 13}, 64, {}, false, 100},
      {"8-bit data size beyond the file", 8, {1, 2, 3, 4, 5}, 16, {}, false, 3000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WavShape layout;
    layout.Bits = c.bits;
    layout.ChunksAfterData = c.chunksAfterData;
    layout.DataSizeField = c.dataSizeField;
    Bytes data;
    for (int32_t s : c.samples) {
      if (c.bits == 8) {
        data.push_back(static_cast<uint8_t>(s));
      } else {
        data.push_back(static_cast<uint8_t>(s & 0xFF));
        data.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
    }
    // The odd trailing byte is not a whole sample, so the expected count stays samples.size().
    if (c.oddByte) data.push_back(0x7F);
    int32_t decoded = Load(MakeWav(layout, data), c.count);
    EXPECT_EQ(decoded, static_cast<int32_t>(c.samples.size()));
    int32_t mismatches = 0;
    for (int32_t i = 0; i < c.count; ++i) {
      // Element i should hold sample i mod n. With 3 samples in 8 elements, elements 3..5 repeat
      // 5, -6, 7. With 10 samples in 4 elements, only the first four appear.
      float expected = static_cast<float>(c.samples[static_cast<size_t>(i) % c.samples.size()]);
      Complex got = spectrum_.Get(i);
      if (got.Re != expected || got.Im != 0.0f) {
        if (++mismatches <= 5) ADD_FAILURE() << "element " << i << ": " << got.Re << ", " << got.Im;
      }
    }
    EXPECT_EQ(spectrum_.Re(c.count), kUntouched) << "the spare element is never written";
    spectrum_.Done();
  }
}

TEST_F(SampleLoaderTest, AFileWithoutCompleteSamplesLoadsNothing) {
  struct Case {
    const char* name;
    uint16_t bits;
    Bytes data;
    int32_t dataSizeField;
  };
  // Each case leaves zero whole samples, so LoadSamples must return 0 and leave all five elements,
  // the spare included, at the marker.
  const Case kCases[] = {
      {"empty data chunk", 16, {}, -1},
      {"half a 16-bit sample", 16, {0x12}, -1},
      {"data size with nothing behind it", 8, {}, 500},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WavShape layout;
    layout.Bits = c.bits;
    layout.DataSizeField = c.dataSizeField;
    EXPECT_EQ(Load(MakeWav(layout, c.data), 4), 0);
    for (int32_t i = 0; i <= 4; ++i) EXPECT_EQ(spectrum_.Re(i), kUntouched) << i;
    spectrum_.Done();
  }
}

}  // namespace
