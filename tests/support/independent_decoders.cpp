/*
 * Wraps two outside tools for the tests: libsndfile, compiled in only under ZOK_HAVE_SNDFILE,
 * decodes samples and instrument chunks, while sox is looked up on PATH and run as a separate
 * program. Without the library both readers return nullopt; without sox RunSox returns false and
 * SoxRate -1.
 */
#include "support/independent_decoders.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/test_support.h"

#ifdef ZOK_HAVE_SNDFILE
#include <sndfile.h>
#endif

bool SndfileAvailable() {
#ifdef ZOK_HAVE_SNDFILE
  return true;
#else
  return false;
#endif
}

std::optional<SndfileReading> ReadWithSndfile(const std::string& path) {
#ifdef ZOK_HAVE_SNDFILE
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  SndfileReading reading;
  reading.Channels = info.channels;
  reading.SampleRate = info.samplerate;
  reading.Frames = info.frames;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  // Interleaved sample count: 1000 frames of 2 channels give a buffer of 2000 values.
  const size_t total = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels);
  std::vector<double> values(total);
  if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
    // Float files come unscaled (as stored) with the default normalisation.
    if (sf_readf_double(file, values.data(), info.frames) != info.frames) values.clear();
    for (double& v : values) v *= 32767.0;
  } else {
    // Integers come left-aligned in 32 bits; 8-bit unsigned as (byte - 128) << 24.
    std::vector<int> ints(total);
    // A short read empties values, so the loop below does nothing and the size check after
    // sf_close returns nullopt.
    if (sf_readf_int(file, ints.data(), info.frames) != info.frames) values.clear();
    for (size_t i = 0; i < values.size(); ++i) {
      // A 16-bit sample of 1000 arrives as 1000 << 16 and the division by 65536 gives 1000 back;
      // an 8-bit byte of 200 arrives as 72 << 24, is shifted back to 72 and raised by 128 to 200.
      values[i] = subtype == SF_FORMAT_PCM_U8 ? (ints[i] >> 24) + 128.0 : ints[i] / 65536.0;
    }
  }
  sf_close(file);
  if (values.size() != total) return std::nullopt;
  for (int64_t f = 0; f < info.frames; ++f) {
    double sum = 0.0;
    for (int c = 0; c < info.channels; ++c)
      sum += values[static_cast<size_t>(f * info.channels + c)];
    // Each mono value is the channel mean: samples 100 and 300 give 200.
    reading.Mono.push_back(static_cast<float>(sum / info.channels));
  }
  return reading;
#else
  (void)path;
  return std::nullopt;
#endif
}

std::optional<SndfileInstrument> ReadInstrumentWithSndfile(const std::string& path) {
#ifdef ZOK_HAVE_SNDFILE
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  SF_INSTRUMENT instrument = {};
  // Only SF_TRUE counts as an instrument found; the file is closed before either outcome is
  // returned.
  const bool found = sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE;
  sf_close(file);
  if (!found) return std::nullopt;
  return SndfileInstrument{instrument.basenote, instrument.detune};
#else
  (void)path;
  return std::nullopt;
#endif
}

std::string SoxBinary() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/sox";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool RunSox(const std::vector<std::string>& args, const std::string& cwd) {
  const std::string sox = SoxBinary();
  if (sox.empty()) return false;
  return RunProgram(sox, args, cwd).ExitCode == 0;
}

int64_t SoxRate(const std::string& path) {
  const std::string sox = SoxBinary();
  if (sox.empty()) return -1;
  const RunResult r = RunProgram(sox, {"--i", "-r", path}, "/");
  if (r.ExitCode != 0) return -1;
  // Its warnings share the output: the rate is the line of digits alone.
  for (const std::string& line : r.Lines) {
    // Only a line made wholly of digits is taken as the rate; warning lines fail this test.
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      return std::strtoll(line.c_str(), nullptr, 10);
    }
  }
  return -1;
}
