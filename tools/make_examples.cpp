// Writes the bundled example samples: a few short notes, mono PCM, 8 and 16 bits.
// Usage: make_examples DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One note to synthesize: file name under DIR, format, fundamental, length, partial amplitudes and
// exponential decay rate.
struct Example {
  const char* Name;
  int32_t SampleRate;
  int Bits;
  double Frequency;
  double Seconds;
  std::vector<double> Harmonics;  // amplitudes of partials 1, 2, 3 ...
  double Decay;  // per second
};

// Little-endian, lowest byte first: 0x12345678 becomes 78 56 34 12.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

bool WriteExample(const std::string& dir, const Example& e) {
  // Truncated count: 44100 * 0.75 gives 33075 samples for the flute.
  int32_t count = static_cast<int32_t>(e.SampleRate * e.Seconds);
  std::vector<double> signal(count, 0.0);
  double norm = 0.0;
  // Dividing by the amplitude sum keeps each sample within -1..1, since every sine is.
  for (double a : e.Harmonics) norm += a;
  for (int32_t i = 0; i < count; ++i) {
    double t = static_cast<double>(i) / e.SampleRate;
    double v = 0.0;
    for (size_t h = 0; h < e.Harmonics.size(); ++h) {
      v += e.Harmonics[h] * std::sin(2.0 * M_PI * e.Frequency * static_cast<double>(h + 1) * t);
    }
    // Decay 0 keeps the organ level constant; with 2.5 the piano falls to about 0.08 of its start
    // after one second.
    signal[i] = v / norm * std::exp(-e.Decay * t);
  }
  std::vector<uint8_t> data;
  for (double v : signal) {
    if (e.Bits == 8) {
      // 8-bit PCM is unsigned around 128; a peak of 110 keeps values in 18..238.
      data.push_back(static_cast<uint8_t>(std::lround(128.0 + 110.0 * v)));
    } else {
      // Casting through int16_t keeps the two's complement bits, so -28000 is stored as 0x92A0.
      PutU16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(28000.0 * v))));
    }
  }
  uint16_t blockAlign = static_cast<uint16_t>(e.Bits / 8);
  std::vector<uint8_t> file;
  for (char c : std::string("RIFF")) file.push_back(static_cast<uint8_t>(c));
  // Counts all bytes after this field: 4 for WAVE, 24 for the fmt chunk, 8 for the data header,
  // plus the samples.
  PutU32(file, static_cast<uint32_t>(36 + data.size()));
  for (char c : std::string("WAVEfmt ")) file.push_back(static_cast<uint8_t>(c));
  PutU32(file, 16);
  PutU16(file, 1);
  PutU16(file, 1);
  PutU32(file, static_cast<uint32_t>(e.SampleRate));
  PutU32(file, static_cast<uint32_t>(e.SampleRate * blockAlign));
  PutU16(file, blockAlign);
  PutU16(file, static_cast<uint16_t>(e.Bits));
  for (char c : std::string("data")) file.push_back(static_cast<uint8_t>(c));
  PutU32(file, static_cast<uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  std::string path = dir + "/" + e.Name;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // Fails if the write came up short or closing, which flushes buffered data, failed.
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples DIR\n");
    return 2;
  }
  const Example examples[] = {
      {"piano_a.wav", 22050, 16, 440.0, 1.0, {1.0, 0.5, 0.3, 0.2, 0.1}, 2.5},
      {"flute_c.wav", 44100, 16, 261.6256, 0.75, {1.0, 0.2, 0.05}, 0.5},
      {"bass_g.wav", 11025, 8, 98.0, 1.0, {1.0, 0.6, 0.3}, 1.5},
      {"organ_e.wav", 22050, 8, 335.0, 0.5, {1.0, 0.7, 0.5, 0.3}, 0.0},
      {"string_f.wav", 32000, 16, 171.0, 1.0, {1.0, 0.8, 0.6, 0.4, 0.3, 0.2}, 0.8},
  };
  for (const Example& e : examples) {
    // Stops at the first example that cannot be written.
    if (!WriteExample(argv[1], e)) {
      std::fprintf(stderr, "make_examples: cannot write %s/%s\n", argv[1], e.Name);
      return 1;
    }
  }
  return 0;
}
