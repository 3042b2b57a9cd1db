// Prints, for each WAV file named on the command line, the precise estimate (/P) and what it
// rests on: the sounding segment, the winning candidate, the share of the power in its harmonics
// and the share of the spectrum their bands cover. The figures behind the no-tone test's
// thresholds (tools/precise_corpus_report.py runs it over a corpus). Not a test.
//
// Usage: precise_detail_bench file.wav...
#include <cstdio>

#include "analysis/huge_array.h"
#include "analysis/precise_pitch.h"
#include "bench_support.h"
#include "wav/wav_info.h"

namespace {

// Passes every stage.
class NoProgress : public FftProgress {
 public:
  bool Stage(int32_t) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  const bench::QuietConsole quiet;
  std::printf(
      "file,rate,samples,segment_start,segment_length,frequency,candidate,share,local,coverage,"
      "harmonicity,odd\n");
  for (int a = 1; a < argc; ++a) {
    WavInfo wav;
    if (wav.Open(argv[a], {}) != WavOk) {
      std::printf("%s,,,,,,,,\n", argv[a]);
      continue;
    }
    HugeArray samples;
    PreciseSpectrum spectrum;
    if (wav.SampleCount() > 0 && CreatePreciseSpectrum(wav.SampleCount(), samples, spectrum)) {
      const int32_t decoded = wav.ReadSamples(samples);
      if (decoded > 0) {
        LoadSegment(samples, decoded, wav.SampleRate, spectrum);
        NoProgress progress;
        RunPreciseFft(spectrum, progress);
        ComputePowerSpectrum(spectrum);
        const PreciseEstimate e = EstimatePrecisePitch(spectrum);
        std::printf("%s,%d,%d,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", argv[a], wav.SampleRate,
                    decoded, spectrum.SegmentStart, spectrum.SegmentLength, e.Frequency,
                    e.Candidate, e.HarmonicShare, e.LocalShare, e.BandCoverage, e.Harmonicity,
                    e.OddShare);
      }
    }
    wav.Close();
  }
  return 0;
}
