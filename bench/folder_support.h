// A generated folder that resembles a library of real instrument samples, for the folder
// benchmarks: sizes from 1 KB to 660 KB (median about 73 KB), 8- and 16-bit, various rates, a
// decaying tone with partials and a little noise in each.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {

// A mono PCM file of `bits` 8 or 16 at `rate` from samples in -1..1.
inline bool WritePcmFile(const std::string& path, int32_t rate, int bits,
                         const std::vector<double>& samples) {
  const uint32_t bytesPerSample = bits / 8;
  const uint32_t dataSize = static_cast<uint32_t>(samples.size()) * bytesPerSample;
  std::vector<uint8_t> bytes;
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  PutLE(bytes, 36 + dataSize, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(bytes, 16, 4);
  PutLE(bytes, 1, 2);
  PutLE(bytes, 1, 2);
  PutLE(bytes, static_cast<uint32_t>(rate), 4);
  PutLE(bytes, static_cast<uint32_t>(rate) * bytesPerSample, 4);
  PutLE(bytes, bytesPerSample, 2);
  PutLE(bytes, static_cast<uint32_t>(bits), 2);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  PutLE(bytes, dataSize, 4);
  for (double x : samples) {
    if (bits == 8) {
      bytes.push_back(static_cast<uint8_t>(std::lround(128 + 127 * x)));
    } else {
      PutLE(bytes, static_cast<uint16_t>(static_cast<int16_t>(std::lround(32000 * x))), 2);
    }
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// Writes `count` files I0000.WAV ... into `directory`; the same folder for the same seed.
inline bool WriteSampleFolder(const std::string& directory, int32_t count, uint32_t seed = 16) {
  std::mt19937 random(seed);
  // Sizes: log-normal around 73 KB, kept within 1 KB and 660 KB.
  std::lognormal_distribution<double> size(std::log(73.0 * 1024), 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int32_t rates[] = {11025, 16000, 22050, 22050, 32000, 44100, 44100, 44100, 48000};
  for (int32_t i = 0; i < count; ++i) {
    const int64_t bytes = std::clamp<int64_t>(std::llround(size(random)), 1024, 660 * 1024);
    const int bits = unit(random) < 0.3 ? 8 : 16;
    const int32_t rate = rates[random() % std::size(rates)];
    const double frequency = 40.0 * std::pow(2.0, 5.0 * unit(random));  // 40 Hz to 1.3 kHz
    const double decay = 0.1 + 2.0 * unit(random);
    const int32_t frames = static_cast<int32_t>(bytes / (bits / 8));
    std::vector<double> samples(frames);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int32_t j = 0; j < frames; ++j) {
      const double t = static_cast<double>(j) / rate;
      double x = 0;
      for (int k = 1; k <= 5; ++k) {
        x += std::sin(2 * std::numbers::pi * k * frequency * t) / (k + 0.5 * (k == 2));
      }
      samples[j] = std::clamp(0.35 * x * std::exp(-t / decay) + noise(random), -1.0, 1.0);
    }
    char name[32];
    std::snprintf(name, sizeof name, "/I%04d.WAV", static_cast<int>(i));
    if (!WritePcmFile(directory + name, rate, bits, samples)) return false;
  }
  return true;
}

inline void RemoveSampleFolder(const std::string& directory, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/I%04d.WAV", static_cast<int>(i));
    std::remove((directory + name).c_str());
  }
}

}  // namespace bench
