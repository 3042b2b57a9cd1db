// Readings of WAV files by tools nobody here wrote, for the tests: libsndfile decodes the samples
// (when the tests were built with it) and sox writes files and tells their rate (when it is
// installed). Each returns nothing when its tool is missing, and the caller skips with a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SndfileReading {
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  int64_t Frames = 0;
  // One value per frame on zok's scale: the mean of the channels, 8-bit as the raw unsigned byte,
  // 16-bit as is, 24-bit / 256, 32-bit / 65536, float × 32767.
  std::vector<float> Mono;
};

bool SndfileAvailable();
// Nothing when libsndfile is missing or refuses the file.
std::optional<SndfileReading> ReadWithSndfile(const std::string& path);

// The root key of a file's sampler chunk as libsndfile's instrument reader gives it.
struct SndfileInstrument {
  int BaseNote = 0;
  // Cents, as libsndfile derives them from the chunk's pitch fraction.
  int Detune = 0;
};
// Nothing when libsndfile is missing, refuses the file or finds no instrument in it.
std::optional<SndfileInstrument> ReadInstrumentWithSndfile(const std::string& path);

// The full path of sox, or "" when it is not installed.
std::string SoxBinary();
// Runs sox with `args` in `cwd`; true when it ended with exit code 0.
bool RunSox(const std::vector<std::string>& args, const std::string& cwd);
// The sample rate `sox --i -r` reports for the file, or -1.
int64_t SoxRate(const std::string& path);
